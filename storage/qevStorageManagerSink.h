// IqevStorageManagerSink: what storage controllers, factories and the RAID library binding ask of
// the storage manager that drives them, without knowing the manager itself.
//
//   raiseEvent        a storage event built from a record: with a physical location (drive and
//                     controller events), or without one (volume events); returns after the
//                     delivery attempt
//   requestRebuild    a cache build at once
//   requestPush       an inventory push after the next build that completes (the running one
//                     when asked from inside a build)
//   stopping          true once the manager's stop has been requested: work that may wait long in
//                     a vendor library sends no further call
//
// The storage manager (storage/SASResourceManager.h) implements it and hands itself to every
// registered factory before it uses the factory; a factory hands it on to every controller it
// lists, and the RAID factory its stop token to the RAID library binding. An object that was
// never handed a manager answers to detachedStorageManager(): it raises nothing, asks for nothing
// and never stops.
//
// qevStorageStopToken: the part of a sink that a piece only asking "stopping?" keeps (the RAID
// library binding); a plain value that may be copied into an atomic. A default token never stops.
//
// Thread-safety: every operation of an implementation may be called from any thread (the storage
// manager's, a vendor library's callback thread) while the caller holds controller or factory
// mutexes; implementations take no lock that is ordered before those. The sink outlives every
// object it was handed to (the manager is process-wide; a test's fake is unbound before it goes).
#ifndef QEV_STORAGE_QEVSTORAGEMANAGERSINK_H
#define QEV_STORAGE_QEVSTORAGEMANAGERSINK_H

#include <string>

#include "storage/qevInventoryRecords.h"

class IqevStorageManagerSink {
 public:
  virtual void raiseEvent(int eventID, const std::string& physicalLocation, bool isServiceEvent,
                          qevInventoryBase& record) = 0;
  virtual void raiseEvent(int eventID, bool isServiceEvent, qevInventoryBase& record) = 0;
  virtual void requestRebuild() = 0;
  virtual void requestPush() = 0;
  virtual bool stopping() const = 0;

 protected:
  IqevStorageManagerSink() = default;
  ~IqevStorageManagerSink() = default;  // never deleted through the interface
};

// The sink of an object that no manager was handed to.
inline IqevStorageManagerSink& detachedStorageManager() {
  class Detached final : public IqevStorageManagerSink {
   public:
    void raiseEvent(int, const std::string&, bool, qevInventoryBase&) override {}
    void raiseEvent(int, bool, qevInventoryBase&) override {}
    void requestRebuild() override {}
    void requestPush() override {}
    bool stopping() const override { return false; }
  };
  static Detached detached;
  return detached;
}

class qevStorageStopToken {
 public:
  qevStorageStopToken() = default;
  explicit qevStorageStopToken(const IqevStorageManagerSink* manager) : manager_(manager) {}
  bool stopRequested() const { return manager_ != nullptr && manager_->stopping(); }

 private:
  const IqevStorageManagerSink* manager_ = nullptr;
};

#endif  // QEV_STORAGE_QEVSTORAGEMANAGERSINK_H
