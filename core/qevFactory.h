// qevFactory: maps a resource id (a MODULE_NAME number) to its resource manager.
//
//   0 FibreChannelDevices -> FCResourceManager
//   1 HostOSInfo          -> HostResourceManager
//   2 StorageControllers  -> SASResourceManager
//   3 EthernetDevices     -> NICResourceManager
//   any other id          -> nullptr
//
// The managers are bound while libqev loads (their getInstance is called from the factory's
// load-time initialisation), so they exist before any thread starts. A manager whose subsystem is
// not part of this build answers nullptr as well. createInstance never creates anything; callers
// may make a qevFactory with new right before they need a manager and delete it right after.
//
// Thread-safety: createInstance only reads pointers written at load time; no lock.
#ifndef QEV_CORE_QEVFACTORY_H
#define QEV_CORE_QEVFACTORY_H

#include "core/qevResourceManager.h"

class qevFactory {
 public:
  qevResourceManager* createInstance(int id);
};

namespace qev {
namespace testing {
// Replaces the manager bound to resource id 0..3 (nullptr unbinds it) and returns the previous
// binding; ids outside 0..3 are ignored and answer nullptr. For unit tests only: call it before
// the threads under test start and after they have been joined.
qevResourceManager* bindResourceManager(int id, qevResourceManager* rm);
}  // namespace testing
}  // namespace qev

#endif  // QEV_CORE_QEVFACTORY_H
