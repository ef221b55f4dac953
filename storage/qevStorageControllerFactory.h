// qevStorageControllerFactory: controller factories and the self-registration registries.
//
// IqevStorageControllerFactory: the factory interface (no virtual destructor: factories are
// process-lifetime objects and never deleted through it). qevStorageControllerFactory: the base
// class, which owns the list of controllers a factory found.
//
// Ownership and references (see qevRemoveLock): _controllerList holds one reference on every
// controller in it. getControllers and discoverControllers hand out every returned controller with
// one extra reference for the caller, who releases it when done. getControllers empties the
// caller's list without releasing what was in it: callers release their previous references
// first. shutdownFactory takes every controller out of the list and, outside the lock, runs
// disableEvents and processDeviceRemoval on each live one (removal consumes the list's
// reference) and releases each one already marked removed. deleteControllers erases and releases.
// The destructor frees the list storage and releases nothing.
//
// The manager: the storage manager hands itself to every registered factory before it uses it
// (bindManager, storage/qevStorageManagerSink.h); the factory hands it to every controller it
// lists, at once to those already listed, and asks it for its own push and rebuild requests. A
// factory never handed one asks detachedStorageManager().
//
// Locking: controllerListLock (recursive) guards _controllerList. An operation holding it that
// calls controller operations takes it before the controller's mutex; shutdownFactory drops it
// before it disables and removes the controllers. All factory operations run on the storage
// manager's thread.
//
// qevRegistryManager<T>: a registration object; its constructor removes every entry equal to the
// new one from _registryList() and appends the new one, so a re-registration moves to the end.
// Registration objects are static objects of the registering source file, constructed while
// libqev loads, before any thread exists; the lists are never changed afterwards and are read
// without a lock. There is no removal: tests that register run in processes of their own.
//   qevRegistryManager<IqevStorageControllerFactory*>           factories, compared by pointer
//   qevRegistryManager<_QEV_STORAGE_CONTROLLER_CLASS_METADATA>  controller classes, by name
//
// The generic discovery of the base class (discoverControllers) scans the SCSI hosts of
// qev::layout().sysRoot + "/class/scsi_host", groups them into controllers by the PCI function
// nearest to the end of each host's link, offers new devices to the controller classes of the
// class registry and then to qevStorageController::claimDevice, and removes listed controllers
// none of whose hosts it saw (processDeviceRemoval runs there, once, as the controller leaves the
// list). Every claim learns whether it happens in the first generic discovery of the process.
// The base poll compares the lstat times of the "scsi_host" and "scsi_device" class directories
// with the snapshots (zeroed at construction; the first observation notes no change) and asks
// the storage manager for a rebuild on a change. No generic factory registers itself in this
// system: getInstance() exists for a platform that registers it; tests register one in processes
// of their own.
#ifndef QEV_STORAGE_QEVSTORAGECONTROLLERFACTORY_H
#define QEV_STORAGE_QEVSTORAGECONTROLLERFACTORY_H

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "storage/qevStorageController.h"
#include "storage/qevStorageManagerSink.h"

class IqevStorageControllerFactory {
 public:
  // Fills controllers with the factory's controllers, one reference each for the caller; 0, or
  // negative on failure (the caller then releases whatever the list holds).
  virtual int discoverControllers(std::vector<IqevStorageController*>& controllers) = 0;
  // Empties controllers, then appends every listed controller whose family flags share a bit with
  // familyMask, one reference each for the caller.
  virtual void getControllers(uint8_t familyMask,
                              std::vector<IqevStorageController*>& controllers) = 0;
  virtual void shutdownFactory() = 0;
  virtual void poll() = 0;
  virtual void deleteControllers(uint8_t familyMask) = 0;
  // (chipset id, board id) pairs the factory handles; board 0 stands for any board.
  virtual std::vector<std::tuple<uint32_t, uint32_t>>& getSupportedControllerModels() = 0;
  // The storage manager the factory and its controllers report to from now on (null: none). A
  // call with the manager already bound does nothing.
  virtual void bindManager(IqevStorageManagerSink* manager) = 0;

 protected:
  IqevStorageControllerFactory() = default;
  ~IqevStorageControllerFactory() = default;
};

class qevStorageControllerFactory : public IqevStorageControllerFactory {
 public:
  qevStorageControllerFactory() = default;
  ~qevStorageControllerFactory();
  qevStorageControllerFactory(const qevStorageControllerFactory&) = delete;
  qevStorageControllerFactory& operator=(const qevStorageControllerFactory&) = delete;

  // The generic factory instance (created on first use). Nothing registers it. Exported; no caller.
  static qevStorageControllerFactory* getInstance();

  int discoverControllers(std::vector<IqevStorageController*>& controllers) override;
  void getControllers(uint8_t familyMask,
                      std::vector<IqevStorageController*>& controllers) override;
  void shutdownFactory() override;
  void poll() override;
  void deleteControllers(uint8_t familyMask) override;
  // The base list: empty.
  std::vector<std::tuple<uint32_t, uint32_t>>& getSupportedControllerModels() override;
  // Binds the manager and hands it to every listed controller (under controllerListLock).
  void bindManager(IqevStorageManagerSink* manager) override;
  // The manager bound last, or detachedStorageManager() when none is.
  IqevStorageManagerSink& manager() const;

  // The first listed controller whose isMatchingController answers true, or null; no lock and no
  // reference (the caller holds controllerListLock).
  IqevStorageController* FindExistingController(uint32_t chipsetID, uint32_t boardID,
                                                char* pciAddress, char* hostPath);

 protected:
  std::vector<IqevStorageController*> _controllerList;
  std::recursive_mutex controllerListLock;
  // lstat of "/sys/class/scsi_host" and "/sys/class/scsi_device" as the last poll saw them.
  struct stat hostSnapshot {};
  struct stat deviceSnapshot {};

 private:
  std::atomic<IqevStorageManagerSink*> manager_{nullptr};
};

// The registry entry of one controller class.
struct _QEV_STORAGE_CONTROLLER_CLASS_METADATA {
  std::string className;
  // True when the class takes the device; *out then holds a new controller with one reference
  // (or null when creating it failed).
  bool (*claimDevice)(uint32_t chipsetID, uint32_t boardID, std::string& pciAddress, bool firstPass,
                      qevStorageController** out) = nullptr;
  // Called once per generic discovery, before the scan.
  void (*refreshVendorInterfaceCache)() = nullptr;
};

inline bool operator==(const _QEV_STORAGE_CONTROLLER_CLASS_METADATA& a,
                       const _QEV_STORAGE_CONTROLLER_CLASS_METADATA& b) {
  return a.className == b.className;
}

template <typename T>
class qevRegistryManager {
 public:
  explicit qevRegistryManager(T entry) {
    std::vector<T>& list = _registryList();
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    list.push_back(entry);
  }

  // The one list of this instantiation, created empty on first use, destroyed at exit.
  static std::vector<T>& _registryList() {
    static std::vector<T> list;
    return list;
  }
};

// True when a registered factory lists the model among its supported ones (board 0 in its list
// stands for any board); reads the registry without a lock (see above).
bool qevFactoryModelSupported(uint32_t chipsetID, uint32_t boardID);

namespace qev {
namespace testing {
// Makes the next generic discovery of this process the first pass again (tests only, with no
// storage thread running).
void resetGenericDiscoveryPass();
}  // namespace testing
}  // namespace qev

#endif  // QEV_STORAGE_QEVSTORAGECONTROLLERFACTORY_H
