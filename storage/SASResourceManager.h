// SASResourceManager: the resource manager for resource id 2 ("StorageControllers").
//
// Its thread (init, on the job manager's id-2 thread) runs the loop startInventory: a cache build
// at once, then whenever the refresh interval R ("CacheRefreshInSeconds" for
// "StorageControllers") has passed since the end of the last build or invalidateInventoryCache
// asked for one; it wakes every gcd(R, 10) seconds and polls every registered factory and
// controller when more than 9 seconds have passed since the last poll (a build due at the same
// wake-up runs first). The factories are those of
// qevRegistryManager<IqevStorageControllerFactory*>; with none registered every list stays empty.
//
// A cache build asks each factory for its controllers and each controller for its record, drives,
// volumes and enclosures (stopping for that controller at the first negative answer; events are
// enabled only after all four succeeded), collates the enclosures and rebuilds four JSON lists:
//   type 1 (and 0) "StorageControllers", 2 "Drives", 3 "Volumes", 4 "StorageEnclosures"
// served by getInventoryJsonObject2: result 0 with a copy of the current list, or 1 with the copy
// of the build before while a build runs (a reader never waits for a build). The record lists
// live only inside a build: it frees them once the JSON lists are made.
// getInventoryJsonObject returns 0 and gives nothing.
//
// After a build: the manager is ready (isInventoryReady) and, when isInventoryReady(8) found it
// not ready or sendInventorytToRMCOnCacheBuild asked for it, it requests one inventory push.
//
// Class-level operations (no instance needed): generateEvent (storage events, handed to
// qevEventHandler::generateEvent; they return after the delivery attempt and take no lock of the
// manager), invalidateInventoryCache (build at once), sendInventorytToRMCOnCacheBuild (push after
// the next build that completes, the running one when called from inside a build), stopRequested,
// isControllerModelSupported. generateTestEvent raises the storage test events (owner 5 of the
// request server).
//
// Controllers, factories and the RAID library binding reach the manager through
// IqevStorageManagerSink (storage/qevStorageManagerSink.h), which the manager implements with the
// class-level operations above: raiseEvent is generateEvent, requestRebuild
// invalidateInventoryCache, requestPush sendInventorytToRMCOnCacheBuild and stopping
// stopRequested. Before it uses a registered factory (build, poll, stop, running check) it hands
// the factory the process-wide instance (bindManager; a no-op once bound).
//
// Locks (class-level, shared by every instance; the shared state of qevResourceManagerBase):
//   the cache lock    shared.mlock: held for a whole cache build; guards the record lists and the
//                     current JSON lists; isRunning holds it while it walks the controllers
//   previous copies   shared.prevInventoryLock: guards the previous JSON lists; taken alone or
//                     inside the cache lock
//   the loop          the loop's mutex and condition variable with its stop flag; guards
//                     refreshCache and sendInventoryToRMC; never held while building, polling or
//                     stopping
//   the loop's end    the stop handshake: the loop confirms its stop processing has ended
// Lock order: the cache lock, then a factory's mutex, then a controller's mutex, then the loop's
// mutex, then the aggregator's mutex. (The RAID library's own cache lock is separate from
// the cache lock and ordered after it.)
//
// Threads: the id-2 thread (loop, builds, polls, stop processing); the aggregator thread
// (isInventoryReady, getInventoryJsonObject2); the main thread (stopResourceManagerJob, which
// returns after the loop has shut the factories down); the request-server thread (isRunning,
// test events); a vendor library's callback thread (events, invalidate, push request).
//
// One process-wide instance (getInstance), registered for resource id 2 while libqev loads.
// Other instances share the class-level state but never touch it: construction and destruction
// touch only the instance's own lists.
#ifndef QEV_STORAGE_SASRESOURCEMANAGER_H
#define QEV_STORAGE_SASRESOURCEMANAGER_H

#include <json/json.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/qevResourceManagerBase.h"
#include "storage/qevInventoryRecords.h"
#include "storage/qevStorageControllerFactory.h"
#include "storage/qevStorageManagerSink.h"

class SASResourceManager;

namespace qev {
namespace testing {
// For unit tests only, with no storage thread running: puts the class-wide state back to its value
// at load and empties rm's lists (rm may be getInstance()).
void resetSASResourceManager(SASResourceManager* rm);
}  // namespace testing
}  // namespace qev

// Readiness, the push request, the build bracket and the loop control come from
// qevResourceManagerBase; the four typed lists and their readers are the manager's own.
class SASResourceManager : public qevResourceManagerBase, public IqevStorageManagerSink {
 public:
  // The process-wide instance (a function-local static, created on the first call).
  static SASResourceManager* getInstance();

  SASResourceManager();
  ~SASResourceManager() = default;

  void cacheBuild() override;
  void stopResourceManagerJob() override;
  void init() override;
  // Returns when the manager stops.
  void startInventory() override;
  // 0; out untouched (the storage lists are served by type).
  int getInventoryJsonObject(std::vector<Json::Value>& out) override;
  int getInventoryJsonObject2(int type, std::vector<Json::Value>& out) override;
  // Waits for a running build; false when some controller's events are not enabled.
  bool isRunning() override;

  void pollDevices();
  void processResourceManagerStop();
  // Collects every factory's controllers into the record lists; always 0.
  int getInventory();

  // The inventory document's lists (called inside a build, under the cache lock).
  void createJsonStringUsingJsonCpp();
  void backupInventory() override;
  void fetchPrevInventoryOfType(int type, std::vector<Json::Value>& out);
  void collateAndFinalizeStorageEnclosures();
  // Empties the four record lists and frees their storage (after the JSON lists are made).
  void releaseRecordLists();
  // The matching element of collated, or null. The pointer is valid until collated changes.
  qevStorageEnclosureInfo* findMatchingStorageEnclosure(
      std::vector<qevStorageEnclosureInfo>& collated, qevStorageEnclosureInfo& candidate);

  // Class-level operations.
  // True once the manager's stop has been requested (any thread, no lock). Work on the storage
  // thread that may wait long in a vendor library asks it and sends no further call, so that the
  // stop waits for the call in flight at most (the RAID library's cache rebuilds do).
  static bool stopRequested();
  static void invalidateInventoryCache();
  static void sendInventorytToRMCOnCacheBuild();
  static bool isControllerModelSupported(uint32_t chipsetID, uint32_t boardID);
  // A storage event with a physical location (module "SASHBA", part number "NotAvailable",
  // variable data record.getVariableData(), source "QEV").
  static void generateEvent(int eventID, std::string physicalLocation, bool isServiceEvent,
                            qevInventoryBase& record);
  // The same without location and part number (volume events).
  static void generateEvent(int eventID, bool isServiceEvent, qevInventoryBase& record);
  // Raises the storage test event id (397, 398, 538-540, 681, 683, 1179-1183) with a sample
  // record and source "QEV-CLI"; any other id raises nothing.
  static void generateTestEvent(int eventID, std::string physicalLocation, bool isServiceEvent);

  // IqevStorageManagerSink: the class-level operations above (any instance answers alike).
  void raiseEvent(int eventID, const std::string& physicalLocation, bool isServiceEvent,
                  qevInventoryBase& record) override;
  void raiseEvent(int eventID, bool isServiceEvent, qevInventoryBase& record) override;
  void requestRebuild() override;
  void requestPush() override;
  bool stopping() const override;

 private:
  std::vector<qevStorageControllerInfo> ControllerInfoList;
  std::vector<qevDiskInfo> DiskInfoList;
  std::vector<qevLogicalDiskInfo> LogicalDiskInfoList;
  std::vector<qevStorageEnclosureInfo> StorageEnclosureInfoList;

  std::vector<Json::Value> ControllerInventory;
  std::vector<Json::Value> PrevControllerInventory;
  std::vector<Json::Value> DiskInventory;
  std::vector<Json::Value> PrevDiskInventory;
  std::vector<Json::Value> LogicalDiskInventory;
  std::vector<Json::Value> PrevLogicalDiskInventory;
  std::vector<Json::Value> StorageEnclosureInventory;
  std::vector<Json::Value> PrevStorageEnclosureInventory;

  static Shared shared;
  // Guarded by the loop's mutex.
  static bool sendInventoryToRMC;
  static std::atomic<int64_t> lastPollTime;

  friend void qev::testing::resetSASResourceManager(SASResourceManager* rm);
};

#endif  // QEV_STORAGE_SASRESOURCEMANAGER_H
