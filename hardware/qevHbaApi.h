// qevHbaApi: the Common HBA API (version 1) over any number of Fibre Channel vendor libraries.
//
// HBA_LoadLibrary reads the HBA library file ("/opt/yoxqev/data/hba.conf", see qevHbaConf.h) and
// loads each library named there; HBA_GetNumberOfAdapters merges the adapters of all loaded
// libraries into one list (at most QEV_HBA_MAX_ADAPTERS; a vendor's count beyond the room left is
// cut, with a warning); every adapter operation is forwarded to the library that owns the
// adapter. A handle is the library's row number shifted left by 16, OR the low 16 bits of the
// vendor's handle; forwarding passes the full vendor handle stored in the library's row, so one
// adapter per vendor library can be addressed at a time (a second open of the same library
// redirects every earlier handle of it).
//
// The library file and each library are opened once, without following a link at the end of the
// path and without blocking, and used only when the open file is a regular file owned by root or
// the daemon's user and writable by its owner alone, and every folder on its path is owned by
// root or that user and writable by nobody else (or has the sticky bit); a link on the way is
// followed only where the kernel's rule for links in sticky folders would follow it. A library is
// then loaded by its path (so that it finds its companions through $ORIGIN) and kept only when
// the loaded object is the file checked on that descriptor (qevDynamicLoader.h), so what was
// checked is what runs. A refused library, or one that fails to load, keeps its row unloaded (with
// a warning that says why), and so does a line naming a file that an earlier row of the same load
// already holds.
//
// Status codes of the layer itself: 0 OK, 1 library not loaded or file unreadable, 3 library index
// above 31, 6 adapter index not below the adapter count; all others come from the vendor. A vendor
// library that lacks an entry point answers 0 with the caller's output record zero-filled, so
// that no caller reads what was in its buffer before.
//
// Thread-safety: none. The tables have no lock; one thread (the Fibre Channel manager's) calls the
// layer, one function at a time.
#ifndef QEV_HARDWARE_QEVHBAAPI_H
#define QEV_HARDWARE_QEVHBAAPI_H

#include "hardware/qevHbaTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QEV_HBA_MAX_LIBRARIES 32
#define QEV_HBA_MAX_ADAPTERS 64
// The most ports of one adapter that the layer's users read (a vendor's NumberOfPorts beyond it
// is not believed).
#define QEV_HBA_MAX_PORTS 64

// libraryState values.
#define QEV_HBA_LIBRARY_NEVER_LOADED 0
#define QEV_HBA_LIBRARY_LOADED 1
#define QEV_HBA_LIBRARY_NOT_LOADED 2

typedef struct qevHbaLibraryInfo {
  char libraryName[64];
  char libraryPath[256];
  void* libraryHandle;
  HBA_ENTRYPOINTS entryPoints;
  HBA_UINT32 libraryState;
  HBA_UINT32 vendorHandle;
} qevHbaLibraryInfo;

typedef struct qevHbaAdapterInfo {
  char adapterName[256];
  HBA_UINT32 libraryIndex;
} qevHbaAdapterInfo;

extern qevHbaLibraryInfo librarytable[QEV_HBA_MAX_LIBRARIES];
extern qevHbaAdapterInfo adaptertable[QEV_HBA_MAX_ADAPTERS];
extern HBA_UINT32 number_of_total_adapters;

HBA_STATUS HBA_LoadLibrary(void);
HBA_STATUS HBA_FreeLibrary(void);
HBA_UINT32 HBA_GetVersion(void);  // exported; no caller
HBA_UINT32 HBA_GetNumberOfAdapters(void);
HBA_STATUS HBA_GetAdapterName(HBA_UINT32 adapterIndex, char* adapterName);
// Copies the library path of the adapter's library (256 bytes) and its vendor handle and returns
// its loader handle; null, with the outputs untouched, for an index not below the adapter count.
// Exported; no caller.
void* HBA_GetLibraryPath(HBA_UINT32 adapterIndex, char* libraryPath, HBA_UINT32* vendorHandle);
HBA_HANDLE HBA_OpenAdapter(const char* adapterName);
HBA_STATUS HBA_CheckLibrary(HBA_HANDLE handle, int* libraryIndex, HBA_UINT32* vendorHandle);
void HBA_CloseAdapter(HBA_HANDLE handle);
HBA_STATUS HBA_GetAdapterAttributes(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* attributes);
HBA_STATUS HBA_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex,
                                        HBA_PORTATTRIBUTES* attributes);
// Forwarded to the adapter's library. These, to the end of the list: exported; no caller.
HBA_STATUS HBA_GetPortStatistics(HBA_HANDLE handle, HBA_UINT32 portIndex,
                                 HBA_PORTSTATISTICS* statistics);
HBA_STATUS HBA_GetDiscoveredPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex,
                                           HBA_UINT32 discoveredPortIndex,
                                           HBA_PORTATTRIBUTES* attributes);
HBA_STATUS HBA_GetPortAttributesByWWN(HBA_HANDLE handle, HBA_WWN portWWN,
                                      HBA_PORTATTRIBUTES* attributes);
HBA_STATUS HBA_SendCTPassThru(HBA_HANDLE handle, void* request, HBA_UINT32 requestSize,
                              void* response, HBA_UINT32 responseSize);
void HBA_RefreshInformation(HBA_HANDLE handle);
void HBA_ResetStatistics(HBA_HANDLE handle, HBA_UINT32 portIndex);
HBA_STATUS HBA_GetFcpTargetMapping(HBA_HANDLE handle, HBA_FCPTARGETMAPPING* mapping);
HBA_STATUS HBA_GetFcpPersistentBinding(HBA_HANDLE handle, HBA_FCPBINDING* binding);
HBA_STATUS HBA_GetEventBuffer(HBA_HANDLE handle, HBA_EVENTINFO* events, HBA_UINT32* eventCount);
HBA_STATUS HBA_SetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO* info);
HBA_STATUS HBA_GetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO* info);
HBA_STATUS HBA_SendRNID(HBA_HANDLE handle, HBA_WWN wwn, HBA_WWNTYPE wwnType, void* response,
                        HBA_UINT32* responseSize);
HBA_STATUS HBA_SendScsiInquiry(HBA_HANDLE handle, HBA_WWN portWWN, HBA_UINT64 fcLUN, HBA_UINT8 evpd,
                               HBA_UINT32 pageCode, void* response, HBA_UINT32 responseSize,
                               void* sense, HBA_UINT32 senseSize);
HBA_STATUS HBA_SendReportLUNs(HBA_HANDLE handle, HBA_WWN portWWN, void* response,
                              HBA_UINT32 responseSize, void* sense, HBA_UINT32 senseSize);
HBA_STATUS HBA_SendReadCapacity(HBA_HANDLE handle, HBA_WWN portWWN, HBA_UINT64 fcLUN,
                                void* response, HBA_UINT32 responseSize, void* sense,
                                HBA_UINT32 senseSize);

#ifdef __cplusplus
}
#endif

#endif  // QEV_HARDWARE_QEVHBAAPI_H
