#include "core/qevFactory.h"

#include <atomic>

namespace {

constexpr int kManagedIds = 4;  // resource ids 0..3 have a manager

// The managers, indexed by resource id. Registered while libqev loads (each subsystem's own
// load-time initialiser), before any thread exists; a function-local table, so that registration
// works whatever order the library's files are initialised in.
std::atomic<qevResourceManager*>* managers() {
  static std::atomic<qevResourceManager*> table[kManagedIds] = {};
  return table;
}

}  // namespace

qevResourceManager* qevFactory::createInstance(int id) {
  if (id < 0 || id >= kManagedIds) return nullptr;
  return managers()[id].load(std::memory_order_acquire);
}

bool qevRegisterResourceManager(int id, qevResourceManager* rm) {
  if (id < 0 || id >= kManagedIds) return false;
  managers()[id].store(rm, std::memory_order_release);
  return true;
}

namespace qev {
namespace testing {
qevResourceManager* bindResourceManager(int id, qevResourceManager* rm) {
  if (id < 0 || id >= kManagedIds) return nullptr;
  return managers()[id].exchange(rm, std::memory_order_acq_rel);
}
}  // namespace testing
}  // namespace qev
