// The shared life of the resource managers: readers, readiness and push, running check, build
// bracket and loop control.
#include "core/qevResourceManagerBase.h"

#include <chrono>

#include "core/qevJsonAggregator.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"

namespace {
// Earlier iterations only report readiness; this one also leaves a push request behind.
constexpr int kPushIteration = 8;
}  // namespace

void qevResourceManagerBase::Shared::reset() {
  buildInProgress.store(false);
  lastRefreshTime.store(0);
  refreshCache.store(true);
  loop.reset();
  loopEnded.reset();
}

// The lock is taken in the initializer list, so the flag goes up only once any earlier build has
// let go of the lock.
qevResourceManagerBase::Build::Build(Shared& shared) : shared_(shared), lock_(shared.mlock) {
  shared_.buildInProgress.store(true);
}

void qevResourceManagerBase::Build::finish() {
  // Once the lock is gone this does nothing, so the destructor's abandon() after finish() cannot
  // clear the flag of a later build.
  if (!lock_.owns_lock()) return;
  // The flag falls before the unlock; the other way round, it could wipe out the flag just set by
  // the next build.
  shared_.buildInProgress.store(false);
  shared_.lastRefreshTime.store(static_cast<int64_t>(qev::clock().now()));
  lock_.unlock();
}

void qevResourceManagerBase::Build::abandon() {
  if (!lock_.owns_lock()) return;
  // lastRefreshTime stays as it was, so a build that gave up never counts as a recent refresh.
  shared_.buildInProgress.store(false);
  lock_.unlock();
}

int qevResourceManagerBase::getInventoryJsonObject(std::vector<Json::Value>& out) {
  if (!life.buildInProgress.load()) {
    // A build may start right after the flag was read, so the lock is tried as well, without
    // waiting.
    std::unique_lock<std::mutex> lk(life.mlock, std::try_to_lock);
    if (lk.owns_lock()) {
      out = currentCopy;
      return 0;
    }
  }
  QEV_LOG_DEBUG(policy.tag, "Cache build is in progress. Returning previous copy of inventory.");
  std::lock_guard<std::mutex> g(life.prevInventoryLock);
  out = previousCopy;
  return 1;
}

bool qevResourceManagerBase::isRunning() {
  for (int retry = 0; retry < policy.runningTries; ++retry) {
    bool inProgress;
    size_t size;
    {
      // This waits out a running build, but is released before the warning and the sleep so that a
      // build can start between tries.
      std::lock_guard<std::mutex> g(life.mlock);
      inProgress = life.buildInProgress.load();
      size = currentCopy.size();
      if ((!inProgress && size != 0) || runningWithoutEntries()) return true;
    }
    if (policy.runningWarning != nullptr) policy.runningWarning(inProgress ? 1 : 0, size, retry);
    // The last failed try sleeps too: 3 tries of 5 seconds answer false only after 15 seconds of
    // sleep.
    qev::clock().sleepFor(std::chrono::seconds(policy.runningRetrySeconds));
  }
  return false;
}

bool qevResourceManagerBase::isInventoryReady(int iteration) {
  const bool ready = inventoryReady.load();
  QEV_LOG_INFO(policy.tag, "%s %d", policy.readyLine, ready ? 1 : 0);
  if (iteration == kPushIteration && !ready) pushRequested.store(true);
  return ready;
}

void qevResourceManagerBase::stopResourceManagerJob() {
  QEV_LOG_INFO(policy.tag, "Resource manager stop called.");
  requestLoopStop();
  QEV_LOG_INFO(policy.tag, "Signalled for stop.");
}

void qevResourceManagerBase::backupInventory() {
  std::lock_guard<std::mutex> g(life.prevInventoryLock);
  // currentCopy is read without taking the cache lock here, so the caller must already hold it, as
  // a Build does.
  previousCopy = currentCopy;
}

bool qevResourceManagerBase::pushIfRequested(bool alsoWhen) {
  if (!pushRequested.load() && !alsoWhen) return false;
  QEV_LOG_DEBUG(policy.tag, "%s", policy.pushLine);
  qevJsonAggregator::getInstance()->sendInventory(true);
  pushRequested.store(false);
  return true;
}

bool qevResourceManagerBase::builtWithin(int64_t seconds) const {
  const int64_t last = life.lastRefreshTime.load();
  // Zero means no completed build. With last 1000 and seconds 60, the answer is true at 1059 and
  // false at 1060.
  return last != 0 && static_cast<int64_t>(qev::clock().now()) - last < seconds;
}

bool qevResourceManagerBase::recentlyRefreshed() {
  if (policy.refreshAttemptLine != nullptr && life.lastRefreshTime.load() != 0)
    QEV_LOG_DEBUG(policy.tag, "%s", policy.refreshAttemptLine);
  if (!builtWithin(policy.recentRefreshSeconds)) return false;
  if (policy.recentRefreshLine != nullptr)
    QEV_LOG_DEBUG(policy.tag, "%s", policy.recentRefreshLine);
  return true;
}

void qevResourceManagerBase::runLoop(const std::function<void(std::unique_lock<std::mutex>&)>& wait,
                                     const std::function<void()>& work) {
  std::unique_lock<std::mutex> lk(life.loop.mutex());
  for (;;) {
    // Checked under the loop mutex, so a stop cannot slip in unnoticed before the wait. Nothing
    // here clears refreshCache: wait or work must, or the loop never pauses.
    if (!life.loop.stopRequestedLocked() && !life.refreshCache.load()) wait(lk);
    lk.unlock();
    if (life.loop.stopRequested()) return;
    // Runs unlocked, so a stop request need not wait for a build; it is noticed on the next round.
    work();
    lk.lock();
  }
}

void qevResourceManagerBase::waitForLoopEnd() {
  std::unique_lock<std::mutex> lk(life.loopEnded.mutex());
  // A confirmation given before this call ends it at once, and a spurious wake-up just waits
  // again.
  while (!life.loopEnded.stopRequestedLocked()) {
    life.loopEnded.cond().wait(lk);
    QEV_LOG_DEBUG(policy.tag, "Wait for resource manager stop completed with %d.", 0);
  }
}

void qevResourceManagerBase::resetInstance() {
  inventoryReady.store(false);
  pushRequested.store(false);
  std::lock_guard<std::mutex> g(life.mlock);
  currentCopy.clear();
  std::lock_guard<std::mutex> p(life.prevInventoryLock);
  previousCopy.clear();
}
