// qevServiceThread: the life cycle of a service loop: a stop flag under a mutex, timed waits
// through the clock seam on a condition variable, and (for ServiceThread) the thread itself,
// started once and joined once.
//
// StopWaiter is the loop control of a loop that runs on someone else's thread (a resource
// manager's init runs on the job manager's thread). ServiceThread adds a thread of its own.
//
//   qev::ServiceThread worker;
//   worker.start([&] {
//     while (!worker.waiter().waitFor(60)) { ... one round ... }
//   });
//   ...
//   worker.stop();   // requestStop() + join(); returns after the body has returned
//
// All waits use absolute CLOCK_REALTIME deadlines through qev::clock(), so tests with the fake
// clock pass long waits at once. A stop requested before a wait makes the wait return at once.
//
// A service whose own mutex and condition variable guard more state than the stop flag (a
// "cmutex" and "cond" of its own) binds the waiter to them: StopWaiter(cmutex, cond) or
// ServiceThread(cmutex, cond); its loop then holds cmutex and waits with waitUntilLocked.
//
// Thread-safety: every operation may be called from any thread, except that start, join and stop
// of one ServiceThread are called by one owner thread (start-up and shutdown). The body must not
// call join or stop on its own ServiceThread.
#ifndef QEV_FOUNDATION_QEVSERVICETHREAD_H
#define QEV_FOUNDATION_QEVSERVICETHREAD_H

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qev {

class StopWaiter {
 public:
  // With a mutex and condition variable of its own.
  StopWaiter() : m_(ownMutex_), cv_(ownCond_) {}
  // Bound to the caller's mutex and condition variable, which must outlive the waiter.
  StopWaiter(std::mutex& m, std::condition_variable& cv) : m_(m), cv_(cv) {}
  StopWaiter(const StopWaiter&) = delete;
  StopWaiter& operator=(const StopWaiter&) = delete;

  // Marks the stop as requested at once, then sets the stop flag under the mutex and wakes every
  // waiter.
  void requestStop();
  // True once a stop has been requested, even while its requester still waits for the mutex;
  // reads no lock, so a loop may ask right after it has released the mutex.
  bool stopRequested() const;
  // Clears the stop flag (a loop that may be started again after a stop).
  void reset();
  // Wakes the waiters without a stop (for example: "work is pending").
  void notify();

  // Waits until the absolute deadline, a notify or a stop. Returns true when a stop is requested.
  bool waitUntil(const timespec& deadline);
  // Waits the given seconds from now (saturating), a notify or a stop; true when stopped.
  bool waitFor(int64_t seconds);
  // Waits until pred() holds (checked under the mutex) or a stop; true when stopped. pred is
  // tested again after every notify.
  bool waitWhile(const std::function<bool()>& keepWaiting);
  // One wait until the absolute deadline, a notify or a stop, with mutex() already held through
  // lk; true when a stop is requested (also when it was before the wait, which then returns at
  // once). A spurious wake-up returns like a notify.
  bool waitUntilLocked(std::unique_lock<std::mutex>& lk, const timespec& deadline);

  // For loops that keep more state under the same lock than the stop flag.
  std::mutex& mutex() { return m_; }
  std::condition_variable& cond() { return cv_; }
  // The stop flag, read with mutex() held by the caller.
  bool stopRequestedLocked() const { return stop_; }

 private:
  std::mutex ownMutex_;
  std::condition_variable ownCond_;
  std::mutex& m_;
  std::condition_variable& cv_;
  bool stop_ = false;
  std::atomic<bool> requested_{false};
};

class ServiceThread {
 public:
  ServiceThread() = default;
  // The waiter bound to the caller's mutex and condition variable (see StopWaiter).
  ServiceThread(std::mutex& m, std::condition_variable& cv) : waiter_(m, cv) {}
  ~ServiceThread();  // stops and joins a thread still running
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  // Starts body on a new thread. False when a thread was already started and not yet joined, or
  // when the thread cannot be created; startError() then gives the error code (EBUSY for a
  // thread already started).
  bool start(std::function<void()> body);
  int startError() const;
  bool running() const;
  // Asks the body to stop (its waiter's stop flag); returns at once.
  void requestStop() { waiter_.requestStop(); }
  // Joins the thread if one was started; the waiter keeps its stop flag until start again.
  void join();
  // requestStop() then join().
  void stop();

  StopWaiter& waiter() { return waiter_; }

 private:
  StopWaiter waiter_;
  mutable std::mutex lifeMutex_;
  std::thread thread_;
  int startError_ = 0;
};

namespace testing {
// For unit tests only: when set, start() asks fn first and fails with its answer when that is not
// 0, as if the thread could not be created (nullptr: no such failures).
using ThreadStartFault = int (*)();
ThreadStartFault setThreadStartFault(ThreadStartFault fn);
}  // namespace testing

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVSERVICETHREAD_H
