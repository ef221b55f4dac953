#include "foundation/qevSeams.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "support/fakes.h"

namespace {

TEST(Seams, DeadlinesSaturateInsteadOfOverflowing) {
  constexpr time_t kMax = std::numeric_limits<time_t>::max();
  timespec now{1700000000, 500000000};
  EXPECT_EQ(qev::addSeconds(now, 60).tv_sec, 1700000060);
  EXPECT_EQ(qev::addSeconds(now, std::numeric_limits<int64_t>::max()).tv_sec, kMax);
  EXPECT_EQ(qev::addSeconds(now, -5).tv_sec, now.tv_sec);
  timespec m = qev::addMillis(now, 1500);
  EXPECT_EQ(m.tv_sec, 1700000002);
  EXPECT_EQ(m.tv_nsec, 0);
  EXPECT_EQ(qev::addMillis(timespec{kMax - 1, 900000000}, 5000).tv_sec, kMax);
}

TEST(Seams, RealClockWaitsUntilAFarDeadlineWithoutOverflow) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(m);
  timespec past = qev::clock().realtime();
  past.tv_sec -= 10;
  EXPECT_EQ(qev::clock().waitUntil(cv, lk, past), std::cv_status::timeout);
}

TEST(Seams, FakeCommandRunnerRecordsAndAnswers) {
  qevtest::FakeCommandRunner fake;
  fake.on("localcli system version get", {0, "Product: X\n", nullptr});
  fake.onPrefix("localcli", {2, "", nullptr});
  qevtest::ScopedCommands use(&fake);
  std::string out;
  EXPECT_EQ(qev::commands().capture("localcli system version get", out), 0);
  EXPECT_EQ(out, "Product: X\n");
  EXPECT_EQ(qev::commands().run("localcli hardware pci list"), 2);
  EXPECT_EQ(fake.commands().size(), 2u);
}

// A command run on one thread leaves the process's SIGINT action alone, so a stop handler that
// another thread installs meanwhile stays in place (system(3) would ignore SIGINT while the
// command runs and put the old action back afterwards).
TEST(Seams, RealShellLeavesTheSignalActionsAlone) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  std::atomic<bool> ignoredMeanwhile{false};
  std::thread t([&] { EXPECT_EQ(WEXITSTATUS(qev::commands().run("sleep 0.3; exit 3")), 3); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  struct sigaction during {};
  sigaction(SIGINT, nullptr, &during);
  ignoredMeanwhile = during.sa_handler == SIG_IGN;
  t.join();
  EXPECT_FALSE(ignoredMeanwhile);
  EXPECT_EQ(qev::commands().run("exit 0"), 0);
  EXPECT_EQ(WEXITSTATUS(qev::commands().run("exit 7")), 7);
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The real shell: a command that ran but whose end cannot be waited for (SIGCHLD ignored, so the
// child is reaped before pclose asks) keeps its output and is not taken for a failed start.
TEST(Seams, RealShellTellsAFailedWaitFromAFailedStart) {
  std::string out;
  EXPECT_EQ(qev::commands().capture("echo ran", out), 0);
  EXPECT_EQ(out, "ran\n");
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  int status = qev::commands().capture("echo ran", out);
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(status, qev::kCommandEndUnknown);
  EXPECT_NE(status, -1) << "-1 means the shell could not start";
  EXPECT_EQ(out, "ran\n");
}

// Output longer than one read comes whole, through the shell and through an argument list.
TEST(Seams, RealCommandsCaptureOutputOfManyReads) {
  const std::string script = "head -c 10000 /dev/zero | tr '\\0' x; printf end; exit 3";
  std::string want(10000, 'x');
  want += "end";
  std::string out;
  EXPECT_EQ(WEXITSTATUS(qev::commands().capture(script, out)), 3);
  EXPECT_EQ(out, want);
  out = "stale";
  EXPECT_EQ(WEXITSTATUS(qev::commands().captureArgs({"sh", "-c", script}, out)), 3);
  EXPECT_EQ(out, want);
}

}  // namespace
