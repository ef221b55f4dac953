// The controller base class: construction, copies of the records under the controller's mutex,
// the trivial base operations, and the bodies of the generic controller path.
#include "storage/qevStorageController.h"

#include "foundation/qevLog.h"

namespace {
const char* const kTag = "STOR_CTLR";
}  // namespace

bool qevStorageController::isSSDStatPageSupp = true;
bool qevStorageController::isTempStatPageSupp = true;

qevStorageController::qevStorageController() = default;
qevStorageController::~qevStorageController() = default;

bool qevStorageController::driveEventsAllowed() const {
  uint32_t flags = eventFlags.load();
  return (flags & QEV_EVENTS_ENABLED) != 0 && (flags & QEV_VENDOR_DRIVE_STATUS) == 0;
}

// --- Copies of the current records -------------------------------------------------------------

void qevStorageController::getInventory(qevStorageControllerInfo& info) {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  info = controllerInfo;
}

qevStorageControllerInfo qevStorageController::getInventory() {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  return controllerInfo;
}

void qevStorageController::getPhysicalDrivesInventory(std::vector<qevDiskInfo>& drives) {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  drives = diskInfoList;
}

std::vector<qevDiskInfo> qevStorageController::getPhysicalDrivesInventory() {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  return diskInfoList;
}

void qevStorageController::getLogicalDiskInventory(std::vector<qevLogicalDiskInfo>& volumes) {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  volumes = logicalDiskInfoList;
}

std::vector<qevLogicalDiskInfo> qevStorageController::getLogicalDiskInventory() {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  return logicalDiskInfoList;
}

void qevStorageController::getStorageEnclosureInventory(
    std::vector<qevStorageEnclosureInfo>& enclosures) {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  enclosures = storageEnclosureInfoList;
}

std::vector<qevStorageEnclosureInfo> qevStorageController::getStorageEnclosureInventory() {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  return storageEnclosureInfoList;
}

// --- Trivial base operations -------------------------------------------------------------------

int qevStorageController::discoverLogicalDiskInventory(std::vector<qevLogicalDiskInfo>& volumes) {
  (void)volumes;
  return 0;
}

int qevStorageController::discoverStorageEnclosureInventory(
    std::vector<qevStorageEnclosureInfo>& enclosures) {
  (void)enclosures;
  return 0;
}

bool qevStorageController::isEventsEnabled() { return true; }

int qevStorageController::discoverPhysicalDiskSlotNumber(qevDiskInfo& drive) {
  (void)drive;
  return -1;
}

bool qevStorageController::validatePhysicalDisk(qevDiskInfo& drive) {
  (void)drive;
  return true;
}

void qevStorageController::populateDeviceNameMap() {}

std::string qevStorageController::getLogicalDeviceName(std::string key) {
  auto it = deviceNameMap.find(key);
  return it == deviceNameMap.end() ? std::string() : it->second;
}

// --- The generic controller path ---------------------------------------------------------------

int qevStorageController::discoverInventory(qevStorageControllerInfo& info) {
  // Temporary body until the generic controller discovery is built: hands out the current record.
  getInventory(info);
  return 0;
}

int qevStorageController::discoverPhysicalDiskInventory(std::vector<qevDiskInfo>& drives) {
  // Temporary body until the generic drive discovery is built: hands out the current drives.
  getPhysicalDrivesInventory(drives);
  return 0;
}

bool qevStorageController::isMatchingController(uint32_t chipsetID, uint32_t boardID,
                                                char* pciAddress, char* hostPath) {
  // Temporary body until the generic factory discovery is built: matches nothing.
  (void)chipsetID, (void)boardID, (void)pciAddress, (void)hostPath;
  return false;
}

bool qevStorageController::enableEvents() {
  // Temporary body until the generic controller life cycle is built: only sets the flag.
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  eventFlags.fetch_or(QEV_EVENTS_ENABLED);
  return true;
}

bool qevStorageController::disableEvents() {
  // Temporary body until the generic controller life cycle is built: only clears the flag.
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  eventFlags.fetch_and(~QEV_EVENTS_ENABLED);
  return true;
}

void qevStorageController::poll() {
  // Temporary body until the generic controller life cycle is built: checks nothing.
}

void qevStorageController::processDeviceRemoval() {
  // Temporary body until the generic controller life cycle is built: marks the controller removed
  // and consumes the reference of the factory's list, raising no event.
  {
    std::lock_guard<std::recursive_mutex> g(controllerLock);
    setRemoved();
  }
  release();
}

void qevStorageController::processDeviceAddition(IqevStorageController* previous) {
  // Temporary body until the generic controller life cycle is built: takes nothing over.
  (void)previous;
}

int qevStorageController::getHostNumberForControllerPort(uint64_t portIndex) {
  // Temporary body until the generic drive discovery is built: no host number.
  (void)portIndex;
  return -1;
}

int qevStorageController::getATADeviceNumberForControllerPort(uint64_t portIndex) {
  // Temporary body until the generic drive discovery is built: no ATA device number.
  (void)portIndex;
  return -1;
}

char* qevStorageController::discoverFirmwareVersion() {
  // Temporary body until the generic controller discovery is built: no firmware text.
  return nullptr;
}

char* qevStorageController::discoverSerialNumber() {
  // Temporary body until the generic controller discovery is built: no serial number.
  return nullptr;
}

void qevStorageController::discoverManufacturer(std::string& out) {
  // Temporary body until the generic controller discovery is built: leaves out unchanged.
  (void)out;
}

int qevStorageController::discoverControllerPortStatus(qevStorageControllerPortInfo& port) {
  // Temporary body until the generic controller status is built: leaves the port unchanged.
  (void)port;
  return 0;
}

void qevStorageController::discoverPhysicalDiskManufacturer(qevDiskInfo drive, std::string& out) {
  // Temporary body until the generic drive discovery is built: leaves out unchanged.
  (void)drive, (void)out;
}

int qevStorageController::discoverPhysicalDiskStatus(qevDiskInfo& drive) {
  // Temporary body until the generic drive status is built: leaves the drive unchanged.
  (void)drive;
  return 0;
}

int qevStorageController::computeControllerStatus() {
  // Temporary body until the generic controller status is built: leaves the record unchanged.
  return 0;
}

std::string qevStorageController::formatControllerEventInfoString(STORAGE_EVENT_INFO_TYPE type) {
  // Temporary body until the generic controller status is built: no text.
  (void)type;
  return "";
}

bool qevStorageController::generateEventOnStatusChange() {
  // Temporary body until the generic controller status is built: raises nothing.
  return false;
}

bool qevStorageController::claimDevice(uint32_t chipsetID, uint32_t boardID,
                                       std::string& pciAddress, bool firstPass,
                                       qevStorageController** out) {
  // Temporary body until the generic factory discovery is built: claims nothing.
  (void)chipsetID, (void)boardID, (void)pciAddress, (void)firstPass;
  if (out != nullptr) *out = nullptr;
  return false;
}
