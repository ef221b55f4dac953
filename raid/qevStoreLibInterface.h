// qevStoreLibInterface: the binding to the RAID management library "libstorelib.so" and the
// process-wide cache of its controllers, drives and volumes.
//
// The binding. qevStoreInit loads the library once per process by its bare name (through
// qev::dynamicLoader(), so the loader's library path decides which file is found), resolves its
// one entry point "ProcessLibCommand", initialises it and merges its controller list into
// gCtrlList. A failed load latches (doNotRetryLibLoad): the process never tries again. A library
// without the entry point is not latched and is loaded again by the next call. The library is
// never closed while the process runs (the unload operations exist, nothing calls them). Every
// command goes through ProcessLibCommandCall in a zeroed _SL_LIB_CMD_PARAM_T (qevStoreLibRecords.h)
// and its status comes back unchanged, 0 for success.
//
// The queries address the controller at the current controller index: the command carries the
// full 32-bit id at that position of this instance's last controller-list answer (getCtrlList),
// or of gCtrlList before the first answer. So a command goes to the controller the builders are
// at even when the library's list changed since initialisation (a controller reset, removed or
// added). Only the cache builders set the index and call the queries, under the cache lock.
//
// The cache. Each part (controllers, drives per controller, volumes per controller) has a current
// and a previous copy. cacheBuild(type) rebuilds all parts ("All", "ALL_EVENT"), one part
// ("CTRL_EVENT", "PD_EVENT", "LD_EVENT") or nothing (any other text) under the cache lock,
// waiting for it as long as it takes; the builders save the current part as the previous one
// before they rebuild it. refreshControllerRecord rebuilds one controller's record alone, with
// that controller's own queries. Readers copy the current part out under the cache lock, which they
// try three times two seconds apart (takeLock); when a rebuild holds it longer they log "Failed to
// acquire lock." and copy the previous part instead. Records leave the cache only as copies.
//
// A failed query leaves what it would have rebuilt as the last rebuild left it: a failed
// controller list keeps the controller list answer and the controller records (the drive and
// volume parts of an "All" rebuild are then built for the kept list); a failed drive list keeps
// that controller's drives, a failed drive information query that drive's record; a failed volume
// list or volume information query keeps that controller's volumes, a failed member list query
// that volume's size and members; a failed serial number, information or PCI query of a
// controller keeps the fields that query gives. Where the last rebuild had nothing to keep, the
// rebuild goes on as without it (an empty list, a record without those fields, a drive left
// out). A library command that fails now and then (a controller being reset) thus never makes a
// record vanish.
//
// The stop. Once the storage manager's stop has been requested (stopRequested: the stop token
// that the MegaRAID factory hands on from the manager it was handed, qevStorageManagerSink.h;
// never stopping before), a rebuild sends no further library command (ProcessLibCommandCall answers
// 0x8009 without calling the library), stops its loops, and puts the part it was rebuilding back
// as it was before (current and previous copies, and the controller list answer), so readers keep
// a whole cache; the remaining parts of an "All" rebuild are not started. A stop therefore waits
// for the one command in flight at most.
//
// What the library answers is outside input: texts are read within their fields, every count is
// clamped to its table bound before a loop (with a warning when it is cut), an entry a list
// repeats (controller, drive or volume id) is read once, and sizes are computed in 64 bits and
// saturate instead of wrapping.
//
// Thread-safety and lock order. Two threads use the cache: the storage manager's thread
// (discovery and inventory) and the library's event thread (rebuilds on events).
//   - storeLibCacheLock (the storelib cache lock, a plain mutex): held by cacheBuild for a whole
//     rebuild, including the library commands of the builders, and by the readers while they copy.
//     It is never taken by a thread that already holds it (no operation here is reentered).
//   - storeLibPreviousLock (a plain mutex): guards the previous copies. A builder takes it inside
//     the cache lock only while it replaces a previous copy; a reader that fell back takes it
//     alone while it copies the previous copy, so it never reads a copy being replaced.
//   Order: the storage manager's cache_lock, then a factory's or controller's mutex (and the
//   loading helper's mutex), then storeLibCacheLock, then storeLibPreviousLock. Nothing is
//   called back while either lock is held; log lines are written while they are held (the
//   logger's line lock is the innermost lock of the system).
// qevStoreInit takes no lock: its first call runs on the storage manager's thread before any
// event registration exists. getInstance takes no lock for the same reason. The queries and
// builders are not thread-safe by themselves; they rely on the cache lock.
#ifndef QEV_RAID_QEVSTORELIBINTERFACE_H
#define QEV_RAID_QEVSTORELIBINTERFACE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "raid/qevStoreLibRecords.h"
#include "storage/qevResourceStatus.h"
#include "storage/qevStorageManagerSink.h"

namespace qev {
namespace testing {
void resetStoreLib();
}  // namespace testing
}  // namespace qev

// The library handle returned by the loader; null while the library is not loaded.
extern void* dllInstanceMR;

class qevStoreLibInterface {
 public:
  // A cached controller: a plain value record, handed out as a copy.
  struct CTRL_INFO {
    std::string firmwareVersion;  // package version; empty when the information query failed
    uint32_t controllerId = 0;    // library id without its tag (bits 0..23)
    std::string serialNumber;     // empty when the library gives none
    uint32_t subsystemId = 0;     // subsystem device id << 16 | subsystem vendor id
    uint32_t chipsetId = 0;       // device id << 16 | vendor id
    std::string protocol;         // "SAS/SATA", or "SAS/SATA/NVMe" for the two tri-mode models
    std::string pciLocation;      // "%.04x:%.02x:%.02x.%.01x"; empty when the query failed
  };

  // A cached drive: a plain value record, handed out as a copy.
  struct PD_INFO {
    std::string serialNumber;    // every white-space character removed; empty when none found
    std::string model;           // inquiry product identification, white space removed
    uint64_t capacityBytes = 0;  // raw size in blocks x user data block size
    std::string interfaceType;   // "Unknown", "Parallel SCSI", "SAS", "SATA", "FC" or "NVMe"
    std::string mediaType;       // "SSD" or "HDD"
    std::string revision;        // inquiry product revision, up to the first NUL
    uint32_t slotNumber = 0;
    uint32_t enclosureId = 0;
    std::string stateText;  // getFWStateString of the firmware state
    uint32_t health = 0;    // getHealth of the firmware state
    uint32_t deviceId = 0;
    std::string vendor;  // "YOX" for a marked drive, else the inquiry vendor; may be empty
    uint32_t vendorRetryCount = 0;  // failed vendor log reads in a row (SATA)
    uint32_t serialRetryCount = 0;  // failed serial number page reads in a row (SAS)
  };

  // A cached volume: a plain value record, handed out as a copy.
  struct LD_INFO {
    uint32_t targetId = 0;
    std::string durableName;     // 16-byte identifier as 32 lower-case hexadecimal digits
    std::string raidLevel;       // getRAIDLevelString; empty when the level has no name
    uint64_t capacityBytes = 0;  // a whole number of MiB
    std::string spareText;       // never written or read; always empty
    std::string stateText;       // getLDStateString of the volume state
    uint32_t health = 0;         // getLDHealth of the volume state
    std::vector<std::string> memberDrives;  // member drive serial numbers, in library order
  };

  using CtrlMap = std::map<uint32_t, uint32_t>;  // list position -> controller id (no tag)
  using PdMap = std::map<uint32_t, std::vector<PD_INFO>>;  // controller id -> drives
  using LdMap = std::map<uint32_t, std::vector<LD_INFO>>;  // controller id -> volumes

  // Storelib health codes answered by getHealth and getLDHealth.
  static constexpr uint32_t HEALTH_GOOD = 1;
  static constexpr uint32_t HEALTH_WARNING = 2;
  static constexpr uint32_t HEALTH_UNKNOWN = 3;
  static constexpr uint32_t HEALTH_CRITICAL = 4;

  // The cache's instance, created on first call and never destroyed.
  static qevStoreLibInterface* getInstance();

  // ---- Binding ---------------------------------------------------------------------------------
  // 1 when the library is ready for commands (also on every call after the first successful load,
  // whatever its initialisation found), 0 otherwise.
  int qevStoreInit();
  // One command through the entry point; the library's status unchanged.
  int ProcessLibCommandCall(_SL_LIB_CMD_PARAM_T* cmd);
  int InitializeLibraryMR();
  void mergeControllerLists();
  // Refreshes the controller map and the command ids from the library (get-list command) and
  // answers a copy of the map. A failed query leaves the map empty and the command ids as they
  // were.
  CtrlMap getCtrlList();
  int UnInitializeLibrary();
  void unloadDLL(int code);         // exported; no caller
  void unloadDLLs();                // exported; no caller
  static void sighdlr(int signum);  // the SIGCHLD handler: does nothing

  // ---- Queries (the controller at the current controller index) -------------------------------
  int GetMFCMFG(_MR_MFC_MFG* record, uint8_t argument);  // caller clears the record
  int getCtrlSafeID(uint8_t* buffer);                    // 41 bytes; caller clears them
  std::string getControllerSerialNo();
  int getCtrlInfoFunc(_MR_CTRL_INFO* record);
  std::string getCtrlFWVersion();  // exported; no caller
  std::string getCtrlPCILoc();
  int GetPDListFunc(_MR_PD_LIST* list, uint32_t size);  // size: bytes of the caller's buffer
  int PDInfo(_MR_PD_INFO* record, uint16_t deviceId);
  int FirePDInfo(_MR_PD_INFO* record, uint16_t deviceId);
  int FireLDInfo(_MR_LD_INFO* record, uint8_t targetId);
  // The user data block size of the volume's first member drive (512 when it reports 0), or the
  // library's non-zero status of the member-list query.
  int GetUserDataBlockSizeOfPdInLD(int targetId);
  int GetEnclListFunc(_MR_ENCL_LIST* record);  // exported; no caller
  // The library's status when non-zero, else the SCSI status; -1 when no block can be allocated.
  // length: the caller's buffer size on entry, the bytes copied on exit (0 on a SCSI failure).
  int fireSCSIVPDInquiry(int deviceId, int page, void* buffer, unsigned long& length);
  // True when the log page was read; length as above.
  bool FireATAReadLogExt(int deviceId, int logAddress, void* buffer, unsigned long* length);
  // One firmware drive state (QEV_SL_PD_STATE_*): its text, its storelib health code, and the
  // record state that a state-change event to it sets.
  struct DriveState {
    uint16_t fwState;
    const char* text;
    uint32_t health;
    QEV_RESOURCE_STATE recordState;
  };
  // The state table's row of fwState; for a state it lacks, the row "Unknown", HEALTH_UNKNOWN,
  // QEV_STATE_UNKNOWN (whose fwState means nothing). getFWStateString, getHealth and the drive
  // state-change analysis read it.
  static const DriveState& driveState(uint16_t fwState);
  static uint32_t getHealth(uint16_t fwState);
  static uint32_t getLDHealth(uint16_t ldState);
  static std::string getFWStateString(uint16_t fwState);
  static std::string getLDStateString(uint16_t ldState);

  // ---- Builders (only under the cache lock, through cacheBuild) -------------------------------
  void buildControllerInfo();
  // The record of the controller at the current controller index into c (whose controllerId is
  // set); the fields of a query that failed come from last, that controller's record of the last
  // rebuild, when there is one. False when the controller is left out (chipset not recognised).
  bool buildControllerRecord(CTRL_INFO& c, const CTRL_INFO* last, _MR_CTRL_INFO& info);
  void buildPDInfo();
  // Serial number and vendor of a drive being built; previous is the previous drive map, entry
  // the controller-map entry being built (its value is the controller id).
  void populateDiskSerialNumber(PD_INFO& pd, PdMap& previous, _MR_PD_INFO& info,
                                CtrlMap::iterator& entry);
  void setDriveVendorName(const _MR_PD_INFO& info, const PdMap& previous, PD_INFO& pd,
                          CtrlMap::iterator entry);
  void buildLDInfo();
  std::vector<std::string> getPDInLD(unsigned char targetId);
  static std::string getRAIDLevelString(unsigned char primary, unsigned char qualifier,
                                        unsigned char secondary, unsigned char spanDepth);
  static const std::map<unsigned char, std::string> BASIC_RAID_TYPES;
  static const std::map<unsigned char, std::string> HYBRID_RAID_TYPES;

  // ---- Cache -----------------------------------------------------------------------------------
  // Tries the cache lock three times two seconds apart; true when the caller now holds it.
  bool takeLock();
  void cacheBuild(std::string type);
  // Rebuilds the record of that controller id alone (its serial number, information and PCI
  // queries), under the cache lock and with the stop's cut as cacheBuild; nothing when the last
  // controller list answer does not list it or the library is not initialised. For an event whose
  // rebuild leaves the controller part as it was (a battery event).
  void refreshControllerRecord(uint32_t controllerId);
  std::vector<CTRL_INFO> getControllerCollection();
  // The record of that controller id; one with controller id 0xFFFFFFFF when there is none.
  CTRL_INFO getControllerInventory(uint32_t controllerId);
  int getControllerID(std::string pciLocation);  // -1 when no record has that location
  std::vector<PD_INFO> getPDInventoryForCtrl(uint32_t controllerId);
  std::vector<LD_INFO> getLDInventoryForCtrl(uint32_t controllerId);

  // ---- Process-wide binding state
  // The storage manager's stop token (any thread; an atomic value), and its answer.
  static void setStopToken(qevStorageStopToken token);
  static bool stopRequested();
  static qevProcessLibCommandFn pfnProcessLibCommandMR;  // resolved entry point; set = loaded
  static qevProcessLibCommandFn pfnProcessLibCommand;    // entry point of the current command
  static int libMRPresent;                               // 1 while the library is loaded
  static int initializeMRsuccessful;                     // 1 after a successful initialisation
  static bool doNotRetryLibLoad;                         // latched when the load failed
  static qevStoreLibCtrlList gCtrlListMR;                // the library's initialisation list
  static qevStoreLibCtrlList gCtrlList;                  // merged list; commands take ids here

  static std::mutex storeLibCacheLock;     // the storelib cache lock (see the contract above)
  static std::mutex storeLibPreviousLock;  // guards the previous copies

 protected:
  qevStoreLibInterface() = default;
  ~qevStoreLibInterface() = default;  // never destroyed while the process runs
  qevStoreLibInterface(const qevStoreLibInterface&) = delete;
  qevStoreLibInterface& operator=(const qevStoreLibInterface&) = delete;

  // The volume list of the current controller (type 1, code 13).
  int getLDListFunc(qevStoreLibLdList* list);
  // GetUserDataBlockSizeOfPdInLD with the status and the size apart: the status of the member
  // list query; size is set only when it is 0.
  int userDataBlockSize(int targetId, uint32_t& size);
  // The command record every query starts from: zeroed, type, code, the current controller's id.
  _SL_LIB_CMD_PARAM_T command(uint8_t type, uint8_t code) const;
  // The command's controller id: the full id at the current controller index of the last list
  // answer (gCtrlList before the first one).
  uint32_t currentCtrlId() const;
  // The get-list command: fills ctrlMap and listedCtrlIds; false (map empty) when it failed.
  bool queryCtrlList();
  // The serial number and the PCI location of the current controller with the status of their
  // queries (0 also for a tagged controller, which is asked nothing and has no serial number).
  int controllerSerial(std::string& serial);
  int controllerPciLocation(std::string& pci);
  // getPDInLD with the status of the member list query; serials empty when it failed.
  int volumeMembers(unsigned char targetId, std::vector<std::string>& serials);

  // Event-registration area (used by the event registration).
  int registeredFlag = 0;
  _SL_REG_AEN_OUTPUT_T regOutput{};
  uint8_t regReserved[256]{};

  int currentCtrlIndex = 0;  // -1 after unloadDLL

  PdMap pdInfoMap;                          // current drives
  PdMap prevPdInfoMap;                      // previous drives
  LdMap ldInfoMap;                          // current volumes
  LdMap prevLdInfoMap;                      // previous volumes
  std::vector<CTRL_INFO> ctrlInfoList;      // current controllers
  std::vector<CTRL_INFO> prevCtrlInfoList;  // previous controllers
  CtrlMap ctrlMap;  // list position -> controller id, rebuilt by getCtrlList
  // Full ids of the last list answer by position; commands take their id here once it is set.
  std::vector<uint32_t> listedCtrlIds;
  bool ctrlListAnswered = false;
  // Set by cacheBuild (under the cache lock) while its builders run; rebuildCut is set when a
  // command of theirs was not sent because the storage manager is stopping.
  bool rebuilding = false;
  bool rebuildCut = false;

  static qevStoreLibInterface* objInstance;

  friend struct qevStoreLibTestPeer;  // unit tests read and preset the cache members
  friend void qev::testing::resetStoreLib();
};

#endif  // QEV_RAID_QEVSTORELIBINTERFACE_H
