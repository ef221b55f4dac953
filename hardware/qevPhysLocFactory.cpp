/*
 * Chooses the physical-location implementation on first use and gives later callers the same
 * pointer. The slow path maps the platform family to a candidate singleton, has Initialize load
 * its library, and takes the mock if either step fails. The pointer enters the atomic pllInterface
 * only after initialisation, so readers that skip the lock get a ready object.
 */
#include "foundation/qevLog.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevUtils.h"
#include "hardware/qevMockPhysLocInterface.h"
#include "hardware/qevPhysLocInterface.h"
#include "hardware/qevPlatformPhysLoc.h"

namespace {
const char kTag[] = "PL_FACT";
}

std::mutex qevPhysLocFactory::factoryLock;
std::atomic<qevPhysLocInterface*> qevPhysLocFactory::pllInterface{nullptr};

qevPhysLocInterface* qevPhysLocFactory::getPhysLocInterface() {
  qevPhysLocInterface* chosen = pllInterface.load();
  if (chosen != nullptr) return chosen;
  std::lock_guard<std::mutex> guard(factoryLock);
  // Second look under the lock: a thread that waited finds the choice already made and must not
  // initialise again.
  chosen = pllInterface.load();
  if (chosen != nullptr) return chosen;

  std::string family = qevUtils::getPlatformFamily();
  qevPhysLocInterface* candidate = nullptr;
  if (family == qev::family::kFirst) {
    candidate = __qevZVPhysLocInterface__getInstance();
  } else if (family == qev::family::kSecond || family == qev::family::kThird) {
    candidate = __qevRQMWPhysLocInterface__getInstance();
  } else {
    QEV_LOG_WARNING(kTag,
                    "Unable to determine platform type [%s]. Physical location will be reported by "
                    "QEV as FFFFFFFFFFFFFFFF for all FRUs.",
                    family.c_str());
  }
  if (candidate != nullptr) {
    if (candidate->Initialize()) {
      chosen = candidate;
    } else {
      // The candidate stays allocated; nothing uses it.
      QEV_LOG_WARNING(
          kTag, "Physical location will be reported by QEV as FFFFFFFFFFFFFFFF for all FRUs.");
    }
  }
  if (chosen == nullptr) chosen = __qevMockPhysLocInterface__getInstance();
  // The fallback is stored too, so a failed load is not retried by later calls.
  pllInterface.store(chosen);
  return chosen;
}

void qev::testing::resetPhysLocFactory() {
  std::lock_guard<std::mutex> guard(qevPhysLocFactory::factoryLock);
  auto* chosen =
      dynamic_cast<qevGeoIDPhysLocInterface*>(qevPhysLocFactory::pllInterface.exchange(nullptr));
  if (chosen == nullptr) return;
  // forgetLibrary takes no lock itself; factoryLock before lock_ is also the order
  // getPhysLocInterface uses.
  std::lock_guard<std::mutex> g(chosen->lock_);
  chosen->forgetLibrary();
}
