// qevResourceManagerBase: the life every resource manager shares, written once.
//
// A manager derives from it and keeps what is its own: what a build gathers, its JSON, the timing
// of its loop, its events and its log lines. The base owns:
//  - the current and the previous copy of the manager's inventory elements (per instance), and
//    the readers' rule: getInventoryJsonObject answers the current copy (0) or, while a build runs
//    or the cache lock is taken, the previous copy (1); it never waits for a build;
//  - readiness, and the push that the aggregator's last readiness iteration (8) requests while
//    the manager is not ready, sent once after the next completed build;
//  - the running check: a number of tries, each waiting for the cache lock, with a warning and a
//    sleep after each failed one;
//  - the guard at the start of a loop: a start soon after the last completed build is skipped;
//  - the class-wide state of one manager class (Shared, one static object per class, so a
//    temporary instance such as the request server's sees it but never touches it): the cache
//    lock, the previous-copy lock, the build-in-progress flag, the end time of the last build,
//    the refresh request, the loop control (stop flag, loop mutex and condition variable) and the
//    stop handshake of a manager whose stop waits for its loop.
// Each manager states its own texts, tries and waits in one Policy. No format is data: a line
// with values in it is written with a literal format, by the base or by the manager's own
// function in its Policy, so the compiler checks every format against its arguments.
//
// Lock order: the cache lock, then the previous-copy lock; the loop mutex is never held while a
// build, a poll or a stop runs (the storage manager takes it after the build for the push).
//
// Thread-safety: getInventoryJsonObject, isInventoryReady, isRunning and stopResourceManagerJob
// may be called from any thread at any time; a build (Build) and the loop run on the manager's
// own thread. The copies are guarded by the cache lock (current) and the previous-copy lock.
#ifndef QEV_CORE_QEVRESOURCEMANAGERBASE_H
#define QEV_CORE_QEVRESOURCEMANAGERBASE_H

#include <json/json.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/qevResourceManager.h"
#include "foundation/qevServiceThread.h"

class qevResourceManagerBase : public qevResourceManager {
 public:
  // What every instance of one manager class shares; at load as after reset().
  struct Shared {
    std::mutex mlock;              // the cache lock: held for a whole build
    std::mutex prevInventoryLock;  // guards the previous copies
    std::atomic<bool> buildInProgress{false};
    std::atomic<int64_t> lastRefreshTime{0};  // seconds; 0 before the first completed build
    std::atomic<bool> refreshCache{true};  // a build is due; true at load: the first runs at once
    qev::StopWaiter loop;                  // the loop's stop flag, mutex and condition variable
    qev::StopWaiter loopEnded;             // set by a loop that has finished its stop processing

    // For unit tests only, with no manager thread running.
    void reset();
  };

  // The manager's own texts and numbers, each set by name (a constexpr lambda filling one, as
  // the managers' kPolicy does, keeps it a constant). Texts are written as they are; null means
  // no such line.
  struct Policy {
    const char* tag = nullptr;
    const char* readyLine = nullptr;  // information line of isInventoryReady, then " 1" or " 0"
    const char* pushLine = nullptr;   // debug line before the push request
    // The running check: tries, the seconds slept after a failed one, and its warning, written
    // with the build flag (1 or 0), the entries of the current copy and the try (from 0).
    int runningTries = 0;
    int runningRetrySeconds = 0;
    void (*runningWarning)(int buildInProgress, size_t entries, int retry) = nullptr;
    // The start guard (recentlyRefreshed): a start less than recentRefreshSeconds after the end
    // of the last build writes recentRefreshLine and is skipped; once a build has completed,
    // refreshAttemptLine comes first.
    int64_t recentRefreshSeconds = 0;
    const char* refreshAttemptLine = nullptr;
    const char* recentRefreshLine = nullptr;
  };

  // The current copy (0), or the previous copy (1) while a build runs or the cache lock is taken.
  int getInventoryJsonObject(std::vector<Json::Value>& out) override;
  // True when no build runs and the current copy is not empty (or runningWithoutEntries()), at
  // one of Policy::runningTries tries that each wait for the cache lock.
  bool isRunning() override;
  bool isInventoryReady(int iteration) override;
  // Requests the loop's stop and returns at once.
  void stopResourceManagerJob() override;
  // The previous copy becomes a copy of the current one, under the previous-copy lock.
  virtual void backupInventory();

 protected:
  qevResourceManagerBase(Shared& shared, const Policy& policy) : life(shared), policy(policy) {}
  ~qevResourceManagerBase() = default;
  qevResourceManagerBase(const qevResourceManagerBase&) = delete;
  qevResourceManagerBase& operator=(const qevResourceManagerBase&) = delete;

  // One cache build: holds the cache lock and marks the build in progress from construction to
  // finish() (the end time stamped) or abandon() (a build that gave up; also the destructor's).
  class Build {
   public:
    explicit Build(Shared& shared);
    ~Build() { abandon(); }
    Build(const Build&) = delete;
    Build& operator=(const Build&) = delete;
    void finish();
    void abandon();

   private:
    Shared& shared_;
    std::unique_lock<std::mutex> lock_;
  };

  // The manager counts as ready from now on.
  void markReady() { inventoryReady.store(true); }
  // After a completed build: when a push was requested (or alsoWhen), writes the push line, asks
  // the aggregator for the push and clears the request; true when it did.
  bool pushIfRequested(bool alsoWhen = false);
  // The last build ended less than the given seconds ago.
  bool builtWithin(int64_t seconds) const;
  // The start guard of Policy: true when the start is to be skipped, its debug lines written.
  bool recentlyRefreshed();
  // The running check's own extra case (entries not required).
  virtual bool runningWithoutEntries() { return false; }

  // The refresh loop of a manager whose stop returns at once. With the loop mutex held: when
  // neither a stop nor a refresh is pending, `wait` runs (the manager's one timed wait, which may
  // set refreshCache or a poll of its own). Then, unlocked: a stop ends the loop, otherwise
  // `work` runs (build or poll) and the loop goes round again.
  void runLoop(const std::function<void(std::unique_lock<std::mutex>&)>& wait,
               const std::function<void()>& work);

  // Sets the stop flag under the loop mutex and wakes the loop.
  void requestLoopStop() { life.loop.requestStop(); }
  // The loop confirms its stop processing has ended.
  void confirmLoopEnded() { life.loopEnded.requestStop(); }
  // Waits for confirmLoopEnded, writing the debug line "Wait for resource manager stop completed
  // with %d." after each wake-up.
  void waitForLoopEnd();

  // For unit tests only: the instance's readiness, push request and copies as at creation.
  void resetInstance();

  Shared& life;
  const Policy& policy;
  std::vector<Json::Value> currentCopy;   // guarded by life.mlock
  std::vector<Json::Value> previousCopy;  // guarded by life.prevInventoryLock
  std::atomic<bool> inventoryReady{false};
  std::atomic<bool> pushRequested{false};
};

#endif  // QEV_CORE_QEVRESOURCEMANAGERBASE_H
