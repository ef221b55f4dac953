#include "core/qevFactory.h"

#if __has_include("core/HostResourceManager.h")
#include "core/HostResourceManager.h"
#define QEV_HAVE_HOST_RM 1
#endif

namespace {

constexpr int kManagedIds = 4;  // resource ids 0..3 have a manager

// The managers, indexed by resource id. Written once while libqev loads, before any thread
// exists (and by the test binding, outside running threads); read without a lock afterwards.
qevResourceManager* gManagers[kManagedIds] = {nullptr, nullptr, nullptr, nullptr};

// Load-time binding: every manager of this build is created here, in the order host, storage,
// Ethernet, Fibre Channel, whether or not the configuration enables it. The storage, Fibre
// Channel and Ethernet managers are bound here by their subsystems when those are built.
struct LoadTimeBinding {
  LoadTimeBinding() {
#ifdef QEV_HAVE_HOST_RM
    gManagers[1] = HostResourceManager::getInstance();
#endif
  }
};
LoadTimeBinding gLoadTimeBinding;

}  // namespace

qevResourceManager* qevFactory::createInstance(int id) {
  if (id < 0 || id >= kManagedIds) return nullptr;
  return gManagers[id];
}

namespace qev {
namespace testing {
qevResourceManager* bindResourceManager(int id, qevResourceManager* rm) {
  if (id < 0 || id >= kManagedIds) return nullptr;
  qevResourceManager* prev = gManagers[id];
  gManagers[id] = rm;
  return prev;
}
}  // namespace testing
}  // namespace qev
