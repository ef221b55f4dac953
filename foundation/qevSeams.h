// qevSeams: the one place where the system reaches the host's clock and shell.
//
// Production code never calls clock_gettime, sleep, system or popen directly; it calls
// qev::clock() and qev::commands(). The defaults are the real calls. Unit tests install fakes
// (tests/support/) so that waits of many seconds cost nothing and host commands are recorded and
// answered with canned output.
//
// Thread-safety: clock() and commands() may be called from any thread. setClock() and
// setCommandRunner() are meant for tests, before the threads under test start and after they
// have been joined; they swap an atomic pointer and return the previous one.
#ifndef QEV_FOUNDATION_QEVSEAMS_H
#define QEV_FOUNDATION_QEVSEAMS_H

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qev {

class IClock {
 public:
  virtual ~IClock() = default;
  // Wall-clock time (CLOCK_REALTIME): deadlines of timed waits, event and log times.
  virtual timespec realtime() = 0;
  // Seconds since the host booted (sysinfo's uptime).
  virtual long uptimeSeconds() = 0;
  virtual void sleepFor(std::chrono::nanoseconds d) = 0;
  // Waits on cv, whose mutex lk holds, until notified or until the absolute CLOCK_REALTIME
  // deadline has passed. Spurious wake-ups are possible, as with the condition variable itself;
  // callers re-test their predicate. Returns std::cv_status::timeout once the deadline has passed.
  virtual std::cv_status waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                                   const timespec& deadline) = 0;

  time_t now() { return realtime().tv_sec; }
};

class ICommandRunner {
 public:
  virtual ~ICommandRunner() = default;
  // Runs cmd through the shell like system(3); returns its wait status, -1 when it cannot start.
  virtual int run(const std::string& cmd) = 0;
  // Runs cmd through the shell like popen(cmd, "r"), collects its standard output into out and
  // returns the pclose(3) status, -1 when it cannot start (out is then empty), and
  // kCommandEndUnknown when it ran but its end could not be waited for (pclose failed; out holds
  // what it wrote).
  virtual int capture(const std::string& cmd, std::string& out) = 0;
  // Runs the program argv[0] (searched on PATH) with the arguments argv[1..] directly, without a
  // shell, so that text taken from the host's own listings is only ever one argument; standard
  // input is /dev/null. Collects its standard output into out and returns its wait status, -1
  // when it cannot be started (out is then empty). The default forks and executes the program.
  virtual int captureArgs(const std::vector<std::string>& argv, std::string& out);
};

// capture's answer for a command whose end could not be waited for: not a start failure.
constexpr int kCommandEndUnknown = -2;

IClock& clock();
ICommandRunner& commands();
IClock* setClock(IClock* c);                          // nullptr restores the real clock
ICommandRunner* setCommandRunner(ICommandRunner* r);  // nullptr restores the real shell

// t plus the given seconds, saturating at the largest time_t instead of overflowing, so that a
// huge configured period means "practically never".
timespec addSeconds(const timespec& t, int64_t seconds);
// t plus the given milliseconds, saturating likewise.
timespec addMillis(const timespec& t, int64_t millis);
// A fresh absolute deadline: clock().realtime() plus the given seconds, saturating.
timespec deadlineIn(int64_t seconds);

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVSEAMS_H
