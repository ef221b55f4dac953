// The factory base class: the controller list, hand-out with references, shutdown and deletion.
// The generic discovery and the sysfs change check are in qevGenericFactory.cpp.
#include "storage/qevStorageControllerFactory.h"

#include "foundation/qevLog.h"

namespace {
const char* const kTag = "STOR_FACT";
}  // namespace

qevStorageControllerFactory::~qevStorageControllerFactory() = default;

qevStorageControllerFactory* qevStorageControllerFactory::getInstance() {
  // The language makes this initialisation run once even with concurrent first calls. The object
  // has static storage, so callers must not delete the pointer.
  static qevStorageControllerFactory instance;
  return &instance;
}

void qevStorageControllerFactory::bindManager(IqevStorageManagerSink* manager) {
  // exchange() stores the new pointer and returns the old one in a single step. Binding null to a
  // new factory also returns here, as manager_ starts null.
  if (manager_.exchange(manager) == manager) return;
  std::lock_guard<std::recursive_mutex> g(controllerListLock);
  for (IqevStorageController* c : _controllerList) c->bindManager(manager);
}

IqevStorageManagerSink& qevStorageControllerFactory::manager() const {
  IqevStorageManagerSink* m = manager_.load();
  return m != nullptr ? *m : detachedStorageManager();
}

void qevStorageControllerFactory::getControllers(uint8_t familyMask,
                                                 std::vector<IqevStorageController*>& controllers) {
  controllers.clear();
  std::lock_guard<std::recursive_mutex> g(controllerListLock);
  for (IqevStorageController* c : _controllerList) {
    // Any shared bit is enough: flags 6 with mask 2 gives 2 and is handed out, flags 4 with mask 2
    // gives 0 and is skipped. A controller with flags 0 matches no mask.
    if ((c->getFamilyFlags() & familyMask) == 0) continue;
    // Taken while the lock still protects the list's own reference; later, deleteControllers could
    // already have dropped the last one.
    c->acquire();
    controllers.push_back(c);
  }
}

void qevStorageControllerFactory::shutdownFactory() {
  QEV_LOG_DEBUG(kTag, "Initiating shutdown sequence.");
  std::vector<IqevStorageController*> list;
  {
    std::lock_guard<std::recursive_mutex> g(controllerListLock);
    // The references move with the pointers, so no count changes. The member list is left empty,
    // and a second shutdown finds nothing to do.
    list.swap(_controllerList);
  }
  for (IqevStorageController* c : list) {
    if (c->isRemoved()) {
      c->release();
      continue;
    }
    // Must come before the removal, which may drop the last reference and delete the controller; c
    // is not used after that.
    c->disableEvents();
    c->processDeviceRemoval();  // consumes the list's reference
  }
}

void qevStorageControllerFactory::deleteControllers(uint8_t familyMask) {
  std::lock_guard<std::recursive_mutex> g(controllerListLock);
  for (auto it = _controllerList.begin(); it != _controllerList.end();) {
    IqevStorageController* c = *it;
    if ((c->getFamilyFlags() & familyMask) != 0) {
      // erase() returns the next element, so this branch does not advance the iterator. The entry
      // goes before the release, so the list never holds a pointer to a deleted controller.
      it = _controllerList.erase(it);
      c->release();
    } else {
      ++it;
    }
  }
}

std::vector<std::tuple<uint32_t, uint32_t>>&
qevStorageControllerFactory::getSupportedControllerModels() {
  static std::vector<std::tuple<uint32_t, uint32_t>> none;
  return none;
}

IqevStorageController* qevStorageControllerFactory::FindExistingController(uint32_t chipsetID,
                                                                           uint32_t boardID,
                                                                           char* pciAddress,
                                                                           char* hostPath) {
  for (IqevStorageController* c : _controllerList) {
    if (c->isMatchingController(chipsetID, boardID, pciAddress, hostPath)) return c;
  }
  return nullptr;
}

bool qevFactoryModelSupported(uint32_t chipsetID, uint32_t boardID) {
  for (IqevStorageControllerFactory* factory :
       qevRegistryManager<IqevStorageControllerFactory*>::_registryList()) {
    for (const auto& model : factory->getSupportedControllerModels()) {
      // With a listed (7, 0), a query for (7, 3) succeeds; with only (7, 5) it fails. The wildcard
      // works one way: a query for (7, 0) does not match (7, 5).
      if (std::get<0>(model) == chipsetID &&
          (std::get<1>(model) == 0 || std::get<1>(model) == boardID)) {
        return true;
      }
    }
  }
  return false;
}
