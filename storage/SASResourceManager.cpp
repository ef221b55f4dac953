// The storage resource manager: the loop, the cache build from every registered factory, the
// poll, the stop handshake and the class-level requests of the controller code.
#include "storage/SASResourceManager.h"

#include <chrono>
#include <iterator>
#include <utility>

#include "core/qevEventIds.h"
#include "core/qevFactory.h"
#include "core/qevJsonAggregator.h"
#include "core/qevServer.h"
#include "foundation/qevConfig.h"
#include "foundation/qevHeap.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"

namespace {
constexpr const char* kTag = "SAS_RM";
constexpr int64_t kPollSeconds = 10;
constexpr int64_t kPollAfterSeconds = 9;  // a poll runs when more than this has passed

using FactoryList = std::vector<IqevStorageControllerFactory*>;

FactoryList& registered() {
  return qevRegistryManager<IqevStorageControllerFactory*>::_registryList();
}

// The registered factories, each handed the process-wide manager first (a no-op once it is).
FactoryList& factories() {
  FactoryList& list = registered();
  for (IqevStorageControllerFactory* factory : list)
    factory->bindManager(SASResourceManager::getInstance());
  return list;
}

void releaseAll(std::vector<IqevStorageController*>& list) {
  for (IqevStorageController* c : list) c->release();
  list.clear();
}

// The storage manager's own part of the common life: its loop wakes every gcd(R, 10) seconds
// for builds and polls, a build may also be asked for (invalidateInventoryCache) and a push
// requested by the controller code (sendInventorytToRMCOnCacheBuild), its stop waits until the
// loop has shut the factories down, and its running check walks the controllers instead of the
// copies (no tries); no start guard.
constexpr qevResourceManagerBase::Policy kPolicy = [] {
  qevResourceManagerBase::Policy p;
  p.tag = kTag;
  p.readyLine = "SAS RM cache status";
  p.pushLine = "SASRM requesting cache push";
  return p;
}();
}  // namespace

// Class-level state, defined before the registration below so that it is initialised first.
qevResourceManagerBase::Shared SASResourceManager::shared;
bool SASResourceManager::sendInventoryToRMC = false;
std::atomic<int64_t> SASResourceManager::lastPollTime{0};

SASResourceManager::SASResourceManager() : qevResourceManagerBase(shared, kPolicy) {}

SASResourceManager* SASResourceManager::getInstance() {
  static SASResourceManager instance;
  return &instance;
}

namespace {
// The storage manager is bound to its resource id, and its test events to the request server,
// while libqev loads.
const qevManagerRegistration kRegistration(MODULE_STORAGE_CONTROLLERS,
                                           SASResourceManager::getInstance(),
                                           [](int id, const std::string& location) {
                                             SASResourceManager::generateTestEvent(id, location,
                                                                                   false);
                                           });
}  // namespace

void SASResourceManager::init() {
  QEV_LOG_DEBUG(kTag, "Entered init");
  startInventory();
}

void SASResourceManager::startInventory() {
  QEV_LOG_DEBUG(kTag, "reached startInventory");
  const int64_t refresh = qevConfig::getInstance()->getrefreshInterval("StorageControllers");
  QEV_LOG_DEBUG(kTag, "SAS refresh interval: %ld", static_cast<long>(refresh));
  QEV_LOG_DEBUG(kTag, "SAS poll interval: %ld", static_cast<long>(kPollSeconds));
  const int64_t step = compute_gcd(refresh, kPollSeconds);

  // A timed wait decides what is due; a wake-up before it (a refresh request, the stop) leaves the
  // decision to the refresh flag. A build and a poll due at one time run in that order.
  bool pollDue = false;
  runLoop(
      [&](std::unique_lock<std::mutex>& lk) {
        // The seam's clock cannot fail, so the loop never ends for want of a time reading.
        const timespec deadline = qev::addSeconds(qev::clock().realtime(), step);
        if (qev::clock().waitUntil(shared.loop.cond(), lk, deadline) != std::cv_status::timeout)
          return;
        const int64_t now = static_cast<int64_t>(deadline.tv_sec);
        if (now - shared.lastRefreshTime.load() >= refresh) shared.refreshCache.store(true);
        pollDue = now - lastPollTime.load() > kPollAfterSeconds;
      },
      [&] {
        const bool build = shared.refreshCache.exchange(false);
        const bool poll = std::exchange(pollDue, false);
        if (build) cacheBuild();
        if (poll) pollDevices();
      });
  shared.refreshCache.store(false);
  processResourceManagerStop();
}

void SASResourceManager::cacheBuild() {
  QEV_LOG_DEBUG(kTag, "Building storage cache.");
  {
    Build build(shared);
    backupInventory();
    ControllerInfoList.clear();
    DiskInfoList.clear();
    LogicalDiskInfoList.clear();
    StorageEnclosureInfoList.clear();
    getInventory();
    createJsonStringUsingJsonCpp();
    // The JSON lists now hold all that is served, and the next build empties the records before
    // filling them again: nothing reads them in between, so their memory goes back now.
    releaseRecordLists();
    build.finish();
  }
  // The records and the copies of the build before last are free now (the largest inventory
  // of the daemon): their pages go back rather than idle until the next build.
  qev::returnFreedMemory();
  markReady();
  std::lock_guard<std::mutex> g(shared.loop.mutex());
  if (pushIfRequested(sendInventoryToRMC)) sendInventoryToRMC = false;
}

int SASResourceManager::getInventory() {
  for (IqevStorageControllerFactory* factory : factories()) {
    std::vector<IqevStorageController*> controllers;
    int rc = factory->discoverControllers(controllers);
    if (rc < 0) {
      QEV_LOG_DEBUG(kTag, "discoverControllers() completed with %d.", rc);
      // Whatever the factory put into the list before it failed still carries our references.
      releaseAll(controllers);
      continue;
    }
    for (IqevStorageController* c : controllers) {
      const bool statistics = qevConfig::getInstance()->isRMStatisticsLoggingEnabled();
      timespec start{};
      if (statistics) start = qev::clock().realtime();
      qevStorageControllerInfo info;
      std::vector<qevDiskInfo> drives;
      std::vector<qevLogicalDiskInfo> volumes;
      std::vector<qevStorageEnclosureInfo> enclosures;
      if (c->discoverInventory(info) < 0) continue;
      ControllerInfoList.push_back(info);
      if (c->discoverPhysicalDiskInventory(drives) < 0) continue;
      DiskInfoList.insert(DiskInfoList.end(), std::make_move_iterator(drives.begin()),
                          std::make_move_iterator(drives.end()));
      if (c->discoverLogicalDiskInventory(volumes) < 0) continue;
      LogicalDiskInfoList.insert(LogicalDiskInfoList.end(),
                                 std::make_move_iterator(volumes.begin()),
                                 std::make_move_iterator(volumes.end()));
      if (c->discoverStorageEnclosureInventory(enclosures) < 0) continue;
      StorageEnclosureInfoList.insert(StorageEnclosureInfoList.end(),
                                      std::make_move_iterator(enclosures.begin()),
                                      std::make_move_iterator(enclosures.end()));
      c->enableEvents();
      if (statistics) {
        timespec end = qev::clock().realtime();
        timespec elapsed{};
        qevUtils::diffTimespec(end, start, elapsed);
        QEV_LOG_INFO(kTag,
                     "Time taken to gather complete inventory from [%s, SN %s] @ [%s]: [%ld.%.2ld] "
                     "seconds",
                     info.getModel().c_str(), info.getSerialNumber().c_str(),
                     info.getDescription().c_str(), static_cast<long>(elapsed.tv_sec),
                     static_cast<long>(elapsed.tv_nsec / 10000000));
      }
    }
    releaseAll(controllers);
  }
  collateAndFinalizeStorageEnclosures();
  return 0;
}

void SASResourceManager::pollDevices() {
  QEV_LOG_DEBUG(kTag, "Polling devices.");
  for (IqevStorageControllerFactory* factory : factories()) {
    factory->poll();
    std::vector<IqevStorageController*> controllers;
    factory->getControllers(STORAGE_FAMILY_ALL, controllers);
    for (IqevStorageController* c : controllers) c->poll();
    lastPollTime.store(static_cast<int64_t>(qev::clock().now()));
    releaseAll(controllers);
  }
}

void SASResourceManager::processResourceManagerStop() {
  QEV_LOG_DEBUG(kTag, "Resource manager stop in progress.");
  for (IqevStorageControllerFactory* factory : factories()) factory->shutdownFactory();
  confirmLoopEnded();
}

void SASResourceManager::stopResourceManagerJob() {
  QEV_LOG_DEBUG(kTag, "Resource manager stop called.");
  requestLoopStop();
  QEV_LOG_DEBUG(kTag, "Signalled for stop.");
  waitForLoopEnd();
  QEV_LOG_DEBUG(kTag, "Resource manager stopped.");
}

bool SASResourceManager::isRunning() {
  std::lock_guard<std::mutex> g(shared.mlock);
  for (IqevStorageControllerFactory* factory : factories()) {
    std::vector<IqevStorageController*> controllers;
    factory->getControllers(STORAGE_FAMILY_ALL, controllers);
    for (IqevStorageController* c : controllers) {
      if (!c->isEventsEnabled()) {
        QEV_LOG_INFO(kTag, "%s",
                     "LSI Events are disabled.Hence Storage Controllers is"
                     "                                       "
                     "partially functional.");
        releaseAll(controllers);
        return false;
      }
    }
    releaseAll(controllers);
  }
  return true;
}

int SASResourceManager::getInventoryJsonObject(std::vector<Json::Value>& out) {
  (void)out;
  return 0;
}

bool SASResourceManager::stopRequested() {
  return shared.loop.stopRequested();
}

void SASResourceManager::invalidateInventoryCache() {
  QEV_LOG_DEBUG(kTag, "Invalidating inventory cache.");
  {
    std::lock_guard<std::mutex> g(shared.loop.mutex());
    shared.refreshCache.store(true);
    shared.loop.cond().notify_all();
  }
  QEV_LOG_DEBUG(kTag, "Inventory cache invalidated.");
}

void SASResourceManager::sendInventorytToRMCOnCacheBuild() {
  QEV_LOG_DEBUG(kTag, "Signalling for inventory push to RMC on cache build.");
  {
    std::lock_guard<std::mutex> g(shared.loop.mutex());
    sendInventoryToRMC = true;
  }
  QEV_LOG_DEBUG(kTag, "Signalled inventory push.");
}

bool SASResourceManager::isControllerModelSupported(uint32_t chipsetID, uint32_t boardID) {
  return qevFactoryModelSupported(chipsetID, boardID);
}

void SASResourceManager::raiseEvent(int eventID, const std::string& physicalLocation,
                                    bool isServiceEvent, qevInventoryBase& record) {
  generateEvent(eventID, physicalLocation, isServiceEvent, record);
}

void SASResourceManager::raiseEvent(int eventID, bool isServiceEvent, qevInventoryBase& record) {
  generateEvent(eventID, isServiceEvent, record);
}

void SASResourceManager::requestRebuild() {
  invalidateInventoryCache();
}

void SASResourceManager::requestPush() {
  sendInventorytToRMCOnCacheBuild();
}

bool SASResourceManager::stopping() const {
  return stopRequested();
}

void qev::testing::resetSASResourceManager(SASResourceManager* rm) {
  {
    std::lock_guard<std::mutex> g(SASResourceManager::shared.loop.mutex());
    SASResourceManager::sendInventoryToRMC = false;
  }
  SASResourceManager::shared.reset();
  SASResourceManager::lastPollTime.store(0);
  if (rm != nullptr) {
    rm->resetInstance();
    std::lock_guard<std::mutex> g(SASResourceManager::shared.mlock);
    rm->ControllerInfoList.clear();
    rm->DiskInfoList.clear();
    rm->LogicalDiskInfoList.clear();
    rm->StorageEnclosureInfoList.clear();
    rm->ControllerInventory.clear();
    rm->DiskInventory.clear();
    rm->LogicalDiskInventory.clear();
    rm->StorageEnclosureInventory.clear();
    std::lock_guard<std::mutex> p(SASResourceManager::shared.prevInventoryLock);
    rm->PrevControllerInventory.clear();
    rm->PrevDiskInventory.clear();
    rm->PrevLogicalDiskInventory.clear();
    rm->PrevStorageEnclosureInventory.clear();
  }
}
