// qevFactory: maps a resource id (a MODULE_NAME number) to its resource manager, and binds the
// managers to the rows of the table of managed resources (core/qevManagedResources.h).
//
// Each subsystem registers its manager from a load-time qevManagerRegistration in its own folder
// (core/host/, storage/, adapters/), so the managers exist before any thread starts and the
// service core depends on none of them:
//
//   namespace {
//   const qevManagerRegistration kRegistration(MODULE_ETHERNET_DEVICES,
//                                              NICResourceManager::getInstance(), handler);
//   }
//
// The registration binds the manager to the row of its id and, for a row that owns test events,
// the handler to the row's test-event owner (qevRegisterTestEventHandler, core/qevServer.h). It
// fails, binding nothing, when the id has no row, the manager is null, the row is bound to
// another manager already, or the handler is missing for a row that owns test events (or given
// for one that owns none); each failure is kept (registrationFailures) and logged by the job
// manager when it starts the managers.
//
// createInstance answers the manager bound to the id's row, nullptr for an id without a row or a
// row nobody bound. It never creates anything; callers may make a qevFactory with new right
// before they need a manager and delete it right after.
//
// Thread-safety: createInstance reads an atomic table written at load time; no lock.
// Registrations run while libqev loads (or in a test before its threads start).
#ifndef QEV_CORE_QEVFACTORY_H
#define QEV_CORE_QEVFACTORY_H

#include <string>
#include <vector>

#include "core/qevManagedResources.h"
#include "core/qevResourceManager.h"
#include "core/qevServer.h"

class qevFactory {
 public:
  qevResourceManager* createInstance(int id);
};

// One manager's registration for its row; made once per manager while libqev loads. The manager
// lives for the whole process.
class qevManagerRegistration {
 public:
  qevManagerRegistration(int id, qevResourceManager* rm, qevTestEventHandler testEvents = {});
  bool bound() const { return bound_; }

 private:
  bool bound_;
};

namespace qev {
namespace resources {
// The registrations that failed, one text each ("resource id <id>: <why>"), in the order made.
std::vector<std::string> registrationFailures();
}  // namespace resources

namespace testing {
// Replaces the manager bound to the row of resource id (nullptr unbinds it) and returns the
// previous binding; ids without a row are ignored and answer nullptr. For unit tests only: call
// it before the threads under test start and after they have been joined.
qevResourceManager* bindResourceManager(int id, qevResourceManager* rm);
}  // namespace testing
}  // namespace qev

#endif  // QEV_CORE_QEVFACTORY_H
