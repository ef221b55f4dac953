// The Ethernet resource manager: the refresh loop, the cache build, the inventory read, readiness
// and stop; its registration for resource id 3 and for the test events of owner 3.
#include "adapters/nic/NICResourceManager.h"

#include <mutex>
#include <utility>

#include "core/qevEventIds.h"
#include "core/qevFactory.h"
#include "core/qevServer.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevVersion.h"

namespace {
constexpr const char* kTag = "NIC_RM";
constexpr int64_t kWaitSeconds = 10;
constexpr int64_t kDefaultIntervalSeconds = 30;

// The Ethernet manager's own part of the common life: 10-second waits, a build at the configured
// interval and a link-state poll 10 s after a build (see startInventory); a build that lists no
// adapter keeps the last entries and the last adapter list as the comparison's reference; three
// running tries, 5 s apart; a start within 3 s of the last build is skipped.
constexpr qevResourceManagerBase::Policy kPolicy = [] {
  qevResourceManagerBase::Policy p;
  p.tag = kTag;
  p.readyLine = "NIC resource status";
  p.pushLine = "NICRM requesting cache push";
  p.runningTries = 3;
  p.runningRetrySeconds = 5;
  p.runningWarning = [](int inProgress, size_t entries, int retry) {
    QEV_LOG_WARNING(kTag, "_cacheBuildInProgress = %d,NICInventory.size() =%zu, retryCount = %d",
                    inProgress, entries, retry);
  };
  p.recentRefreshSeconds = 3;
  p.refreshAttemptLine = "Attempting to refresh Cache.";
  p.recentRefreshLine = "cache was recently refreshed. skipping the current refresh cycle";
  return p;
}();
}  // namespace

qevResourceManagerBase::Shared NICResourceManager::shared;
std::vector<PhyAdapterInventory> NICResourceManager::_NICInfo;
std::vector<PhyAdapterInventory> NICResourceManager::_prevNICInfo;
std::atomic<bool> NICResourceManager::checkNICState{false};

NICResourceManager::NICResourceManager() : qevResourceManagerBase(shared, kPolicy) {}

NICResourceManager* NICResourceManager::getInstance() {
  static NICResourceManager instance;
  return &instance;
}

namespace {
// The Ethernet manager exists and is bound to its resource id while libqev loads; test events
// are raised on an instance of the request server's own, as for the other owners.
const qevManagerRegistration kRegistration(MODULE_ETHERNET_DEVICES,
                                           NICResourceManager::getInstance(),
                                           [](int id, const std::string& location) {
                                             NICResourceManager rm;
                                             rm.generateTestEvent(id, location);
                                           });
}  // namespace

void NICResourceManager::init() {
  QEV_LOG_DEBUG(kTag, "Initializing NICRM");
  bool empty;
  {
    std::lock_guard<std::mutex> g(shared.mlock);
    empty = _NICInfo.empty();
  }
  if (empty) startInventory();
}

void NICResourceManager::startInventory() {
  QEV_LOG_DEBUG(kTag, "Entry startInventory");
  if (recentlyRefreshed()) return;
  int64_t interval = qevConfig::getInstance()->getrefreshInterval("EthernetDevices");
  if (interval <= 0) interval = kDefaultIntervalSeconds;

  runLoop(
      [interval](std::unique_lock<std::mutex>& lk) {
        // The seam's clock cannot fail, so the loop never ends for want of a time reading.
        timespec deadline = qev::addSeconds(qev::clock().realtime(), kWaitSeconds);
        if (qev::clock().waitUntil(shared.loop.cond(), lk, deadline) != std::cv_status::timeout)
          return;
        int64_t elapsed = static_cast<int64_t>(deadline.tv_sec) - shared.lastRefreshTime.load();
        if (elapsed >= interval) {
          shared.refreshCache.store(true);
        } else if (elapsed == kWaitSeconds) {
          checkNICState.store(true);
        }
      },
      [this] {
        if (shared.refreshCache.load()) {
          QEV_LOG_DEBUG(kTag, "Refreshing Ethernet cache");
          shared.refreshCache.store(false);
          cacheBuild();
        } else if (checkNICState.load()) {
          QEV_LOG_DEBUG(kTag, "Polling for interface link state change.");
          checkNICState.store(false);
          if (checkLinkState()) cacheBuild();
        }
      });
}

void NICResourceManager::cacheBuild() {
  QEV_LOG_DEBUG(kTag, "Building NIC Cache");
  const bool wasReady = inventoryReady.load();
  {
    Build build(shared);
    backupInventory();
    _NICInfo.clear();
    getInventory();
    createJsonStringUsingJsonCpp();
    build.finish();
  }
  if (wasReady) compareStatusAndGenerateEvent();
  markReady();
  pushIfRequested();
  QEV_LOG_DEBUG(kTag, "Exiting CacheBuild");
}

void NICResourceManager::backupInventory() {
  std::lock_guard<std::mutex> g(shared.prevInventoryLock);
  previousCopy = currentCopy;
  // A build that listed nothing (the listing failed or found no row) leaves the adapters of the
  // build before it as the reference, so a link that comes back across it is still noticed.
  if (!_NICInfo.empty()) _prevNICInfo = _NICInfo;
}

void qev::testing::resetNICResourceManager(NICResourceManager* rm) {
  {
    std::lock_guard<std::mutex> g(NICResourceManager::shared.mlock);
    std::lock_guard<std::mutex> p(NICResourceManager::shared.prevInventoryLock);
    NICResourceManager::_NICInfo.clear();
    NICResourceManager::_prevNICInfo.clear();
  }
  NICResourceManager::shared.reset();
  NICResourceManager::checkNICState.store(false);
  if (rm != nullptr) rm->resetInstance();
}

std::vector<PhyAdapterInventory> qev::testing::nicAdapters(bool previous) {
  std::lock_guard<std::mutex> g(NICResourceManager::shared.mlock);
  std::lock_guard<std::mutex> p(NICResourceManager::shared.prevInventoryLock);
  return previous ? NICResourceManager::_prevNICInfo : NICResourceManager::_NICInfo;
}

void qev::testing::setNICAdapters(std::vector<PhyAdapterInventory> current,
                                  std::vector<PhyAdapterInventory> previous) {
  std::lock_guard<std::mutex> g(NICResourceManager::shared.mlock);
  std::lock_guard<std::mutex> p(NICResourceManager::shared.prevInventoryLock);
  NICResourceManager::_NICInfo = std::move(current);
  NICResourceManager::_prevNICInfo = std::move(previous);
}
