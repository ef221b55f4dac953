// Waiting in tests: eventually() polls a condition in real time until it holds or a bound passes,
// for conditions another thread or process makes true at a moment the test cannot know (the
// bound only keeps a broken case from hanging; no case asserts on the time taken). Gate holds a
// thread at a point until the test opens it, and tells the test that the thread got there.
//
// Thread-safety: eventually() calls the condition on the caller's thread only. A Gate is shared
// between the thread held at it (wait) and the test's thread (waitEntered, open).
#ifndef QEV_TESTS_SUPPORT_SYNC_H
#define QEV_TESTS_SUPPORT_SYNC_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qevtest {

// True as soon as holds() is true; false when it is still false once timeout has passed (it is
// asked one last time then). period: the pause between two questions.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds period = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= end) return holds();
    std::this_thread::sleep_for(period);
  }
  return true;
}

// A one-way gate: wait() holds its caller until open(); waitEntered() waits until some thread
// has reached wait() (false after 10 s without one). Once open, it stays open.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lk(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return open_; });
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false, open_ = false;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_SYNC_H
