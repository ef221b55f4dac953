// The RAID library binding: loading, initialisation, the controller lists and the single
// queries and pass-through commands. The cache and its builders are in qevStoreLibCache.cpp.
#include "raid/qevStoreLibInterface.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <new>
#include <set>

#include "foundation/qevDynamicLoader.h"
#include "foundation/qevFixedText.h"
#include "foundation/qevLog.h"
#include "hardware/qevScsiInfo.h"
#include "raid/qevStoreLibDecode.h"
#include "raid/qevStoreLibTestSeams.h"

namespace {

const char* const kTag = "LSI_INTERF";
const char* const kLibraryName = "libstorelib.so";

// The owner of the library handle. Never destroyed: the library stays mapped until the process
// ends, since its own threads may still run while static destructors do.
qev::DlHandle& libraryHandle() {
  static qev::DlHandle* handle = new qev::DlHandle;
  return *handle;
}

// Blocks obtained with calloc must go back through free; the default deleter of unique_ptr would
// call delete on them.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

// The storage manager's stop token, as the MegaRAID factory handed it on.
std::atomic<qevStorageStopToken> stopToken{qevStorageStopToken()};

}  // namespace

// A plain copy of the pointer held by libraryHandle(), which stays the owner. It is set after a
// successful open and cleared by closeLibrary, so it must not be closed through this variable.
void* dllInstanceMR = nullptr;

qevProcessLibCommandFn qevStoreLibInterface::pfnProcessLibCommandMR = nullptr;
// The pointer that ProcessLibCommandCall actually sends through. It is null until an entry point
// has been found and again after closeLibrary, and ProcessLibCommandCall then answers with a
// status instead of calling.
qevProcessLibCommandFn qevStoreLibInterface::pfnProcessLibCommand = nullptr;
int qevStoreLibInterface::libMRPresent = 0;
int qevStoreLibInterface::initializeMRsuccessful = 0;
// Set when the library cannot be opened. From then on qevStoreInit answers 0 without another
// attempt; closeLibrary does not clear it, so only a library that was open before is loaded
// afresh.
bool qevStoreLibInterface::doNotRetryLibLoad = false;
// The list exactly as the library fills it during InitializeLibraryMR; its count is not yet
// bounded. Code that walks controllers uses gCtrlList, the bounded copy made by
// mergeControllerLists.
qevStoreLibCtrlList qevStoreLibInterface::gCtrlListMR{};
qevStoreLibCtrlList qevStoreLibInterface::gCtrlList{};
qevStoreLibInterface* qevStoreLibInterface::objInstance = nullptr;
std::mutex qevStoreLibInterface::storeLibCacheLock;
std::mutex qevStoreLibInterface::storeLibPreviousLock;

// The token sits in a std::atomic, so it can be replaced on one thread while stopRequested reads
// it on another. This requires qevStorageStopToken to stay trivially copyable.
void qevStoreLibInterface::setStopToken(qevStorageStopToken token) {
  stopToken.store(token);
}

bool qevStoreLibInterface::stopRequested() {
  return stopToken.load().stopRequested();
}

qevStoreLibInterface* qevStoreLibInterface::getInstance() {
  if (objInstance == nullptr) objInstance = new qevStoreLibInterface;
  return objInstance;
}

// ---- Binding ----------------------------------------------------------------------------------

void qevStoreLibInterface::sighdlr(int) {}

// Opens the library, looks up its one entry point, sends the init command, which also fills the
// controller list, and copies that list. A run through all these steps answers 1 only when at
// least one controller was listed; a step that fails answers 0. While an entry point is already
// held, nothing is repeated.
int qevStoreLibInterface::qevStoreInit() {
  if (pfnProcessLibCommandMR != nullptr) return 1;
  if (doNotRetryLibLoad) return 0;
  // Cleared before the load is tried, so that a load that fails leaves empty lists and not the
  // counts of an earlier one.
  gCtrlList.count = 0;
  gCtrlList.simulation = 0;
  gCtrlListMR.count = 0;
  gCtrlListMR.simulation = 0;

  qev::DlHandle& handle = libraryHandle();
  if (!handle.open(kLibraryName, RTLD_LAZY)) {
    dllInstanceMR = nullptr;
    doNotRetryLibLoad = true;
    initializeMRsuccessful = 0;
    QEV_LOG_ERROR(kTag, "%s",
                  "Failed to load library for monitoring MegaRAID devices. If you need QEV to "
                  "monitor this class of devices, then kindly remove and install storelib package "
                  "and restart qev.service.");
    const char* err = qev::dynamicLoader().error();
    QEV_LOG_DEBUG(kTag, "Error occurred while loading MegaRAID lib dlerror = %s",
                  err != nullptr ? err : "");
  } else {
    dllInstanceMR = handle.get();
    libMRPresent = 1;
    QEV_LOG_DEBUG(kTag, "%s", "Library loaded for MegaRAID SAS Controller.");
    pfnProcessLibCommandMR =
        reinterpret_cast<qevProcessLibCommandFn>(handle.symbol("ProcessLibCommand"));
    if (pfnProcessLibCommandMR == nullptr) {
      QEV_LOG_DEBUG(kTag, "%s", "Unable to get Entry Point function address Exiting.");
      return 0;
    }
  }
  if (libMRPresent == 1) pfnProcessLibCommand = pfnProcessLibCommandMR;

  memset(&gCtrlListMR, 0, sizeof gCtrlListMR);
  // The empty handler differs from SIG_IGN: ended child processes still have to be waited for, and
  // their exit status stays available. The setting applies to the whole process and is also made
  // when the library could not be opened, since the return for that case comes after it.
  signal(SIGCHLD, sighdlr);
  if (libMRPresent == 0) return 0;

  QEV_LOG_DEBUG(kTag, "%s", "Initializing library for MegaRAID SAS Controller...");
  initializeMRsuccessful = 1;
  // InitializeLibraryMR sends its command through this pointer, so it has to be set before that
  // call.
  pfnProcessLibCommand = pfnProcessLibCommandMR;
  if (InitializeLibraryMR() != 0) {
    QEV_LOG_ERROR(kTag, "%s", "InitLib failed for MegaRAID SAS Controller!!");
    initializeMRsuccessful = 0;
    return 0;
  }
  if (gCtrlListMR.simulation == 1)
    QEV_LOG_WARNING(kTag, "%s", "MegaRAID SAS Controller is running under Simulation Mode.");

  // Must follow InitializeLibraryMR, which is what fills gCtrlListMR.
  mergeControllerLists();
  if (gCtrlList.count == 0) {
    QEV_LOG_WARNING(kTag, "%s", "No LSI MR controllers found");
    return 0;
  }
  registeredFlag = 0;
  memset(&regOutput, 0, sizeof regOutput);
  memset(regReserved, 0, sizeof regReserved);
  return 1;
}

// Translates the current index into the id that commands carry. After the first successful
// queryCtrlList the ids come from listedCtrlIds, before that from the list read at initialisation.
// With listedCtrlIds holding 5 and 9, index 1 gives 9 and index 2 gives 0. A negative index,
// meaning no controller is selected, also gives 0.
uint32_t qevStoreLibInterface::currentCtrlId() const {
  if (currentCtrlIndex < 0) return 0;
  const size_t i = static_cast<size_t>(currentCtrlIndex);
  if (ctrlListAnswered) return i < listedCtrlIds.size() ? listedCtrlIds[i] : 0;
  // The check is against the array size and not the count; entries past the count are 0, because
  // mergeControllerLists clears the whole list before it copies.
  return i < kMaxControllers ? gCtrlList.ctrlId[i] : 0;
}

// The starting point of the commands built here: everything is zero except type, code and the
// current controller's id. The caller adds the buffer, its size and, for a drive or volume, the
// reference. The id is read at this moment, so currentCtrlIndex must be set before the call.
_SL_LIB_CMD_PARAM_T qevStoreLibInterface::command(uint8_t type, uint8_t code) const {
  _SL_LIB_CMD_PARAM_T cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.cmdType = type;
  cmd.cmd = code;
  cmd.ctrlId = currentCtrlId();
  return cmd;
}

// The single gate through which this binding's commands reach the library. It returns the
// library's status unchanged, or one of two statuses of its own: QEV_SL_ERR_COMMAND_TIMEOUT for a
// rebuild cut by the stop, and QEV_SL_ERR_INIT_NOT_DONE without an entry point. Commands outside a
// rebuild, such as the exit command, still go out while a stop is requested.
int qevStoreLibInterface::ProcessLibCommandCall(_SL_LIB_CMD_PARAM_T* cmd) {
  // A rebuild sends nothing more once the storage manager is stopping: the stop waits for the
  // command in flight at most, and the rebuild puts the part it was building back.
  if (rebuilding && stopRequested()) {
    // Records that the timeout status below came from the stop and not from the library, as the
    // status alone cannot tell the two apart.
    rebuildCut = true;
    return static_cast<int>(QEV_SL_ERR_COMMAND_TIMEOUT);
  }
  // Written only when it differs, so that the cache's and the event thread's commands, which
  // both find it set, only read it.
  if (currentCtrlIndex != -1 && qevStoreLibTag(currentCtrlId()) == 0 &&
      pfnProcessLibCommand != pfnProcessLibCommandMR)
    pfnProcessLibCommand = pfnProcessLibCommandMR;
  // No entry point (the library was never loaded, or was closed): nothing to call.
  if (pfnProcessLibCommand == nullptr) return static_cast<int>(QEV_SL_ERR_INIT_NOT_DONE);
  return pfnProcessLibCommand(cmd);
}

// The library writes its controller list straight into gCtrlListMR. The switch only chooses a log
// line; the status is returned as it came, and a value without a case of its own is returned
// unlogged.
int qevStoreLibInterface::InitializeLibraryMR() {
  memset(&gCtrlListMR, 0, sizeof gCtrlListMR);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_LIBRARY, QEV_SL_LIB_INIT);
  cmd.option = 1;
  cmd.dataSize = sizeof gCtrlListMR;
  cmd.pData = &gCtrlListMR;
  int status = ProcessLibCommandCall(&cmd);
  switch (static_cast<uint32_t>(status)) {
    case QEV_SL_SUCCESS:
      QEV_LOG_DEBUG(kTag, "%s", "InitializeLibraryMR successful");
      break;
    case QEV_SL_ERR_INIT_FAILED:
      QEV_LOG_DEBUG(kTag, "%s", "InitializeLibraryMR failed _FAILED");
      break;
    case QEV_SL_ERR_SYSFS_NOT_PRESENT:
      QEV_LOG_DEBUG(kTag, "%s", "InitializeLibraryMR failed:LIBSYSFS_NOT_PRESENT");
      break;
    case QEV_SL_ERR_ACCESS_LEVEL:
      QEV_LOG_DEBUG(kTag, "%s", "User Access level incorrect, administrator privilege required");
      break;
    case QEV_SL_ERR_NOT_PRESENT:
      QEV_LOG_DEBUG(kTag, "%s", "InitializeLibraryMR failed _NOT_PRESENT");
      break;
    default:
      break;
  }
  return status;
}

// Copies no more than kMaxControllers ids, so the loop stays inside both arrays whatever count the
// library reports. If it reports two more than the limit, the last two are dropped with a warning
// and the stored count equals the limit.
void qevStoreLibInterface::mergeControllerLists() {
  memset(&gCtrlList, 0, sizeof gCtrlList);
  uint32_t n = qevStoreLibDecode::clampCount(gCtrlListMR.count, kMaxControllers);
  if (n < gCtrlListMR.count)
    QEV_LOG_WARNING(kTag, "Controller list reports %u controllers; only the first %u are read.",
                    static_cast<unsigned>(gCtrlListMR.count), n);
  gCtrlList.count = static_cast<uint16_t>(n);
  for (uint32_t i = 0; i < n; ++i) gCtrlList.ctrlId[i] = gCtrlListMR.ctrlId[i];
}

// The map is emptied before the command is sent, so a failure leaves it empty. listedCtrlIds and
// ctrlListAnswered change only on success, so after a failure currentCtrlId still resolves indexes
// against the last list that was answered.
bool qevStoreLibInterface::queryCtrlList() {
  ctrlMap.clear();
  qevStoreLibCtrlList list;
  memset(&list, 0, sizeof list);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_LIBRARY, QEV_SL_LIB_GET_CTRL_LIST);
  cmd.dataSize = sizeof list;
  cmd.pData = &list;
  if (ProcessLibCommandCall(&cmd) != 0) return false;
  uint32_t n = qevStoreLibDecode::clampCount(list.count, kMaxControllers);
  if (n < list.count)
    QEV_LOG_WARNING(kTag, "Controller list reports %u controllers; only the first %u are read.",
                    static_cast<unsigned>(list.count), n);
  // Keeps the ids unmasked and with repeats, so that a position here equals the position in the
  // library's list. The keys of ctrlMap are the same positions, which lets a key be used as
  // currentCtrlIndex.
  listedCtrlIds.assign(list.ctrlId, list.ctrlId + n);
  ctrlListAnswered = true;
  // Ids that mask to 3, 3 and 7 give a map of 0 to 3 and 2 to 7. Keys may therefore have gaps and
  // must not be counted up from 0 to the map's size.
  std::set<uint32_t> seen;
  for (uint32_t i = 0; i < n; ++i) {
    // A controller listed twice is one controller: its records are built once.
    const uint32_t id = list.ctrlId[i] & kCtrlIdMask;
    if (seen.insert(id).second) ctrlMap[i] = id;
  }
  return true;
}

// An empty map can mean a failed query as well as no controllers; the result of queryCtrlList
// tells the two apart.
qevStoreLibInterface::CtrlMap qevStoreLibInterface::getCtrlList() {
  queryCtrlList();
  return ctrlMap;
}

// Sends the exit command only and leaves the library mapped. It needs the entry point, so it has
// to run before closeLibrary; both unload methods close the library whatever status comes back.
int qevStoreLibInterface::UnInitializeLibrary() {
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_LIBRARY, QEV_SL_LIB_EXIT);
  int status = ProcessLibCommandCall(&cmd);
  if (status != 0)
    QEV_LOG_DEBUG(kTag, "%s", "UnInitializeLibrary failed");
  else
    QEV_LOG_DEBUG(kTag, "%s", "UnInitializeLibrary successful");
  return status;
}

namespace {

// Closes the library and drops its entry points, so that nothing calls into unmapped code; the
// next qevStoreInit loads it afresh.
void closeLibrary() {
  libraryHandle().reset();
  dllInstanceMR = nullptr;
  qevStoreLibInterface::pfnProcessLibCommandMR = nullptr;
  qevStoreLibInterface::pfnProcessLibCommand = nullptr;
  qevStoreLibInterface::initializeMRsuccessful = 0;
  qevStoreLibInterface::libMRPresent = 0;
}

}  // namespace

// The current controller is deselected for any code, but the library is shut down only when it is
// present and the code is 0 or 255. A code of 3, for instance, just resets the index.
void qevStoreLibInterface::unloadDLL(int code) {
  // With no controller selected, the exit command sent below carries controller id 0.
  currentCtrlIndex = -1;
  if (libMRPresent != 1 || (code != 0 && code != 255)) return;
  QEV_LOG_DEBUG(kTag, "%s", "UnInitializing library for MegaRAID SAS Controller.");
  pfnProcessLibCommand = pfnProcessLibCommandMR;
  if (UnInitializeLibrary() != 0)
    QEV_LOG_DEBUG(kTag, "%s", "ExitLib failed for MegaRAID SAS Controller");
  closeLibrary();
}

// Unlike unloadDLL it has no condition and leaves currentCtrlIndex alone. Without a loaded library
// the exit command is answered by ProcessLibCommandCall itself, and that failure is logged before
// the close.
void qevStoreLibInterface::unloadDLLs() {
  QEV_LOG_DEBUG(kTag, "%s", "UnInitializing library for MegaRAID SAS Controller.");
  pfnProcessLibCommand = pfnProcessLibCommandMR;
  if (UnInitializeLibrary() != 0)
    QEV_LOG_ERROR(kTag, "%s", "ExitLib failed for MegaRAID SAS Controller!");
  closeLibrary();
}

// ---- Controller queries

namespace {

// Wraps a firmware command in two layers: cmd points at block, and block points at the caller's
// buffer. The buffer must hold at least length bytes. A null argument leaves the mailbox all zero,
// the same as an argument of 0. The block lives on this stack frame, so it is valid only until the
// call returns.
int firmwareCommand(qevStoreLibInterface& lib, _SL_LIB_CMD_PARAM_T cmd, uint32_t opcode,
                    void* buffer, uint32_t length, const uint8_t* argument) {
  qevStoreLibFwCmd block;
  memset(&block, 0, sizeof block);
  block.dataLength = length;
  block.opcode = opcode;
  block.direction = QEV_SL_DIR_TO_HOST;
  if (argument != nullptr) block.mbox[0] = *argument;
  block.pData = buffer;
  cmd.dataSize = sizeof block;
  cmd.pData = &block;
  return lib.ProcessLibCommandCall(&cmd);
}

}  // namespace

int qevStoreLibInterface::GetMFCMFG(_MR_MFC_MFG* record, uint8_t argument) {
  return firmwareCommand(*this, command(QEV_SL_CMD_TYPE_PASSTHRU, QEV_SL_PASSTHRU_DCMD),
                         QEV_SL_DCMD_MFC_MFG_GET, record, QEV_SL_DCMD_MFC_MFG_SIZE, &argument);
}

// The buffer is not cleared here and must hold QEV_SL_DCMD_SAFE_ID_SIZE bytes; controllerSerial
// zeroes its own before the call.
int qevStoreLibInterface::getCtrlSafeID(uint8_t* buffer) {
  return firmwareCommand(*this, command(QEV_SL_CMD_TYPE_PASSTHRU, QEV_SL_PASSTHRU_DCMD),
                         QEV_SL_DCMD_SAFE_ID_GET, buffer, QEV_SL_DCMD_SAFE_ID_SIZE, nullptr);
}

// Answers a status and the serial separately. Status 0 with an empty text is possible: a
// controller whose id carries a tag is not asked at all, and the serial field itself may be blank.
// The text is cleared first, so a failure never leaves an earlier serial behind.
int qevStoreLibInterface::controllerSerial(std::string& serial) {
  serial.clear();
  if (qevStoreLibTag(currentCtrlId()) != 0) return 0;
  uint8_t safeId[QEV_SL_DCMD_SAFE_ID_SIZE];
  memset(safeId, 0, sizeof safeId);
  // Works as a gate: the bytes are not used afterwards, but a failure ends the method with that
  // status before GetMFCMFG is sent.
  int status = getCtrlSafeID(safeId);
  if (status != 0) return status;
  _MR_MFC_MFG mfg;
  memset(&mfg, 0, sizeof mfg);
  status = GetMFCMFG(&mfg, 0);
  if (status != 0) return status;
  serial = qev::fixedText(mfg.serialNumber);
  return 0;
}

// Drops the status, so an empty text covers a failed command, a tagged id and a blank field alike.
// Use controllerSerial where these must be told apart.
std::string qevStoreLibInterface::getControllerSerialNo() {
  std::string serial;
  controllerSerial(serial);
  return serial;
}

// The record is cleared before the command, so fields the library does not write read as zero and
// nothing from an earlier use remains. The other record queries here follow the same pattern.
int qevStoreLibInterface::getCtrlInfoFunc(_MR_CTRL_INFO* record) {
  memset(record, 0, sizeof *record);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_CONTROLLER, QEV_SL_CTRL_GET_INFO);
  cmd.dataSize = sizeof *record;
  cmd.pData = record;
  return ProcessLibCommandCall(&cmd);
}

std::string qevStoreLibInterface::getCtrlFWVersion() {
  std::unique_ptr<_MR_CTRL_INFO> info(new _MR_CTRL_INFO);
  if (getCtrlInfoFunc(info.get()) != 0) return "";
  return qev::fixedText(info->packageVersion);
}

// location is emptied first and filled only on status 0, so a caller that reuses one string never
// sees the previous controller's location after a failure.
int qevStoreLibInterface::controllerPciLocation(std::string& location) {
  location.clear();
  qevStoreLibPciInfo pci;
  memset(&pci, 0, sizeof pci);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_CONTROLLER, QEV_SL_CTRL_GET_PCI_INFO);
  cmd.dataSize = sizeof pci;
  cmd.pData = &pci;
  const int status = ProcessLibCommandCall(&cmd);
  if (status == 0) location = qevStoreLibDecode::pciLocation(pci);
  return status;
}

std::string qevStoreLibInterface::getCtrlPCILoc() {
  std::string location;
  controllerPciLocation(location);
  return location;
}

int qevStoreLibInterface::GetEnclListFunc(_MR_ENCL_LIST* record) {
  memset(record, 0, sizeof *record);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_CONTROLLER, QEV_SL_CTRL_GET_ENCL_LIST);
  cmd.dataSize = sizeof *record;
  cmd.pData = record;
  return ProcessLibCommandCall(&cmd);
}

// The caller gives the size, which is used both for clearing and as the length told to the
// library. It must therefore be no larger than the memory behind list. A failure is logged and its
// status returned unchanged.
int qevStoreLibInterface::GetPDListFunc(_MR_PD_LIST* list, uint32_t size) {
  memset(list, 0, size);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_CONTROLLER, QEV_SL_CTRL_GET_PD_LIST);
  cmd.dataSize = size;
  cmd.pData = list;
  int status = ProcessLibCommandCall(&cmd);
  if (status != 0) {
    if (static_cast<uint32_t>(status) == QEV_SL_ERR_INVALID_CTRL)
      QEV_LOG_DEBUG(kTag, "%s", "Unable to fetch PD list: Invalid Controller ID");
    else
      QEV_LOG_DEBUG(kTag, "%s", "Unable to fetch PD list");
  }
  return status;
}

int qevStoreLibInterface::getLDListFunc(qevStoreLibLdList* list) {
  memset(list, 0, sizeof *list);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_CONTROLLER, QEV_SL_CTRL_GET_LD_LIST);
  cmd.dataSize = sizeof *list;
  cmd.pData = list;
  return ProcessLibCommandCall(&cmd);
}

// ---- Drive and volume queries

int qevStoreLibInterface::PDInfo(_MR_PD_INFO* record, uint16_t deviceId) {
  memset(record, 0, sizeof *record);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_DRIVE, QEV_SL_PD_GET_INFO);
  cmd.ref.deviceId = deviceId;
  cmd.dataSize = sizeof *record;
  cmd.pData = record;
  return ProcessLibCommandCall(&cmd);
}

int qevStoreLibInterface::FirePDInfo(_MR_PD_INFO* record, uint16_t deviceId) {
  return PDInfo(record, deviceId);
}

int qevStoreLibInterface::FireLDInfo(_MR_LD_INFO* record, uint8_t targetId) {
  memset(record, 0, sizeof *record);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_VOLUME, QEV_SL_LD_GET_INFO);
  cmd.ref.targetId = targetId;
  cmd.dataSize = sizeof *record;
  cmd.pData = record;
  return ProcessLibCommandCall(&cmd);
}

// Finds a volume's block size through its drives: it reads the member list and asks the first
// member. size is written only when the member list could be read; on any other status it keeps
// the caller's value.
int qevStoreLibInterface::userDataBlockSize(int targetId, uint32_t& size) {
  qevStoreLibLdPdList members;
  memset(&members, 0, sizeof members);
  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_VOLUME, QEV_SL_LD_GET_PD_LIST);
  cmd.ref.targetId = static_cast<uint8_t>(targetId);
  cmd.dataSize = sizeof members;
  cmd.pData = &members;
  int status = ProcessLibCommandCall(&cmd);
  if (status != 0) return status;
  _MR_PD_INFO drive;
  PDInfo(&drive, members.deviceId[0]);  // a failure leaves the record cleared: size 0
  // A drive reporting 4096 gives 4096. A reported 0, or a drive query that failed, gives 512, so a
  // successful call never hands out 0 and callers may divide by the size.
  size = drive.userDataBlockSize != 0 ? drive.userDataBlockSize : 512;
  return 0;
}

// Status and size share one return value here. Where a caller has to distinguish them,
// userDataBlockSize keeps them apart.
int qevStoreLibInterface::GetUserDataBlockSizeOfPdInLD(int targetId) {
  uint32_t size = 0;
  int status = userDataBlockSize(targetId, size);
  return status != 0 ? status : static_cast<int>(size);
}

// ---- Pass-through

int qevStoreLibInterface::fireSCSIVPDInquiry(int deviceId, int page, void* buffer,
                                             unsigned long& length) {
  // The command descriptor below has only two bytes for the length, so a request for 70000 bytes
  // is cut to 65535.
  uint32_t n = length < 0xFFFF ? static_cast<uint32_t>(length) : 0xFFFF;
  // One zeroed block holds the pass-through header with the data area right behind it, which is
  // the layout the copy further down relies on.
  std::unique_ptr<uint8_t, FreeDeleter> block(
      static_cast<uint8_t*>(calloc(1, sizeof(qevStoreLibPassThru) + n)));
  if (!block) {
    QEV_LOG_DEBUG(kTag, "%s", "Out of memory for SCSI VPD inquiry!");
    return -1;
  }
  qevStoreLibPassThru* hdr = reinterpret_cast<qevStoreLibPassThru*>(block.get());
  hdr->deviceId = static_cast<uint16_t>(deviceId);
  hdr->one = 1;
  hdr->direction = QEV_SL_DIR_TO_HOST;
  hdr->sixty = 60;
  hdr->cdbLength = 6;
  hdr->dataLength = n;
  // A six-byte INQUIRY with the vital product data bit set, so that page selects the page. The
  // length goes high byte first: 512 is sent as 0x02, 0x00.
  const uint8_t cdb[6] = {0x12,
                          0x01,
                          static_cast<uint8_t>(page),
                          static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n & 0xFF),
                          0x00};
  memcpy(hdr->cdb, cdb, sizeof cdb);

  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_PASSTHRU, QEV_SL_PASSTHRU_SCSI);
  cmd.ref.deviceId = static_cast<uint16_t>(deviceId);
  cmd.dataSize = static_cast<uint32_t>(sizeof(qevStoreLibPassThru) + n);
  cmd.pData = block.get();
  int status = ProcessLibCommandCall(&cmd);
  // On this path, as when memory runs out, buffer and length stay as the caller passed them. A
  // SCSI error further down sets length to 0 instead, so the return value has to be checked before
  // length is used.
  if (status != 0) {
    QEV_LOG_DEBUG(kTag, "ProcessLibCommandCall failed!! retVal 0x%X\n",
                  static_cast<unsigned>(status));
    return status;
  }
  if (hdr->scsiStatus == qevScsiInfo::SCSI_STATUS_SUCCESS) {
    // The smaller of the returned and the requested count bounds the copy, and n never exceeds the
    // caller's length. If 255 bytes were asked for and the header reports 60, then 60 are copied
    // and length becomes 60.
    uint32_t got = hdr->dataLength < n ? hdr->dataLength : n;
    memcpy(buffer, block.get() + sizeof(qevStoreLibPassThru), got);
    length = got;
    return hdr->scsiStatus;
  }
  QEV_LOG_DEBUG(kTag, "ProcessLibCommandCall completed with SCSI status [0x%X].\n",
                static_cast<unsigned>(hdr->scsiStatus));
  length = 0;
  return hdr->scsiStatus;
}

// Reads one 512-byte log sector through the controller. On entry *length is the size of buffer, on
// success the number of bytes copied. When memory runs out or the command does not complete,
// *length is left unchanged; it becomes 0 only when the command completed but the answer was not
// the log asked for.
bool qevStoreLibInterface::FireATAReadLogExt(int deviceId, int logAddress, void* buffer,
                                             unsigned long* length) {
  constexpr uint32_t kData = 512;
  std::unique_ptr<uint8_t, FreeDeleter> block(
      static_cast<uint8_t*>(calloc(1, sizeof(qevStoreLibPassThru) + kData)));
  if (!block) return false;
  qevStoreLibPassThru* hdr = reinterpret_cast<qevStoreLibPassThru*>(block.get());
  uint8_t* data = block.get() + sizeof(qevStoreLibPassThru);
  const uint8_t log = static_cast<uint8_t>(logAddress);
  hdr->deviceId = static_cast<uint16_t>(deviceId);
  hdr->one = 1;
  hdr->direction = QEV_SL_DIR_TO_HOST;
  hdr->sixty = 60;
  hdr->cdbLength = 16;
  hdr->dataLength = kData;
  // ATA PASS-THROUGH (16): PIO data-in, one block counted by the sector count, READ LOG EXT of
  // the log address, page 0.
  const uint8_t cdb[16] = {0x85, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00,
                           log,  0x00, 0x00, 0x00, 0x00, 0x00, 0x2F, 0x00};
  memcpy(hdr->cdb, cdb, sizeof cdb);

  _SL_LIB_CMD_PARAM_T cmd = command(QEV_SL_CMD_TYPE_PASSTHRU, QEV_SL_PASSTHRU_SCSI);
  cmd.ref.deviceId = static_cast<uint16_t>(deviceId);
  cmd.dataSize = sizeof(qevStoreLibPassThru) + kData;
  cmd.pData = block.get();
  int status = ProcessLibCommandCall(&cmd);
  uint32_t ustatus = static_cast<uint32_t>(status);
  // An overrun or underrun means the transfer length differed, not that nothing arrived, so it is
  // accepted when the SCSI status is 0. With library status 0 the SCSI status is not examined
  // here; the content check below decides.
  bool completed = status == 0 ||
                   ((ustatus == QEV_SL_SCSI_DATA_OVERRUN || ustatus == QEV_SL_SCSI_DATA_UNDERRUN) &&
                    hdr->scsiStatus == 0);
  if (!completed) {
    QEV_LOG_DEBUG(kTag, "ProcessLibCommandCall failed!! retVal 0x%x", ustatus);
    return false;
  }
  QEV_LOG_DEBUG(kTag, "Returned SCSI status for the command : 0x%x",
                static_cast<unsigned>(hdr->scsiStatus));
  QEV_LOG_DEBUG(kTag, "ProcessLibCommandCall retVal 0x%x (%s)", ustatus,
                ustatus == QEV_SL_SCSI_DATA_UNDERRUN ? "SCSI DATA UNDERRUN" : "SCSI DATA OVERRUN");
  uint32_t got = hdr->dataLength < kData ? hdr->dataLength : kData;
  // The second byte must repeat the log address asked for: for 0xD0, data[1] must be 0xD0. As the
  // block started zeroed, an answer that wrote nothing fails this for a non-zero address. Checking
  // got first makes sure that byte counts as delivered.
  if (got > 1 && data[1] == log) {
    // Also bounded by the caller's buffer: with 512 bytes received and *length at 256, only 256
    // are copied.
    unsigned long n = got < *length ? got : *length;
    memcpy(buffer, data, n);
    *length = n;
    return true;
  }
  QEV_LOG_DEBUG(kTag, "%s", "SCSI command failed to retrieve log page D0");
  *length = 0;
  return false;
}

// ---- State and health tables

namespace {
using DriveState = qevStoreLibInterface::DriveState;
constexpr uint32_t kGood = qevStoreLibInterface::HEALTH_GOOD;
constexpr uint32_t kCritical = qevStoreLibInterface::HEALTH_CRITICAL;

// The firmware drive states: text, health and the record state of a state change, one row each.
// clang-format off
const DriveState kDriveStates[] = {
    {QEV_SL_PD_STATE_UNCONFIGURED_GOOD, "Online",           kGood,     QEV_STATE_ONLINE},
    {QEV_SL_PD_STATE_UNCONFIGURED_BAD,  "Unconfigured bad", kCritical, QEV_STATE_UNCONFIGURED_BAD},
    {QEV_SL_PD_STATE_HOT_SPARE,         "Online",           kGood,     QEV_STATE_ONLINE},
    {QEV_SL_PD_STATE_OFFLINE,           "Offline",          kCritical, QEV_STATE_OFFLINE},
    {QEV_SL_PD_STATE_FAILED,            "Failed",           kCritical, QEV_STATE_FAILED},
    {QEV_SL_PD_STATE_REBUILD,           "Rebuild",          kGood,     QEV_STATE_REBUILD},
    {QEV_SL_PD_STATE_ONLINE,            "Online",           kGood,     QEV_STATE_ONLINE},
    {QEV_SL_PD_STATE_COPYBACK,          "Online",           kGood,     QEV_STATE_ONLINE},
    {QEV_SL_PD_STATE_SYSTEM,            "Online",           kGood,     QEV_STATE_ONLINE},
};
// clang-format on
const DriveState kUnknownDriveState = {0xFFFF, "Unknown", qevStoreLibInterface::HEALTH_UNKNOWN,
                                       QEV_STATE_UNKNOWN};
}  // namespace

// One lookup supplies text, health and record state, so the three cannot disagree for a drive. An
// unlisted state gives the unknown row instead of failing. The reference points at constant data
// of this module and stays valid after the call.
const qevStoreLibInterface::DriveState& qevStoreLibInterface::driveState(uint16_t fwState) {
  for (const DriveState& row : kDriveStates)
    if (row.fwState == fwState) return row;
  return kUnknownDriveState;
}

std::string qevStoreLibInterface::getFWStateString(uint16_t fwState) {
  return driveState(fwState).text;
}

// Health does not follow from the text being "Online": a rebuilding drive shows "Rebuild" and
// still counts as good.
uint32_t qevStoreLibInterface::getHealth(uint16_t fwState) {
  return driveState(fwState).health;
}

// Uses the same state numbers as getLDHealth, so a state added to one switch needs its case in the
// other. State 1, for example, gives "Partially degraded" here and a warning there.
std::string qevStoreLibInterface::getLDStateString(uint16_t ldState) {
  switch (ldState) {
    case 0:
      return "Offline";
    case 1:
      return "Partially degraded";
    case 2:
      return "Degraded";
    case 3:
      return "Optimal";
    default:
      return "Undefined";
  }
}

// Both degraded states are a warning and only an offline volume is critical. A number outside 0 to
// 3 is reported as unknown, not as a failure.
uint32_t qevStoreLibInterface::getLDHealth(uint16_t ldState) {
  switch (ldState) {
    case 0:
      return HEALTH_CRITICAL;
    case 1:
    case 2:
      return HEALTH_WARNING;
    case 3:
      return HEALTH_GOOD;
    default:
      return HEALTH_UNKNOWN;
  }
}

// ---- Test hook

namespace qev {
namespace testing {

// Puts the binding's shared state back so that the next qevStoreInit runs in full; clearing
// doNotRetryLibLoad matters after a test in which the open failed. Pointers from an earlier
// getInstance are invalid afterwards, since the object is deleted.
void resetStoreLib() {
  delete qevStoreLibInterface::objInstance;
  qevStoreLibInterface::objInstance = nullptr;
  qevStoreLibInterface::pfnProcessLibCommandMR = nullptr;
  qevStoreLibInterface::pfnProcessLibCommand = nullptr;
  qevStoreLibInterface::libMRPresent = 0;
  qevStoreLibInterface::initializeMRsuccessful = 0;
  qevStoreLibInterface::doNotRetryLibLoad = false;
  memset(&qevStoreLibInterface::gCtrlListMR, 0, sizeof qevStoreLibInterface::gCtrlListMR);
  memset(&qevStoreLibInterface::gCtrlList, 0, sizeof qevStoreLibInterface::gCtrlList);
  // The handle stays open (see the header); dropping it without closing keeps the mapping.
  libraryHandle().release();
  dllInstanceMR = nullptr;
  // Without a fresh token, a stop requested in one test would cut the rebuilds of the next.
  stopToken.store(qevStorageStopToken());
}

}  // namespace testing
}  // namespace qev
