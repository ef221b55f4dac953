/*
 * Keeps one manager pointer per row of the managed resources table and finds it again by resource
 * id. Registration checks the id, the manager and the handler against the row, then claims the row
 * atomically, and only then registers the handler. A refusal is stored as text instead of being
 * logged, so that it can be reported once the daemon is starting its managers.
 */
#include "core/qevFactory.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {

namespace res = qev::resources;

// The managers, indexed by row of the table of managed resources. Bound while libqev loads (each
// subsystem's own registration), before any thread exists; a function-local table, so that
// registration works whatever order the library's files are initialised in.
std::atomic<qevResourceManager*>* managers() {
  static std::atomic<qevResourceManager*> table[res::kManagedCount] = {};
  return table;
}

// Function-local, like the manager table, because a registration may fail while other files are
// still being initialised.
std::mutex& failuresLock() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& failures() {
  static std::vector<std::string> list;
  return list;
}

// Returns false so that a check can record its reason and refuse in one statement.
bool fail(int id, const char* why) {
  std::lock_guard<std::mutex> g(failuresLock());
  failures().push_back("resource id " + std::to_string(id) + ": " + why);
  return false;
}

bool registerManager(int id, qevResourceManager* rm, qevTestEventHandler testEvents) {
  const int row = res::indexOf(id);
  if (row < 0) return fail(id, "no row in the table of managed resources");
  if (rm == nullptr) return fail(id, "no manager");
  const bool ownsTestEvents = res::kManagedResources[row].testEvents.count != 0;
  if (ownsTestEvents && !testEvents) return fail(id, "its test events have no handler");
  if (!ownsTestEvents && testEvents)
    return fail(id, "a test-event handler, but its row owns no test events");
  // The exchange succeeds only on an empty row; otherwise expected receives the present binding.
  // Registering the same manager again is therefore accepted, and a different one is refused
  // without replacing the first.
  qevResourceManager* expected = nullptr;
  if (!managers()[row].compare_exchange_strong(expected, rm, std::memory_order_acq_rel) &&
      expected != rm) {
    return fail(id, "bound to another manager already");
  }
  if (testEvents)
    qevRegisterTestEventHandler(res::kManagedResources[row].testEventOwner, std::move(testEvents));
  return true;
}

}  // namespace

qevResourceManager* qevFactory::createInstance(int id) {
  const int row = res::indexOf(id);
  if (row < 0) return nullptr;
  return managers()[row].load(std::memory_order_acquire);
}

qevManagerRegistration::qevManagerRegistration(int id, qevResourceManager* rm,
                                               qevTestEventHandler testEvents)
    : bound_(registerManager(id, rm, std::move(testEvents))) {}

std::vector<std::string> qev::resources::registrationFailures() {
  std::lock_guard<std::mutex> g(failuresLock());
  return failures();
}

// Swaps only the manager pointer; the row's test-event handler stays as registered.
qevResourceManager* qev::testing::bindResourceManager(int id, qevResourceManager* rm) {
  const int row = res::indexOf(id);
  if (row < 0) return nullptr;
  return managers()[row].exchange(rm, std::memory_order_acq_rel);
}
