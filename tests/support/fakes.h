// Test doubles for the host seams of foundation/qevSeams.h.
//
// FakeClock: wall time that moves only when the code under test sleeps or a timed wait runs out,
// so waits of many seconds cost about a millisecond. A timed wait still sleeps up to 1 ms of real
// time on the condition variable, so notifications from other threads are seen.
// FakeCommandRunner: records every command text and answers from rules (exact text or prefix),
// optionally running a side effect (for example writing the file a real command would redirect
// its output into). Argument-list commands (captureArgs) are recorded word by word in argLists()
// and answered by the same rules, matched against their words joined with single blanks.
//
// Install them with ScopedClock / ScopedCommands; both restore the real seams when they go out of
// scope. All members are thread-safe.
#ifndef QEV_TESTS_SUPPORT_FAKES_H
#define QEV_TESTS_SUPPORT_FAKES_H

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/qevSeams.h"
#include "support/scoped.h"

namespace qevtest {

class FakeClock : public qev::IClock {
 public:
  explicit FakeClock(time_t start = 1700000000, long uptime = 3600)
      : now_{start, 0}, uptime_(uptime) {}

  timespec realtime() override {
    std::lock_guard<std::mutex> g(m_);
    return now_;
  }
  long uptimeSeconds() override {
    std::lock_guard<std::mutex> g(m_);
    return uptime_ + (now_.tv_sec - start_);
  }
  void sleepFor(std::chrono::nanoseconds d) override {
    advance(d);
    std::this_thread::yield();
  }
  std::cv_status waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                           const timespec& deadline) override {
    if (!before(realtime(), deadline)) return std::cv_status::timeout;
    if (cv.wait_for(lk, std::chrono::milliseconds(1)) == std::cv_status::no_timeout)
      return std::cv_status::no_timeout;
    std::lock_guard<std::mutex> g(m_);
    if (before(now_, deadline)) now_ = deadline;
    ++timedOutWaits_;
    return std::cv_status::timeout;
  }

  void advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> g(m_);
    long long ns = now_.tv_nsec + d.count() % 1000000000LL;
    now_.tv_sec += d.count() / 1000000000LL + ns / 1000000000LL;
    now_.tv_nsec = ns % 1000000000LL;
  }
  void set(time_t t, long uptime) {
    std::lock_guard<std::mutex> g(m_);
    now_ = {t, 0};
    start_ = t;
    uptime_ = uptime;
  }
  int timedOutWaits() {
    std::lock_guard<std::mutex> g(m_);
    return timedOutWaits_;
  }

 private:
  static bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }
  std::mutex m_;
  timespec now_;
  time_t start_ = now_.tv_sec;
  long uptime_;
  int timedOutWaits_ = 0;
};

class FakeCommandRunner : public qev::ICommandRunner {
 public:
  struct Answer {
    int status = 0;
    std::string output;
    std::function<void(const std::string& cmd)> sideEffect;
  };

  // Answer a command whose text equals cmd.
  void on(const std::string& cmd, Answer a) {
    std::lock_guard<std::mutex> g(m_);
    exact_[cmd] = std::move(a);
  }
  // Answer any command whose text starts with prefix (the longest matching prefix wins).
  void onPrefix(const std::string& prefix, Answer a) {
    std::lock_guard<std::mutex> g(m_);
    prefix_[prefix] = std::move(a);
  }
  // Status of commands no rule matches (output empty).
  void setDefaultStatus(int status) {
    std::lock_guard<std::mutex> g(m_);
    defaultStatus_ = status;
  }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }
  // Forgets the commands recorded so far, keeping the rules.
  void clearLog() {
    std::lock_guard<std::mutex> g(m_);
    log_.clear();
    argLists_.clear();
  }

  int run(const std::string& cmd) override {
    std::string out;
    return answer(cmd, out);
  }
  int capture(const std::string& cmd, std::string& out) override { return answer(cmd, out); }
  int captureArgs(const std::vector<std::string>& argv, std::string& out) override {
    std::string joined;
    {
      std::lock_guard<std::mutex> g(m_);
      argLists_.push_back(argv);
    }
    for (const std::string& a : argv) joined += (joined.empty() ? "" : " ") + a;
    return answer(joined, out);
  }
  std::vector<std::vector<std::string>> argLists() {
    std::lock_guard<std::mutex> g(m_);
    return argLists_;
  }

 private:
  int answer(const std::string& cmd, std::string& out) {
    Answer a;
    {
      std::lock_guard<std::mutex> g(m_);
      log_.push_back(cmd);
      auto it = exact_.find(cmd);
      if (it != exact_.end()) {
        a = it->second;
      } else {
        const Answer* best = nullptr;
        size_t bestLen = 0;
        for (auto& [p, ans] : prefix_) {
          if (cmd.compare(0, p.size(), p) == 0 && p.size() >= bestLen) {
            best = &ans;
            bestLen = p.size();
          }
        }
        if (best)
          a = *best;
        else
          a.status = defaultStatus_;
      }
    }
    if (a.sideEffect) a.sideEffect(cmd);
    out = a.output;
    return a.status;
  }

  std::mutex m_;
  std::map<std::string, Answer> exact_, prefix_;
  std::vector<std::string> log_;
  std::vector<std::vector<std::string>> argLists_;
  int defaultStatus_ = 0;
};

using ScopedClock = Scoped<qev::IClock, qev::setClock>;
using ScopedCommands = Scoped<qev::ICommandRunner, qev::setCommandRunner>;

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_FAKES_H
