// qevFactory: maps a resource id (a MODULE_NAME number) to its resource manager.
//
//   0 FibreChannelDevices -> FCResourceManager
//   1 HostOSInfo          -> HostResourceManager
//   2 StorageControllers  -> SASResourceManager
//   3 EthernetDevices     -> NICResourceManager
//   any other id          -> nullptr
//
// Each subsystem registers its manager for its resource id with qevRegisterResourceManager from a
// load-time initialiser in its own folder (core/host/, storage/, adapters/), so the managers exist
// before any thread starts and core depends on none of them. An id nobody registered answers
// nullptr. createInstance never creates anything; callers
// may make a qevFactory with new right before they need a manager and delete it right after.
//
// Thread-safety: createInstance reads an atomic table written at load time; no lock.
#ifndef QEV_CORE_QEVFACTORY_H
#define QEV_CORE_QEVFACTORY_H

#include "core/qevResourceManager.h"

class qevFactory {
 public:
  qevResourceManager* createInstance(int id);
};

// Binds rm to resource id 0..3 (a MODULE_NAME number); false for any other id. Called once per
// manager while libqev loads; the manager lives for the whole process.
bool qevRegisterResourceManager(int id, qevResourceManager* rm);

namespace qev {
namespace testing {
// Replaces the manager bound to resource id 0..3 (nullptr unbinds it) and returns the previous
// binding; ids outside 0..3 are ignored and answer nullptr. For unit tests only: call it before
// the threads under test start and after they have been joined.
qevResourceManager* bindResourceManager(int id, qevResourceManager* rm);
}  // namespace testing
}  // namespace qev

#endif  // QEV_CORE_QEVFACTORY_H
