#include "foundation/qevSeams.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

#include "foundation/qevUniqueFd.h"

namespace qev {
namespace {

constexpr size_t kReadChunk = 4096;  // one read of a command's output

class RealClock : public IClock {
 public:
  timespec realtime() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  }
  long uptimeSeconds() override {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return -1;
    return info.uptime;
  }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  std::cv_status waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                           const timespec& deadline) override {
    // system_clock is CLOCK_REALTIME; clamp so the conversion to its duration cannot overflow.
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
    int64_t secs = deadline.tv_sec > kMaxSeconds ? kMaxSeconds : deadline.tv_sec;
    auto tp = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(secs) + std::chrono::nanoseconds(deadline.tv_nsec)));
    return cv.wait_until(lk, tp);
  }
};

class RealShell : public ICommandRunner {
 public:
  // Like system(3), but without its changes to the process's SIGINT and SIGQUIT actions: those
  // are process-wide, so a command run on one thread while another installs the stop handlers
  // could put the default action (or "ignore") back over a handler.
  int run(const std::string& cmd) override {
    char sh[] = "sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(cmd.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return status;
  }
  int capture(const std::string& cmd, std::string& out) override {
    out.clear();
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    // The read buffer is on the heap, not in this frame: every manager thread runs host commands,
    // and a thread keeps resident each stack page its deepest call has touched.
    std::unique_ptr<char[]> buf(new char[kReadChunk]);
    size_t n;
    while ((n = fread(buf.get(), 1, kReadChunk, p)) > 0) out.append(buf.get(), n);
    // The shell did start: a failed wait for it (for instance ECHILD when SIGCHLD is ignored) is
    // no start failure.
    int status = ::pclose(p);
    return status == -1 ? kCommandEndUnknown : status;
  }
};

RealClock gRealClock;
RealShell gRealShell;
std::atomic<IClock*> gClock{&gRealClock};
std::atomic<ICommandRunner*> gShell{&gRealShell};

}  // namespace

int ICommandRunner::captureArgs(const std::vector<std::string>& argv, std::string& out) {
  out.clear();
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  // Off the stack, as in capture; taken before the child exists, so that no failure here can
  // leave it unwaited.
  std::unique_ptr<char[]> buf(new char[kReadChunk]);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  qev::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  pid_t pid = -1;
  // posix_spawnp reports a program that cannot be executed as its result, not as a child status.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), ::environ);
  posix_spawn_file_actions_destroy(&actions);
  writeEnd.reset();  // the child's copy is the only writer left: end of output is its exit
  if (rc != 0) {
    readEnd.reset();
    errno = rc;
    return -1;
  }
  for (;;) {
    ssize_t n = ::read(readEnd.get(), buf.get(), kReadChunk);
    if (n > 0) {
      out.append(buf.get(), static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  readEnd.reset();  // before the wait: a child still writing gets a broken pipe, not a hang
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      out.clear();
      return -1;
    }
  }
  return status;
}

IClock& clock() {
  return *gClock.load(std::memory_order_acquire);
}
ICommandRunner& commands() {
  return *gShell.load(std::memory_order_acquire);
}

IClock* setClock(IClock* c) {
  return gClock.exchange(c ? c : &gRealClock);
}
ICommandRunner* setCommandRunner(ICommandRunner* r) {
  return gShell.exchange(r ? r : &gRealShell);
}

timespec addSeconds(const timespec& t, int64_t seconds) {
  constexpr time_t kMax = std::numeric_limits<time_t>::max();
  timespec r = t;
  if (seconds <= 0) return r;  // a non-positive period: the deadline is now
  r.tv_sec = (t.tv_sec > kMax - seconds) ? kMax : t.tv_sec + seconds;
  return r;
}

timespec addMillis(const timespec& t, int64_t millis) {
  if (millis <= 0) return addSeconds(t, 0);
  timespec r = addSeconds(t, millis / 1000);
  if (r.tv_sec == std::numeric_limits<time_t>::max()) return r;
  r.tv_nsec += (millis % 1000) * 1000000L;
  if (r.tv_nsec >= 1000000000L) {
    r.tv_nsec -= 1000000000L;
    r = addSeconds(r, 1);
  }
  return r;
}

timespec deadlineIn(int64_t seconds) {
  return addSeconds(clock().realtime(), seconds);
}

}  // namespace qev
