/*
 * Checks the stop, hangup and crash signal handlers in two ways: by sending real signals to the
 * test process and reading the atomics the handlers fill, and by passing a recording function in
 * place of sigaction to see what would be installed. Handlers and atomics belong to the whole
 * process, so the fixture clears the state before each test and restores the default actions after
 * it. Installation failures are looked for in a log file of the fixture's own.
 */
#include "daemon/qevSignals.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/qevConfig.h"
#include "foundation/qevLogger.h"
#include "foundation/qevSyslog.h"
#include "support/layout.h"
#include "support/sync.h"

namespace {

struct Installed {
  int sig;
  int flags;
  bool siginfoHandler;
};
std::vector<Installed> gInstalled;
// The signal whose installation fails; 0 is no signal number, so nothing fails.
int gFailFor = 0;

int recordingSigaction(int sig, const struct sigaction* act, struct sigaction*) {
  // Recorded before the failure is decided, so a refused call is counted too.
  gInstalled.push_back({sig, act->sa_flags, act->sa_sigaction != nullptr});
  if (sig == gFailFor) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// A signal sent to the process is handled at once on Linux; sanitizer runtimes may defer it to
// their next interception point.
bool waitFor(const std::atomic<bool>& flag) {
  return qevtest::eventually([&] { return flag.load(); }, std::chrono::seconds(1));
}
bool waitForCount(const std::atomic<unsigned>& count, unsigned want) {
  return qevtest::eventually([&] { return count.load() == want; }, std::chrono::seconds(1));
}

class SignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    log_ = dir_ + "/qev.log";
    // The configuration and layout must be in place before the resets below, so that the logger
    // starts from them. At level Warning the installation failures still reach the log.
    std::ofstream(dir_ + "/qev.conf")
        << "{\"QEVLogLocation\": \"" << log_ << "\", \"LoggingLevel\": \"Warning\"}";
    paths_.change([this](qev::Layout& l) {
      l.configFile = dir_ + "/qev.conf";
      l.logLinkDir = dir_;
      l.logBackupDir = dir_ + "/none";
    });
    qev::testing::resetConfig();
    qev::testing::resetLogger();
    gInstalled.clear();
    gFailFor = 0;
    reset();
  }
  void TearDown() override {
    for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGSEGV, SIGABRT}) signal(s, SIG_DFL);
  }
  // Needed between signals as well as between tests: the stop flag stays set once a handler has
  // run, and a second wait would succeed at once.
  static void reset() {
    qevexec::stopRequested = false;
    qevexec::stopSignalNumber = 0;
    qevexec::stopSignalSender = 0;
    qevexec::hangupSignalCount = 0;
    qevexec::hangupSignalNumber = 0;
    qevexec::hangupSignalSender = 0;
  }
  std::string logText() {
    std::ifstream in(log_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  qevtest::ScopedLayout paths_{"qev-signals"};
  std::string dir_ = paths_.root(), log_;
};

TEST_F(SignalsTest, StopSignalsRecordNumberAndSenderThenSetTheFlag) {
  qevexec::installStopHandlers();
  for (int sig : {SIGTERM, SIGINT, SIGPIPE}) {
    reset();
    ASSERT_EQ(kill(getpid(), sig), 0);  // delivered before kill returns (not blocked here)
    // The number and the sender are read only after the flag is seen, which relies on the handler
    // storing the flag last.
    EXPECT_TRUE(waitFor(qevexec::stopRequested)) << sig;
    EXPECT_EQ(qevexec::stopSignalNumber.load(), sig);
    EXPECT_EQ(qevexec::stopSignalSender.load(), getpid());
    EXPECT_EQ(qevexec::hangupSignalCount.load(), 0u);
  }
}

TEST_F(SignalsTest, HangupIsCountedAndDoesNotStop) {
  qevexec::installStopHandlers();
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  // Each hangup is awaited before the next is sent: ordinary signals do not queue, so two pending
  // SIGHUPs could merge and leave the count at 1.
  ASSERT_TRUE(waitForCount(qevexec::hangupSignalCount, 1));
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  ASSERT_TRUE(waitForCount(qevexec::hangupSignalCount, 2));
  EXPECT_FALSE(qevexec::stopRequested.load());
  EXPECT_EQ(qevexec::hangupSignalCount.load(), 2u);
  EXPECT_EQ(qevexec::hangupSignalNumber.load(), SIGHUP);
  EXPECT_EQ(qevexec::hangupSignalSender.load(), getpid());
}

TEST_F(SignalsTest, InstallOrderFlagsAndAFailureThatIsOnlyWarned) {
  // SIGINT is second in the order, so four recorded calls prove that the failure did not stop the
  // two after it.
  gFailFor = SIGINT;
  qevexec::installStopHandlers(recordingSigaction);
  ASSERT_EQ(gInstalled.size(), 4u);
  const int order[] = {SIGTERM, SIGINT, SIGPIPE, SIGHUP};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(gInstalled[i].sig, order[i]);
    EXPECT_EQ(gInstalled[i].flags, SA_SIGINFO);  // no SA_RESTART: blocked calls see EINTR
    EXPECT_TRUE(gInstalled[i].siginfoHandler);
  }
  std::string log = logText();
  EXPECT_NE(log.find("[WARNING] "), std::string::npos) << log;
  EXPECT_NE(log.find("QEV_EXEC: Error setting signal handler for SIGINT: 22 - Invalid argument\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("SIGTERM"), std::string::npos);

  gInstalled.clear();
  gFailFor = SIGSEGV;
  qevexec::installCrashHandler(recordingSigaction);
  ASSERT_EQ(gInstalled.size(), 2u);
  EXPECT_EQ(gInstalled[0].sig, SIGSEGV);
  EXPECT_EQ(gInstalled[1].sig, SIGABRT);
  // SA_RESETHAND puts the default action back when the handler is entered, so the same signal
  // raised again ends the process.
  for (auto& i : gInstalled) EXPECT_EQ(i.flags, SA_SIGINFO | SA_RESETHAND);
  EXPECT_NE(logText().find("Error setting signal handler for SIGSEGV: 22 - Invalid argument"),
            std::string::npos);
}

// A worker started with SIGPIPE blocked gets EPIPE from a write into a pipe without a reader and
// the daemon keeps running; a SIGPIPE sent to the process still stops it.
TEST_F(SignalsTest, WorkerWriteIntoABrokenPipeDoesNotStopButAProcessSigpipeDoes) {
  qevexec::installStopHandlers();
  // A new thread inherits the signal mask of its creator, so the block must be set before the
  // worker is created and lifted only afterwards, in this thread alone.
  qevexec::blockSigpipe();
  int err = 0;
  std::thread worker([&err] {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    // errno is saved at once, before close can change it.
    err = write(p[1], "x", 1) < 0 ? errno : 0;
    close(p[1]);
  });
  qevexec::unblockSigpipe();
  // err is a plain int, so it may be read only after the join.
  worker.join();
  EXPECT_EQ(err, EPIPE);
  EXPECT_FALSE(qevexec::stopRequested.load());

  // Sent to the process rather than raised by a write, so a thread that does not block SIGPIPE,
  // such as this one, can take it.
  ASSERT_EQ(kill(getpid(), SIGPIPE), 0);
  EXPECT_TRUE(waitFor(qevexec::stopRequested));
  EXPECT_EQ(qevexec::stopSignalNumber.load(), SIGPIPE);
}

}  // namespace
