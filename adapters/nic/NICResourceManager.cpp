// The Ethernet resource manager: the refresh loop, the cache build, the inventory read, readiness
// and stop; its registration for resource id 3 and for the test events of owner 3.
#include "adapters/nic/NICResourceManager.h"

#include <chrono>

#include "core/qevFactory.h"
#include "core/qevJsonAggregator.h"
#include "core/qevServer.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevVersion.h"

namespace {
const char* const kTag = "NIC_RM";
constexpr int64_t kWaitSeconds = 10;
constexpr int64_t kDefaultIntervalSeconds = 30;
constexpr int64_t kRecentRefreshSeconds = 3;
constexpr int kPushIteration = 8;
constexpr int kRunningTries = 3;
constexpr int kRunningRetrySeconds = 5;
constexpr int kTestEventOwner = 3;  // the request server's owner number of 678 and 680
}  // namespace

std::vector<PhyAdapterInventory> NICResourceManager::_NICInfo;
std::vector<PhyAdapterInventory> NICResourceManager::_prevNICInfo;
std::mutex NICResourceManager::mlock;
std::mutex NICResourceManager::prevInventoryLock;
std::mutex NICResourceManager::rm_cmutex;
std::condition_variable NICResourceManager::rm_cond;
std::atomic<bool> NICResourceManager::refreshCache{true};
std::atomic<bool> NICResourceManager::checkNICState{false};
std::atomic<bool> NICResourceManager::stopNIC{false};
std::atomic<bool> NICResourceManager::_cacheBuildInProgress{false};
std::atomic<int64_t> NICResourceManager::lastRefreshTime{0};

NICResourceManager* NICResourceManager::getInstance() {
  static NICResourceManager instance;
  return &instance;
}

namespace {
// The Ethernet manager exists and is bound to its resource id while libqev loads; test events
// are raised on an instance of the request server's own, as for the other owners.
const bool kRegistered = [] {
  qevRegisterTestEventHandler(kTestEventOwner, [](int id, const std::string& location) {
    NICResourceManager rm;
    rm.generateTestEvent(id, location);
  });
  return qevRegisterResourceManager(MODULE_ETHERNET_DEVICES, NICResourceManager::getInstance());
}();
}  // namespace

void NICResourceManager::init() {
  QEV_LOG_DEBUG(kTag, "Initializing NICRM");
  bool empty;
  {
    std::lock_guard<std::mutex> g(mlock);
    empty = _NICInfo.empty();
  }
  if (empty) startInventory();
}

void NICResourceManager::startInventory() {
  QEV_LOG_DEBUG(kTag, "Entry startInventory");
  if (lastRefreshTime.load() != 0) {
    QEV_LOG_DEBUG(kTag, "Attempting to refresh Cache.");
    if (static_cast<int64_t>(qev::clock().now()) - lastRefreshTime.load() < kRecentRefreshSeconds) {
      QEV_LOG_DEBUG(kTag, "cache was recently refreshed. skipping the current refresh cycle");
      return;
    }
  }
  int64_t interval = qevConfig::getInstance()->getrefreshInterval("EthernetDevices");
  if (interval <= 0) interval = kDefaultIntervalSeconds;

  std::unique_lock<std::mutex> lk(rm_cmutex);
  for (;;) {
    if (!stopNIC.load() && !refreshCache.load()) {
      // The seam's clock cannot fail, so the loop never ends for want of a time reading.
      timespec deadline = qev::addSeconds(qev::clock().realtime(), kWaitSeconds);
      if (qev::clock().waitUntil(rm_cond, lk, deadline) == std::cv_status::timeout) {
        int64_t elapsed = static_cast<int64_t>(deadline.tv_sec) - lastRefreshTime.load();
        if (elapsed >= interval) {
          refreshCache.store(true);
        } else if (elapsed == kWaitSeconds) {
          checkNICState.store(true);
        }
      }
    }
    lk.unlock();
    if (stopNIC.load()) return;
    if (refreshCache.load()) {
      QEV_LOG_DEBUG(kTag, "Refreshing Ethernet cache");
      refreshCache.store(false);
      cacheBuild();
    } else if (checkNICState.load()) {
      QEV_LOG_DEBUG(kTag, "Polling for interface link state change.");
      checkNICState.store(false);
      if (checkLinkState()) cacheBuild();
    }
    lk.lock();
  }
}

void NICResourceManager::cacheBuild() {
  QEV_LOG_DEBUG(kTag, "Building NIC Cache");
  const bool wasReady = inventoryReady.load();
  {
    std::lock_guard<std::mutex> g(mlock);
    _cacheBuildInProgress.store(true);
    backupInventory();
    _NICInfo.clear();
    getInventory();
    createJsonStringUsingJsonCpp();
    _cacheBuildInProgress.store(false);
    lastRefreshTime.store(static_cast<int64_t>(qev::clock().now()));
  }
  if (wasReady) compareStatusAndGenerateEvent();
  inventoryReady.store(true);
  if (pushRequested.load()) {
    QEV_LOG_DEBUG(kTag, "NICRM requesting cache push");
    qevJsonAggregator::getInstance()->sendInventory(true);
    pushRequested.store(false);
  }
  QEV_LOG_DEBUG(kTag, "Exiting CacheBuild");
}

void NICResourceManager::backupInventory() {
  std::lock_guard<std::mutex> g(prevInventoryLock);
  prevNICInventory = NICInventory;
  // A build that listed nothing (the listing failed or found no row) leaves the adapters of the
  // build before it as the reference, so a link that comes back across it is still noticed.
  if (!_NICInfo.empty()) _prevNICInfo = _NICInfo;
}

int NICResourceManager::getInventoryJsonObject(std::vector<Json::Value>& out) {
  if (!_cacheBuildInProgress.load()) {
    std::unique_lock<std::mutex> lk(mlock, std::try_to_lock);
    if (lk.owns_lock()) {
      out = NICInventory;
      return 0;
    }
  }
  QEV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previous copy of inventory.");
  std::lock_guard<std::mutex> g(prevInventoryLock);
  out = prevNICInventory;
  return 1;
}

bool NICResourceManager::isRunning() {
  for (int retry = 0; retry < kRunningTries; ++retry) {
    size_t size;
    bool inProgress;
    {
      std::lock_guard<std::mutex> g(mlock);
      inProgress = _cacheBuildInProgress.load();
      size = NICInventory.size();
      if (!inProgress && size != 0) return true;
    }
    QEV_LOG_WARNING(kTag, "_cacheBuildInProgress = %d,NICInventory.size() =%zu, retryCount = %d",
                    inProgress ? 1 : 0, size, retry);
    qev::clock().sleepFor(std::chrono::seconds(kRunningRetrySeconds));
  }
  return false;
}

bool NICResourceManager::isInventoryReady(int iteration) {
  bool ready = inventoryReady.load();
  QEV_LOG_INFO(kTag, "NIC resource status %d", ready ? 1 : 0);
  if (iteration == kPushIteration && !ready) pushRequested.store(true);
  return ready;
}

void NICResourceManager::stopResourceManagerJob() {
  QEV_LOG_INFO(kTag, "Resource manager stop called.");
  {
    std::lock_guard<std::mutex> g(rm_cmutex);
    stopNIC.store(true);
    rm_cond.notify_one();
  }
  QEV_LOG_INFO(kTag, "Signalled for stop.");
}

void qev::testing::resetNICResourceManager(NICResourceManager* rm) {
  {
    std::lock_guard<std::mutex> g(NICResourceManager::mlock);
    std::lock_guard<std::mutex> p(NICResourceManager::prevInventoryLock);
    NICResourceManager::_NICInfo.clear();
    NICResourceManager::_prevNICInfo.clear();
  }
  NICResourceManager::refreshCache.store(true);
  NICResourceManager::checkNICState.store(false);
  NICResourceManager::stopNIC.store(false);
  NICResourceManager::_cacheBuildInProgress.store(false);
  NICResourceManager::lastRefreshTime.store(0);
  if (rm != nullptr) {
    rm->inventoryReady.store(false);
    rm->pushRequested.store(false);
    rm->NICInventory.clear();
    rm->prevNICInventory.clear();
  }
}

std::vector<PhyAdapterInventory> qev::testing::nicAdapters(bool previous) {
  std::lock_guard<std::mutex> g(NICResourceManager::mlock);
  std::lock_guard<std::mutex> p(NICResourceManager::prevInventoryLock);
  return previous ? NICResourceManager::_prevNICInfo : NICResourceManager::_NICInfo;
}

void qev::testing::setNICAdapters(std::vector<PhyAdapterInventory> current,
                                  std::vector<PhyAdapterInventory> previous) {
  std::lock_guard<std::mutex> g(NICResourceManager::mlock);
  std::lock_guard<std::mutex> p(NICResourceManager::prevInventoryLock);
  NICResourceManager::_NICInfo = std::move(current);
  NICResourceManager::_prevNICInfo = std::move(previous);
}
