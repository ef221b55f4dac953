// The Fibre Channel resource manager: registration, the refresh loop, the cache build, the
// port-state poll and the readers.
#include "adapters/fc/FCResourceManager.h"

#include <string.h>

#include <chrono>

#include "core/qevFactory.h"
#include "core/qevJsonAggregator.h"
#include "core/qevServer.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"
#include "hardware/qevHbaApi.h"

namespace {
const char* const kTag = "FC_RM";
constexpr int64_t kDefaultInterval = 30;
constexpr int64_t kAgeOffset = 10;
constexpr double kRecentRefreshSeconds = 3;
constexpr int kPushIteration = 8;
constexpr int kRunningTries = 3;
constexpr int kRunningRetrySeconds = 3;
constexpr int kTestEventOwner = 4;  // getEventType's number of the Fibre Channel ids
}  // namespace

std::map<std::string, std::pair<std::string, std::string>> FCResourceManager::vendorDevice;
std::map<std::string, std::pair<std::string, std::string>> FCResourceManager::subVendorDevice;
std::atomic<bool> FCResourceManager::refreshCache{true};
std::atomic<bool> FCResourceManager::checkPortState{false};
std::atomic<bool> FCResourceManager::stopFC{false};
std::atomic<bool> FCResourceManager::_cacheBuildInProgress{false};
std::atomic<int64_t> FCResourceManager::lastRefreshTime{0};
std::atomic<int> FCResourceManager::NumFcaEntries{0};
std::mutex FCResourceManager::mlock;
std::mutex FCResourceManager::prevInventoryLock;
std::mutex FCResourceManager::cmutex;
std::condition_variable FCResourceManager::cond;

FCResourceManager* FCResourceManager::getInstance() {
  static FCResourceManager instance;
  return &instance;
}

namespace {
// The manager exists and is bound to its resource id while libqev loads; the request server
// raises the Fibre Channel test events on an instance of its own.
const bool kRegistered =
    qevRegisterResourceManager(MODULE_FIBRE_CHANNEL_DEVICES, FCResourceManager::getInstance());
const bool kTestEventsRegistered = [] {
  qevRegisterTestEventHandler(kTestEventOwner, [](int id, const std::string& location) {
    FCResourceManager rm;
    rm.generateTestEvent(id, location);
  });
  return true;
}();
}  // namespace

void FCResourceManager::init() {
  QEV_LOG_DEBUG(kTag, "Initializing FCRM");
  qevUtils::initFcInfoMap();
  qevUtils::initFcNameMap();
  bool built;
  {
    std::lock_guard<std::mutex> g(mlock);
    built = !FCDeviceList.empty();
  }
  if (!built) startInventory();
}

void FCResourceManager::startInventory() {
  QEV_LOG_DEBUG(kTag, "Entry startInventory");
  int64_t last = lastRefreshTime.load();
  if (last != 0 && static_cast<double>(qev::clock().now() - last) < kRecentRefreshSeconds) {
    QEV_LOG_DEBUG(kTag, "Cache was recently refreshed. skipping the current refresh cycle");
    return;
  }
  int64_t interval = qevConfig::getInstance()->getrefreshInterval("FibreChannelDevices");
  if (interval <= 0) interval = kDefaultInterval;

  std::unique_lock<std::mutex> lk(cmutex);
  int64_t age = 0;  // age of the last build as the previous time-out saw it
  for (;;) {
    if (!stopFC.load() && !refreshCache.load()) {
      int64_t now = static_cast<int64_t>(qev::clock().now());
      timespec deadline = qev::deadlineIn(interval);
      if (qev::clock().waitUntil(cond, lk, deadline) != std::cv_status::timeout) {
        QEV_LOG_DEBUG(kTag, " in cond wait timeout.");
      } else {
        if (stopFC.load()) return;  // lk unlocks
        if (age == kAgeOffset) checkPortState.store(true);
        age = now - lastRefreshTime.load() + kAgeOffset;
        if (age >= interval)
          refreshCache.store(true);
        else if (age == kAgeOffset)
          checkPortState.store(true);
      }
    }
    lk.unlock();
    if (stopFC.load()) return;
    if (refreshCache.load()) {
      refreshCache.store(false);
      cacheBuild();
    } else if (checkPortState.load() && !FCDeviceList.empty()) {
      // FCDeviceList is written only on this thread, so reading it here needs no lock.
      checkPortState.store(false);
      if (waitOnPortState(0)) cacheBuild();
    }
    lk.lock();
  }
}

void FCResourceManager::cacheBuild() {
  QEV_LOG_DEBUG(kTag, "Building FC Cache");
  std::unique_lock<std::mutex> lk(mlock);
  _cacheBuildInProgress.store(true);
  backupInventory();
  if (!FCDeviceList.empty()) prevFCDeviceList = FCDeviceList;
  FCDeviceList.clear();
  if (!loadLibrary()) {
    _cacheBuildInProgress.store(false);
    return;
  }
  discoverInstances();
  const int count = NumFcaEntries.load();
  if (count < 1) {
    QEV_LOG_DEBUG(kTag, "No FCA Entries Found! Cache build terminating!!!");
    _cacheBuildInProgress.store(false);
    lk.unlock();
    inventoryReady.store(true);
    return;
  }
  for (int i = 0; i < count; ++i) {
    qevFCDeviceInfo record;
    record.adapterIndex = static_cast<uint32_t>(i);
    if (!openAdapter(record)) {
      QEV_LOG_DEBUG(kTag, "openAdapter() for FcaEntry %d Failed!", i);
      continue;
    }
    if (getFcHbaData(record) != 0) {
      QEV_LOG_DEBUG(kTag, "getFcHbaData() for FcaEntry %d Failed!", i);
    } else if (record.entryCount > 1) {
      NumFcaEntries.fetch_add(record.entryCount - 1);  // the loop keeps its own bound
    }
    qevFCDeviceStatusInfo status = record.getqevFCStatus();
    portStateMap[i] = status.getFCDeviceState();
    FCDeviceList.push_back(record);
    std::pair<int, std::string> event =
        compareStatus(record.getqevFCWWNN(), record.getqevFCWWPN(), status.getFCDeviceHealth(),
                      status.getFCDeviceState());
    if (event.first != 0) raisePortEvent(record, event.first);
    closeAdapter(record.adapterHandle);
  }
  createJsonStringUsingJsonCpp();
  _cacheBuildInProgress.store(false);
  lastRefreshTime.store(static_cast<int64_t>(qev::clock().now()));
  lk.unlock();
  inventoryReady.store(true);
  if (pushRequested.load()) {
    QEV_LOG_DEBUG(kTag, "FCRM requesting cache push");
    qevJsonAggregator::getInstance()->sendInventory(true);
    pushRequested.store(false);
  }
}

void FCResourceManager::backupInventory() {
  std::lock_guard<std::mutex> g(prevInventoryLock);
  prevFCInventory = FCInventory;
}

bool FCResourceManager::loadLibrary() {
  // A vendor library expects one load per free: one loaded again without its free lists its
  // adapters a second time (libhbalinux does), so the libraries of the last load are freed first.
  HBA_FreeLibrary();
  if (HBA_LoadLibrary() != HBA_STATUS_OK) {
    QEV_LOG_WARNING(kTag, "Could not load FC HBA vendor library");
    FCDeviceList.clear();
    return false;
  }
  QEV_LOG_DEBUG(kTag, "FC HBA vendor library loaded successfully");
  return true;
}

void FCResourceManager::discoverInstances() {
  QEV_LOG_DEBUG(kTag, "Inside discoverInstances");
  NumFcaEntries.store(static_cast<int>(HBA_GetNumberOfAdapters()));
  QEV_LOG_DEBUG(kTag, "%d FC instances found!!", NumFcaEntries.load());
}

bool FCResourceManager::openAdapter(qevFCDeviceInfo& record) {
  QEV_LOG_DEBUG(kTag, "openAdapter() start...");
  char name[1024];
  memset(name, 0, sizeof name);
  if (HBA_GetAdapterName(record.adapterIndex, name) != HBA_STATUS_OK) {
    QEV_LOG_DEBUG(kTag, "HBA_GetAdapterName() Failed\n");
    return false;
  }
  // A name that does not fit the record would open another adapter, or none, once cut.
  size_t length = strnlen(name, sizeof name);
  if (length >= sizeof record.adapterName) {
    QEV_LOG_DEBUG(kTag, "Adapter name of %zu characters is too long", length);
    return false;
  }
  memcpy(record.adapterName, name, length + 1);
  QEV_LOG_DEBUG(kTag, "Adapter name is %s", record.adapterName);
  HBA_HANDLE handle = HBA_OpenAdapter(record.adapterName);
  if (handle == HBA_HANDLE_INVALID) {
    QEV_LOG_DEBUG(kTag, "HBA_OpenAdapter() %s Failed()\n", record.adapterName);
    return false;
  }
  record.adapterHandle = handle;
  return true;
}

void FCResourceManager::closeAdapter(uint32_t handle) {
  QEV_LOG_DEBUG(kTag, "closeAdapter() start...");
  HBA_CloseAdapter(handle);
}

bool FCResourceManager::waitOnPortState(int) {
  QEV_LOG_DEBUG(kTag, "Inside waitOnPortState");
  loadLibrary();
  discoverInstances();
  qevFCDeviceInfo record;  // one record for every adapter, not reset between them
  int bound = NumFcaEntries.load();
  for (int i = 0; i < bound; ++i) {
    record.adapterIndex = static_cast<uint32_t>(i);
    if (!openAdapter(record)) {
      QEV_LOG_DEBUG(kTag, "openAdapter() for FcaEntry %d Failed!", i);
      continue;
    }
    if (getFcHbaData(record) != 0) {
      QEV_LOG_DEBUG(kTag, "getFcHbaData() for FcaEntry %d Failed!", i);
    } else if (record.entryCount > 0) {
      bound += record.entryCount;
    }
    if (portStateMap.empty()) {
      closeAdapter(record.adapterHandle);
      continue;
    }
    QEV_RESOURCE_STATE remembered = portStateMap[i];  // an unknown index enters as 0
    closeAdapter(record.adapterHandle);
    if (remembered != record.getqevFCStatus().getFCDeviceState()) return true;
  }
  return false;
}

int FCResourceManager::getInventoryJsonObject(std::vector<Json::Value>& out) {
  if (!_cacheBuildInProgress.load()) {
    std::unique_lock<std::mutex> lk(mlock, std::try_to_lock);
    if (lk.owns_lock()) {
      out = FCInventory;
      return 0;
    }
  }
  QEV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previous copy of inventory.");
  std::lock_guard<std::mutex> g(prevInventoryLock);
  out = prevFCInventory;
  return 1;
}

std::vector<qevFCDeviceInfo> FCResourceManager::getFCInventory() {
  if (_cacheBuildInProgress.load()) return {};
  std::unique_lock<std::mutex> lk(mlock, std::try_to_lock);
  if (!lk.owns_lock()) return {};
  return FCDeviceList;
}

bool FCResourceManager::isRunning() {
  for (int retry = 0; retry < kRunningTries; ++retry) {
    bool inProgress;
    size_t size;
    {
      std::lock_guard<std::mutex> g(mlock);
      inProgress = _cacheBuildInProgress.load();
      size = FCInventory.size();
      if ((!inProgress && size != 0) || NumFcaEntries.load() <= 0) return true;
    }
    QEV_LOG_WARNING(kTag, "_cacheBuildInProgress = %d,FCInventory.size() =%zu,retryCount = %d",
                    inProgress ? 1 : 0, size, retry);
    qev::clock().sleepFor(std::chrono::seconds(kRunningRetrySeconds));
  }
  return false;
}

bool FCResourceManager::isInventoryReady(int iteration) {
  bool ready = inventoryReady.load();
  QEV_LOG_INFO(kTag, "FC cache status %d", ready ? 1 : 0);
  if (iteration == kPushIteration && !ready) pushRequested.store(true);
  return ready;
}

void FCResourceManager::stopResourceManagerJob() {
  QEV_LOG_INFO(kTag, "Resource manager stop called.");
  {
    std::lock_guard<std::mutex> g(cmutex);
    stopFC.store(true);
    cond.notify_one();
  }
  QEV_LOG_INFO(kTag, "Signalled for stop.");
}

void qev::testing::resetFCResourceManager(FCResourceManager* rm) {
  FCResourceManager::refreshCache.store(true);
  FCResourceManager::checkPortState.store(false);
  FCResourceManager::stopFC.store(false);
  FCResourceManager::_cacheBuildInProgress.store(false);
  FCResourceManager::lastRefreshTime.store(0);
  FCResourceManager::NumFcaEntries.store(0);
  FCResourceManager::vendorDevice.clear();
  FCResourceManager::subVendorDevice.clear();
  if (rm != nullptr) {
    rm->inventoryReady.store(false);
    rm->pushRequested.store(false);
    rm->FCDeviceList.clear();
    rm->prevFCDeviceList.clear();
    rm->FCInventory.clear();
    rm->prevFCInventory.clear();
    rm->portStateMap.clear();
  }
}
