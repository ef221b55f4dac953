/*
 * Runs a loop body on a thread and ends it through a stop flag that cuts its waits short. start()
 * clears the flag and launches the body, the body's waits through StopWaiter tell it when to
 * leave, and stop() sets the flag, wakes the waiters and joins. The flag is kept twice: stop_
 * belongs to the mutex and decides the waits, requested_ is atomic and readable without it.
 */
#include "foundation/qevServiceThread.h"

#include <errno.h>

#include <system_error>

#include "foundation/qevSeams.h"

namespace qev {
namespace {
std::atomic<testing::ThreadStartFault> startFault{nullptr};
}  // namespace

void StopWaiter::requestStop() {
  requested_.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> g(m_);
    // Set under the mutex so that it cannot fall between a waiter's test of stop_ and its going to
    // sleep, where the wake-up would be lost.
    stop_ = true;
  }
  cv_.notify_all();
}

bool StopWaiter::stopRequested() const {
  return requested_.load(std::memory_order_acquire);
}

void StopWaiter::reset() {
  std::lock_guard<std::mutex> g(m_);
  stop_ = false;
  requested_.store(false, std::memory_order_release);
}

// The empty lock scope waits out a waiter that has tested its condition but is not yet asleep. The
// caller must not hold the mutex.
void StopWaiter::notify() {
  { std::lock_guard<std::mutex> g(m_); }
  cv_.notify_all();
}

bool StopWaiter::waitUntil(const timespec& deadline) {
  std::unique_lock<std::mutex> lk(m_);
  if (stop_) return true;
  // One wait: a notify or a timeout ends it; a spurious wake-up is taken as a notify, which
  // callers treat as "look again".
  clock().waitUntil(cv_, lk, deadline);
  return stop_;
}

bool StopWaiter::waitUntilLocked(std::unique_lock<std::mutex>& lk, const timespec& deadline) {
  if (stop_) return true;
  clock().waitUntil(cv_, lk, deadline);
  return stop_;
}

bool StopWaiter::waitFor(int64_t seconds) {
  return waitUntil(deadlineIn(seconds));
}

bool StopWaiter::waitWhile(const std::function<bool()>& keepWaiting) {
  std::unique_lock<std::mutex> lk(m_);
  while (!stop_ && keepWaiting()) cv_.wait(lk);
  return stop_;
}

ServiceThread::~ServiceThread() {
  stop();
}

bool ServiceThread::start(std::function<void()> body) {
  std::lock_guard<std::mutex> g(lifeMutex_);
  if (thread_.joinable()) {
    startError_ = EBUSY;
    return false;
  }
  if (testing::ThreadStartFault fault = startFault.load()) {
    if (int rc = fault()) {
      startError_ = rc;
      return false;
    }
  }
  // Must precede the thread's creation: clearing later could erase a stop requested right after
  // the start.
  waiter_.reset();
  try {
    thread_ = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    startError_ = e.code().value();
    return false;
  }
  startError_ = 0;
  return true;
}

int ServiceThread::startError() const {
  std::lock_guard<std::mutex> g(lifeMutex_);
  return startError_;
}

bool ServiceThread::running() const {
  std::lock_guard<std::mutex> g(lifeMutex_);
  return thread_.joinable();
}

void ServiceThread::join() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(lifeMutex_);
    // Moved out under the lock but joined outside it, so running() and startError() do not block
    // while the body finishes.
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

void ServiceThread::stop() {
  requestStop();
  join();
}

testing::ThreadStartFault testing::setThreadStartFault(ThreadStartFault fn) {
  return startFault.exchange(fn);
}

}  // namespace qev
