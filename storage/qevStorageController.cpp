// The controller base class: construction, copies of the records under the controller's mutex,
// the trivial base operations. The generic controller path is in qevGenericController.cpp and
// qevGenericDrives.cpp.
#include "storage/qevStorageController.h"

#include "foundation/qevLog.h"

// One copy serves every controller in the process.
bool qevStorageController::isSSDStatPageSupp = true;
bool qevStorageController::isTempStatPageSupp = true;

qevStorageController::qevStorageController() = default;
qevStorageController::~qevStorageController() = default;

// Stores the pointer without taking ownership: the defaulted destructor never deletes the manager,
// so it must outlive its binding.
void qevStorageController::bindManager(IqevStorageManagerSink* manager) {
  manager_.store(manager);
}

IqevStorageManagerSink& qevStorageController::manager() const {
  // Loaded once into a local, so the null test and the dereference see the same value even if
  // another thread rebinds in between.
  IqevStorageManagerSink* m = manager_.load();
  return m != nullptr ? *m : detachedStorageManager();
}

bool qevStorageController::driveEventsAllowed() const {
  // One load serves both bit tests, so they judge the same word. For example 4 and 5 (4|1) allow
  // drive events, while 6 (4|2) and 0 do not.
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
  // The returned copy is built before the guard is destroyed, so it is still made under the lock.
  return controllerInfo;
}

void qevStorageController::getPhysicalDrivesInventory(std::vector<qevDiskInfo>& drives) {
  std::lock_guard<std::recursive_mutex> g(controllerLock);
  // Assignment replaces whatever the caller's vector held; an empty current list leaves it empty.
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
  // Entries already in the caller's list survive this call, so 0 does not mean that the list is
  // empty.
  return 0;
}

int qevStorageController::discoverStorageEnclosureInventory(
    std::vector<qevStorageEnclosureInfo>& enclosures) {
  (void)enclosures;
  return 0;
}

bool qevStorageController::isEventsEnabled() {
  // Does not consult eventFlags: a new controller answers true here while its word is still 0 and
  // driveEventsAllowed() is false.
  return true;
}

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
  // find() leaves the map unchanged on a miss, where operator[] would insert an empty entry. A
  // missing key and a key mapped to an empty text give the same result.
  auto it = deviceNameMap.find(key);
  return it == deviceNameMap.end() ? std::string() : it->second;
}
