// qevResourceManager: the interface every resource manager implements.
//
// A resource manager is a process-wide object that builds and caches one kind of hardware's
// inventory as JSON, refreshes it on its own timer, raises that kind's events and answers the
// inventory aggregator. The service core reaches a manager only through this interface
// (qevFactory::createInstance maps a resource id to it).
//
// Contract the callers rely on:
//  - init(): the whole body of the manager's thread; called once by the job manager on the thread
//    it created for the manager's id; runs startInventory() and returns only after
//    stopResourceManagerJob() has been called.
//  - startInventory(): the refresh loop; builds the cache at once, then again whenever the
//    manager's own interval has passed (timed waits on its own condition variable); returns when
//    its stop flag is set. Called by the manager itself only.
//  - cacheBuild(): rebuilds the cache, keeping the last complete copy for readers while it runs.
//    At its end the manager counts as ready; if it was asked isInventoryReady(8) while not ready
//    (or, storage only, the build found a change) it calls
//    qevJsonAggregator::getInstance()->sendInventory(true) once and clears that request.
//  - stopResourceManagerJob(): sets the stop flag under the manager's mutex and signals its
//    condition variable; the storage manager also waits until its loop has ended.
//  - getInventoryJsonObject(out): replaces out with the cached elements; 0 current copy, 1 previous
//    copy (a build was in progress or the cache lock was held).
//  - getInventoryJsonObject2(type, out): the same for inventory type 1 controllers, 2 drives,
//    3 volumes, 4 enclosures; the default returns 0 and leaves out untouched.
//  - getTelemetryJsonObject / getFileServiceJsonObject: defaults only (0, nothing written).
//  - isRunning(): true when the manager is operational (cache built and not empty, plus the
//    implementation's own cases); may re-check a few times before it answers false.
//  - isInventoryReady(iteration): true once the first cache build has completed; iteration is the
//    aggregator's readiness iteration 0..8; asked with 8 while not ready, the manager requests one
//    push after its next completed build.
//
// Thread-safety: each implementation guards its own caches and loop (the shared life of
// qevResourceManagerBase does so for them); the interface adds no lock.
// Operations are called from the manager's thread, the aggregator thread, the request-server
// thread and the main thread at the same time.
//
// Managers are process-lifetime singletons and are never deleted through this interface, so the
// destructor is protected and not virtual.
#ifndef QEV_CORE_QEVRESOURCEMANAGER_H
#define QEV_CORE_QEVRESOURCEMANAGER_H

#include <json/json.h>

#include <vector>

class qevResourceManager {
 public:
  virtual void cacheBuild() = 0;
  virtual void stopResourceManagerJob() = 0;
  virtual void init() = 0;
  virtual void startInventory() = 0;
  virtual int getInventoryJsonObject(std::vector<Json::Value>& out) = 0;
  virtual int getInventoryJsonObject2(int type, std::vector<Json::Value>& out) {
    (void)type;
    (void)out;
    return 0;
  }
  // Exported; no caller.
  virtual int getTelemetryJsonObject(Json::Value& out) {
    (void)out;
    return 0;
  }
  // Exported; no caller.
  virtual int getFileServiceJsonObject(std::vector<Json::Value>& out) {
    (void)out;
    return 0;
  }
  virtual bool isRunning() = 0;
  virtual bool isInventoryReady(int iteration) = 0;

 protected:
  qevResourceManager() = default;
  ~qevResourceManager() = default;
  qevResourceManager(const qevResourceManager&) = default;
  qevResourceManager& operator=(const qevResourceManager&) = default;
};

#endif  // QEV_CORE_QEVRESOURCEMANAGER_H
