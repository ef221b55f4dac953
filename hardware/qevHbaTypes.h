// qevHbaTypes: the data types of the Common HBA API, version 1, as Fibre Channel vendor libraries
// and their callers exchange them.
//
// The records are passed through untouched between the caller and the vendor library, so their
// layouts must be those every vendor library is built with; the static_asserts below pin the
// offsets the Fibre Channel inventory reads. HBA_ENTRYPOINTS is the version 1 table a vendor's
// HBA_RegisterLibrary fills.
//
// Plain C types, no state; safe to use from any thread.
#ifndef QEV_HARDWARE_QEVHBATYPES_H
#define QEV_HARDWARE_QEVHBATYPES_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>  // static_assert in C
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The vendor's binary fixes these widths. They use int and long long rather than long, whose size
// differs between 32-bit and 64-bit Unix systems.
typedef unsigned char HBA_UINT8;
typedef char HBA_INT8;
typedef unsigned short HBA_UINT16;
typedef short HBA_INT16;
typedef unsigned int HBA_UINT32;
typedef int HBA_INT32;
typedef long long HBA_INT64;
typedef unsigned long long HBA_UINT64;

// The layer's own handle packs the library's row into the upper 16 bits: row 2 with vendor handle
// 0x12345 becomes 0x22345. The vendor's upper bits are lost there, which is why forwarding takes
// the full handle from the row.
typedef HBA_UINT32 HBA_HANDLE;
typedef HBA_UINT32 HBA_STATUS;

// Zero means failure for a handle but success for a status, so the two results need opposite
// tests.
#define HBA_HANDLE_INVALID 0
#define HBA_STATUS_OK 0
#define HBA_STATUS_ERROR 1
#define HBA_STATUS_ERROR_NOT_SUPPORTED 2
#define HBA_STATUS_ERROR_INVALID_HANDLE 3
#define HBA_STATUS_ERROR_ARG 4
#define HBA_STATUS_ERROR_ILLEGAL_WWN 5
#define HBA_STATUS_ERROR_ILLEGAL_INDEX 6

typedef HBA_UINT32 HBA_PORTTYPE;
typedef HBA_UINT32 HBA_PORTSTATE;
// The states start at 1, so the zero-filled record of a library without the entry point matches
// none of them, not even HBA_PORTSTATE_UNKNOWN.
#define HBA_PORTSTATE_UNKNOWN 1
#define HBA_PORTSTATE_ONLINE 2
#define HBA_PORTSTATE_OFFLINE 3
#define HBA_PORTSTATE_BYPASSED 4
#define HBA_PORTSTATE_DIAGNOSTICS 5
#define HBA_PORTSTATE_LINKDOWN 6
#define HBA_PORTSTATE_ERROR 7
#define HBA_PORTSTATE_LOOPBACK 8
typedef HBA_UINT32 HBA_PORTSPEED;
typedef HBA_UINT32 HBA_COS;

typedef struct HBA_fc4types {
  HBA_UINT8 bits[32];
} HBA_FC4TYPES;

// The struct lets a name be passed by value, which a bare array cannot be. Its bytes need no
// alignment, so it adds no padding wherever it stands in a record.
typedef struct HBA_wwn {
  HBA_UINT8 wwn[8];
} HBA_WWN;

// The texts have fixed widths and the type promises no closing NUL, so a reader must stop at the
// array's size.
typedef struct hba_AdapterAttributes {
  char Manufacturer[64];
  char SerialNumber[64];
  char Model[256];
  char ModelDescription[256];
  HBA_WWN NodeWWN;
  char NodeSymbolicName[256];
  char HardwareVersion[256];
  char DriverVersion[256];
  char OptionROMVersion[256];
  char FirmwareVersion[256];
  HBA_UINT32 VendorSpecificID;
  // Its place is 640 + 8 + 5 * 256 + 4 = 1932: NodeWWN, five texts and VendorSpecificID come
  // between ModelDescription and it.
  HBA_UINT32 NumberOfPorts;
  char DriverName[256];
} HBA_ADAPTERATTRIBUTES;

typedef struct HBA_PortAttributes {
  HBA_WWN NodeWWN;
  HBA_WWN PortWWN;
  HBA_UINT32 PortFcId;
  HBA_PORTTYPE PortType;
  HBA_PORTSTATE PortState;
  HBA_COS PortSupportedClassofService;
  HBA_FC4TYPES PortSupportedFc4Types;
  HBA_FC4TYPES PortActiveFc4Types;
  char PortSymbolicName[256];
  char OSDeviceName[256];
  HBA_PORTSPEED PortSupportedSpeed;
  HBA_PORTSPEED PortSpeed;
  HBA_UINT32 PortMaxFrameSize;
  // Starts at 620, which is not a multiple of 8. As a 64-bit integer it would move to 624 and the
  // record would grow from 632 to 640 bytes.
  HBA_WWN FabricName;
  HBA_UINT32 NumberofDiscoveredPorts;
} HBA_PORTATTRIBUTES;

// All counters at zero do not prove an idle port: a library without this entry point also gives a
// zeroed record with status 0.
typedef struct HBA_PortStatistics {
  HBA_INT64 SecondsSinceLastReset;
  HBA_INT64 TxFrames;
  HBA_INT64 TxWords;
  HBA_INT64 RxFrames;
  HBA_INT64 RxWords;
  HBA_INT64 LIPCount;
  HBA_INT64 NOSCount;
  HBA_INT64 ErrorFrames;
  HBA_INT64 DumpedFrames;
  HBA_INT64 LinkFailureCount;
  HBA_INT64 LossOfSyncCount;
  HBA_INT64 LossOfSignalCount;
  HBA_INT64 PrimitiveSeqProtocolErrCount;
  HBA_INT64 InvalidTxWordCount;
  HBA_INT64 InvalidCRCCount;
} HBA_PORTSTATISTICS;

// The enum is stored inside HBA_FCPBINDINGENTRY, so its 4-byte size is part of that record's
// layout.
typedef enum HBA_fcpbindingtype { TO_D_ID, TO_WWN, TO_OTHER } HBA_FCPBINDINGTYPE;

typedef struct HBA_ScsiId {
  char OSDeviceName[256];
  HBA_UINT32 ScsiBusNumber;
  HBA_UINT32 ScsiTargetNumber;
  HBA_UINT32 ScsiOSLun;
} HBA_SCSIID;

typedef struct HBA_FcpId {
  HBA_UINT32 FcId;
  HBA_WWN NodeWWN;
  HBA_WWN PortWWN;
  // The fields before it end at 20, so 4 bytes of padding put it at 24 and make the record 32
  // bytes. Where 64-bit fields align to 4, as on 32-bit x86 Linux, the size checks below stop the
  // build.
  HBA_UINT64 FcpLun;
} HBA_FCPID;

// ScsiId takes 268 bytes, 4 bytes of padding follow, then FcpId takes 32: 304 bytes an entry.
typedef struct HBA_FcpScsiEntry {
  HBA_SCSIID ScsiId;
  HBA_FCPID FcpId;
} HBA_FCPSCSIENTRY;

// Variable-length records: the caller provides room for NumberOfEntries entries.
typedef struct HBA_FCPTargetMapping {
  HBA_UINT32 NumberOfEntries;
  // The array is declared with one entry but runs on past the struct. Entries start at 8, not 4,
  // so room for three is 8 + 3 * 304 = 920 bytes.
  HBA_FCPSCSIENTRY entry[1];
} HBA_FCPTARGETMAPPING;

// Here type and ScsiId fill exactly 272 bytes, so FcpId needs no padding before it; 4 bytes after
// FcId round the entry up to 312.
typedef struct HBA_FCPBindingEntry {
  HBA_FCPBINDINGTYPE type;
  HBA_SCSIID ScsiId;
  HBA_FCPID FcpId;
  HBA_UINT32 FcId;
} HBA_FCPBINDINGENTRY;

typedef struct HBA_FCPBinding {
  HBA_UINT32 NumberOfEntries;
  // Room for two entries is 8 + 2 * 312 = 632 bytes.
  HBA_FCPBINDINGENTRY entry[1];
} HBA_FCPBINDING;

typedef enum HBA_wwntype { NODE_WWN, PORT_WWN } HBA_WWNTYPE;

typedef struct HBA_MgmtInfo {
  HBA_WWN wwn;
  HBA_UINT32 unittype;
  HBA_UINT32 PortId;
  HBA_UINT32 NumberOfAttachedNodes;
  HBA_UINT16 IPVersion;
  HBA_UINT16 UDPPort;
  HBA_UINT8 IPAddress[16];
  // Keeps TopologyDiscoveryFlags at 42. Without it the flags would move to 40 while tail padding
  // kept the size at 44, so the size check would not notice.
  HBA_UINT16 reserved;
  HBA_UINT16 TopologyDiscoveryFlags;
} HBA_MGMTINFO;

typedef struct HBA_EventInfo {
  HBA_UINT32 EventCode;
  // EventCode tells which member applies. Each is filled up to 16 bytes, so events stay 20 bytes
  // apart in the array given to HBA_GetEventBuffer.
  union {
    struct {
      HBA_UINT32 PortFcId;
      HBA_UINT32 Reserved[3];
    } Link_EventInfo;
    struct {
      HBA_UINT32 PortFcId;
      HBA_UINT32 NPortPage;
      HBA_UINT32 Reserved[2];
    } RSCN_EventInfo;
    struct {
      HBA_UINT32 PtyData[4];
    } Pty_EventInfo;
  } Event;
} HBA_EVENTINFO;

// The vendor side: version 1 entry points, in the standard's order.
typedef HBA_UINT32 (*HBAGetVersionFunc)(void);
typedef HBA_STATUS (*HBALoadLibraryFunc)(void);
typedef HBA_STATUS (*HBAFreeLibraryFunc)(void);
typedef HBA_UINT32 (*HBAGetNumberOfAdaptersFunc)(void);
// No buffer size is passed, so the vendor cannot check the room; the layer's adapter table holds
// 256 bytes a name.
typedef HBA_STATUS (*HBAGetAdapterNameFunc)(HBA_UINT32, char*);
// Takes a plain char*, while the layer's HBA_OpenAdapter has a const one, so forwarding needs a
// cast or a copy.
typedef HBA_HANDLE (*HBAOpenAdapterFunc)(char*);
typedef void (*HBACloseAdapterFunc)(HBA_HANDLE);
typedef HBA_STATUS (*HBAGetAdapterAttributesFunc)(HBA_HANDLE, HBA_ADAPTERATTRIBUTES*);
typedef HBA_STATUS (*HBAGetAdapterPortAttributesFunc)(HBA_HANDLE, HBA_UINT32, HBA_PORTATTRIBUTES*);
typedef HBA_STATUS (*HBAGetPortStatisticsFunc)(HBA_HANDLE, HBA_UINT32, HBA_PORTSTATISTICS*);
typedef HBA_STATUS (*HBAGetDiscoveredPortAttributesFunc)(HBA_HANDLE, HBA_UINT32, HBA_UINT32,
                                                         HBA_PORTATTRIBUTES*);
typedef HBA_STATUS (*HBAGetPortAttributesByWWNFunc)(HBA_HANDLE, HBA_WWN, HBA_PORTATTRIBUTES*);
typedef HBA_STATUS (*HBASendCTPassThruFunc)(HBA_HANDLE, void*, HBA_UINT32, void*, HBA_UINT32);
typedef void (*HBARefreshInformationFunc)(HBA_HANDLE);
typedef void (*HBAResetStatisticsFunc)(HBA_HANDLE, HBA_UINT32);
typedef HBA_STATUS (*HBAGetFcpTargetMappingFunc)(HBA_HANDLE, HBA_FCPTARGETMAPPING*);
typedef HBA_STATUS (*HBAGetFcpPersistentBindingFunc)(HBA_HANDLE, HBA_FCPBINDING*);
typedef HBA_STATUS (*HBAGetEventBufferFunc)(HBA_HANDLE, HBA_EVENTINFO*, HBA_UINT32*);
typedef HBA_STATUS (*HBASetRNIDMgmtInfoFunc)(HBA_HANDLE, HBA_MGMTINFO*);
typedef HBA_STATUS (*HBAGetRNIDMgmtInfoFunc)(HBA_HANDLE, HBA_MGMTINFO*);
// The response size goes by pointer, so the library can change it, unlike the sizes passed by
// value in the neighbouring calls.
typedef HBA_STATUS (*HBASendRNIDFunc)(HBA_HANDLE, HBA_WWN, HBA_WWNTYPE, void*, HBA_UINT32*);
typedef HBA_STATUS (*HBASendScsiInquiryFunc)(HBA_HANDLE, HBA_WWN, HBA_UINT64, HBA_UINT8, HBA_UINT32,
                                             void*, HBA_UINT32, void*, HBA_UINT32);
typedef HBA_STATUS (*HBASendReportLUNsFunc)(HBA_HANDLE, HBA_WWN, void*, HBA_UINT32, void*,
                                            HBA_UINT32);
typedef HBA_STATUS (*HBASendReadCapacityFunc)(HBA_HANDLE, HBA_WWN, HBA_UINT64, void*, HBA_UINT32,
                                              void*, HBA_UINT32);

// A vendor library fills this table by position, not by name, so members must never be moved,
// inserted or removed. With 8-byte pointers, GetAdapterAttributesHandler is entry 7, at byte 56.
typedef struct HBA_EntryPoints {
  HBAGetVersionFunc GetVersionHandler;
  HBALoadLibraryFunc LoadLibraryHandler;
  HBAFreeLibraryFunc FreeLibraryHandler;
  HBAGetNumberOfAdaptersFunc GetNumberOfAdaptersHandler;
  HBAGetAdapterNameFunc GetAdapterNameHandler;
  HBAOpenAdapterFunc OpenAdapterHandler;
  HBACloseAdapterFunc CloseAdapterHandler;
  HBAGetAdapterAttributesFunc GetAdapterAttributesHandler;
  HBAGetAdapterPortAttributesFunc GetAdapterPortAttributesHandler;
  HBAGetPortStatisticsFunc GetPortStatisticsHandler;
  HBAGetDiscoveredPortAttributesFunc GetDiscoveredPortAttributesHandler;
  HBAGetPortAttributesByWWNFunc GetPortAttributesByWWNHandler;
  HBASendCTPassThruFunc SendCTPassThruHandler;
  HBARefreshInformationFunc RefreshInformationHandler;
  HBAResetStatisticsFunc ResetStatisticsHandler;
  HBAGetFcpTargetMappingFunc GetFcpTargetMappingHandler;
  HBAGetFcpPersistentBindingFunc GetFcpPersistentBindingHandler;
  HBAGetEventBufferFunc GetEventBufferHandler;
  HBASetRNIDMgmtInfoFunc SetRNIDMgmtInfoHandler;
  HBAGetRNIDMgmtInfoFunc GetRNIDMgmtInfoHandler;
  HBASendRNIDFunc SendRNIDHandler;
  HBASendScsiInquiryFunc ScsiInquiryHandler;
  HBASendReportLUNsFunc ReportLUNsHandler;
  HBASendReadCapacityFunc ReadCapacityHandler;
} HBA_ENTRYPOINTS;

// The vendor writes into a table that the caller provides; each row of the layer's library table
// has one of its own.
typedef HBA_STATUS (*HBARegisterLibraryFunc)(HBA_ENTRYPOINTS*);

#ifdef __cplusplus
}
#endif

// Offsets the Fibre Channel inventory reads; a vendor library fills these places.
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, SerialNumber) == 64, "HBA record layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, ModelDescription) == 384, "HBA record layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NodeWWN) == 640, "HBA record layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, OptionROMVersion) == 1416, "HBA record layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, FirmwareVersion) == 1672, "HBA record layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NumberOfPorts) == 1932, "HBA record layout");
static_assert(sizeof(HBA_ADAPTERATTRIBUTES) == 2192, "HBA record layout");
static_assert(offsetof(HBA_PORTATTRIBUTES, PortWWN) == 8, "HBA record layout");
static_assert(offsetof(HBA_PORTATTRIBUTES, PortState) == 24, "HBA record layout");
static_assert(sizeof(HBA_PORTATTRIBUTES) == 632, "HBA record layout");
// The other records cross the layer untouched; a vendor writes them at their standard sizes.
static_assert(sizeof(HBA_PORTSTATISTICS) == 120, "HBA record layout");
static_assert(sizeof(HBA_MGMTINFO) == 44, "HBA record layout");
static_assert(sizeof(HBA_EVENTINFO) == 20, "HBA record layout");
// Also guards the padding inside HBA_SCSIID and HBA_FCPID, which have no check of their own: 8 +
// 304 = 312.
static_assert(sizeof(HBA_FCPTARGETMAPPING) == 312, "HBA record layout");
static_assert(sizeof(HBA_FCPBINDING) == 320, "HBA record layout");
// The count and the two positions below do not catch every swap: SetRNIDMgmtInfoHandler and
// GetRNIDMgmtInfoHandler have the same signature, so exchanging them would still compile.
static_assert(sizeof(HBA_ENTRYPOINTS) == 24 * sizeof(void*), "HBA entry-point table");
static_assert(offsetof(HBA_ENTRYPOINTS, GetAdapterAttributesHandler) == 7 * sizeof(void*),
              "HBA entry-point table");
static_assert(offsetof(HBA_ENTRYPOINTS, ReadCapacityHandler) == 23 * sizeof(void*),
              "HBA entry-point table");

#endif  // QEV_HARDWARE_QEVHBATYPES_H
