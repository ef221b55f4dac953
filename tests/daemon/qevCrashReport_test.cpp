/*
 * Checks the crash report at three depths: the formatters on plain buffers, the report writer
 * called directly as an ordinary function, and the installed handler in a child process that
 * really dies. In the direct tests prepareCrashReport opens the destinations first and
 * writeCrashReport then uses them, with an optional replacement for the back trace function. What
 * was written is read back from files in a private directory or from a local datagram socket. Log
 * lines are taken apart by messageOf, so a change in the line layout shows up there first.
 */
#include "daemon/qevCrashReport.h"

#include <ctype.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <ucontext.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/qevSignals.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLogger.h"
#include "foundation/qevSyslog.h"
#include "support/layout.h"

namespace {

using qevexec::CrashReportSettings;

// The string is built from the returned length, so the helper needs no terminator in the buffer.
std::string fmtPointer(uintptr_t v) {
  char b[32];
  return std::string(b, qevexec::formatPointer(b, sizeof b, v));
}

TEST(CrashReportFormat, PointersAreHexWithoutLeadingZerosAndZeroForNull) {
  const std::pair<uintptr_t, const char*> cases[] = {{0, "0"},
                                                     {1, "0x1"},
                                                     {0x10, "0x10"},
                                                     {0xdeadbeef, "0xdeadbeef"},
                                                     {UINTPTR_MAX, "0xffffffffffffffff"}};
  for (auto& [v, want] : cases) EXPECT_EQ(fmtPointer(v), want) << v;
  char tiny[3];
  // The result fills all three bytes, which leaves no room for a terminator: callers must go by
  // the returned length.
  EXPECT_EQ(qevexec::formatPointer(tiny, sizeof tiny, 0xabcdef), 3u);  // cut, never overrun
}

TEST(CrashReportFormat, LogTimeTextHasUnpaddedDay) {
  // The wanted texts are UTC, so they must not depend on the time zone of the host. The case -1
  // needs rounding down to the day before: -1 / 86400 truncates to day 0 and would give Jan 1
  // instead of Dec 31.
  const std::pair<int64_t, const char*> cases[] = {{1704445387, "Jan 5 09:03:07"},   // 2024-01-05
                                                   {1704067199, "Dec 31 23:59:59"},  // 2023-12-31
                                                   {1709164800, "Feb 29 00:00:00"},  // leap day
                                                   {0, "Jan 1 00:00:00"},
                                                   {-1, "Dec 31 23:59:59"}};
  for (auto& [t, want] : cases) {
    char b[32];
    EXPECT_EQ(std::string(b, qevexec::formatLogTime(b, sizeof b, t)), want) << t;
  }
}

TEST(CrashReportFormat, HeaderAndFrames) {
  char b[512];
  size_t n = qevexec::formatCrashHeader(b, sizeof b, 4711, 11, "Segmentation fault", 0, 0x401a2b);
  EXPECT_EQ(std::string(b, n),
            "*** [PID 4711] Signal 11 Segmentation fault, address is 0 from 0x401a2b ***\n");

  // Symbols are separated by newlines and the last one has none, yet its frame line must still end
  // with one.
  const std::string symbols = "prog(main+0x1) [0x1]\nlibc.so.6(+0x2) [0x2]\nlast";
  n = qevexec::formatFrames(b, sizeof b, symbols.data(), symbols.size(), 50);
  EXPECT_EQ(std::string(b, n),
            "    [bt]: (0) prog(main+0x1) [0x1]\n    [bt]: (1) libc.so.6(+0x2) [0x2]\n"
            "    [bt]: (2) last\n");
  // The last argument caps the frames: with 1, the two remaining symbols are dropped without a
  // trace in the output.
  n = qevexec::formatFrames(b, sizeof b, symbols.data(), symbols.size(), 1);
  EXPECT_EQ(std::string(b, n), "    [bt]: (0) prog(main+0x1) [0x1]\n");
}

class CrashReportTest : public ::testing::Test {
 protected:
  // With an empty directory the tests would build paths such as "/qev.log" in the root of the file
  // system, so they stop here.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // A blank line is kept as an empty string, which the tests use to find the end of a report. A
  // file that cannot be opened gives an empty vector, just like an empty file.
  static std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Only the instruction pointer is set, the rest is zero. On other architectures the address is
  // not stored at all, which is why checks on it sit behind the same conditions.
  static ucontext_t contextAt(uintptr_t ip) {
    ucontext_t uc{};
#if defined(__x86_64__)
    uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(ip);
#elif defined(__aarch64__)
    uc.uc_mcontext.pc = ip;
#endif
    return uc;
  }
  qevtest::ScopedLayout paths_{"qev-crash"};
  // Must stay below paths_: members are initialized in order of declaration, and this one reads
  // paths_.
  std::string dir_ = paths_.root();
};

// The message of a log line "<Mmm> <d> <hh:mm:ss> <prefix> <line> QEV_EXEC: <message>" (syslog:
// "<pri><Mmm> <dd> <hh:mm:ss> qev: <prefix> ..."), or "<not a log line>".
std::string messageOf(const std::string& l, const std::string& prefix,
                      const std::string& pri = "") {
  const std::string bad = "<not a log line>";
  size_t p = 0;
  // Consumes at most max digits and tells whether there were at least min. It moves p even when it
  // fails, which is harmless because a failure ends the parse.
  auto digits = [&](size_t min, size_t max) {
    size_t n = 0;
    while (p < l.size() && isdigit(static_cast<unsigned char>(l[p])) && n < max) ++p, ++n;
    return n >= min;
  };
  // Moves p only on a match, so p never passes the end of l, where compare would throw.
  auto lit = [&](const std::string& s) {
    if (l.compare(p, s.size(), s) != 0) return false;
    p += s.size();
    return true;
  };
  // The order matters: lit(pri) moves p past the priority before the month is looked at, and the
  // length check comes before the four characters are read.
  if (!lit(pri) || l.size() < p + 4 || !isupper(static_cast<unsigned char>(l[p])) ||
      !islower(static_cast<unsigned char>(l[p + 1])) ||
      !islower(static_cast<unsigned char>(l[p + 2])) || l[p + 3] != ' ')
    return bad;
  p += 4;
  if (!pri.empty() && p < l.size() && l[p] == ' ') ++p;  // syslog pads the day with a blank
  // Evaluated left to right, each step continuing where the last one stopped. For "5 09:03:07 "
  // the day takes one digit and the time fields exactly two. The source line number may have three
  // or four digits; a fifth would fail the literal after it.
  if (!digits(1, 2) || !lit(" ") || !digits(2, 2) || !lit(":") || !digits(2, 2) || !lit(":") ||
      !digits(2, 2) || !lit(pri.empty() ? " " : " qev: ") || !lit(prefix) || !lit(" ") ||
      !digits(3, 4) || !lit(" QEV_EXEC: "))
    return bad;
  return l.substr(p);
}

TEST_F(CrashReportTest, ReportGoesToTheLogFileInTheLoggerFormat) {
  CrashReportSettings s;
  s.mainLocation = dir_ + "/qev.log";
  s.debugLocation = "syslog";
  ASSERT_TRUE(qevexec::prepareCrashReport(s));
  siginfo_t info{};
  info.si_addr = reinterpret_cast<void*>(0x10);
  ucontext_t uc = contextAt(0x1234);
  qevexec::writeCrashReport(SIGSEGV, &info, &uc);

  auto l = lines(s.mainLocation);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(messageOf(l[0], "[ERROR]  "), "Encountered unhandled exception.") << l[0];
  std::string header = "*** [PID " + std::to_string(getpid()) +
                       "] Signal 11 Segmentation fault, address is 0x10 from ";
  // rfind with position 0 looks only at the start of the string, so 0 means "begins with".
  EXPECT_EQ(messageOf(l[1], "[ERROR]  ").rfind(header, 0), 0u) << l[1];
#if defined(__x86_64__) || defined(__aarch64__)
  EXPECT_NE(l[1].find("from 0x1234 ***"), std::string::npos) << l[1];
#endif
  size_t frames = 0;
  // Frame lines carry no log prefix and must be numbered from 0 without gaps; the blank line that
  // closes the report ends the loop.
  for (size_t i = 2; i < l.size() && !l[i].empty(); ++i) {
    EXPECT_EQ(l[i].rfind("    [bt]: (" + std::to_string(frames) + ") ", 0), 0u) << l[i];
    ++frames;
  }
  EXPECT_GE(frames, 1u);
  EXPECT_LE(frames, 50u);
}

TEST_F(CrashReportTest, DestinationIsNeverOpenedThroughALink) {
  const std::string victim = dir_ + "/victim";
  { std::ofstream(victim) << "keep\n"; }
  CrashReportSettings s;
  s.mainLocation = dir_ + "/qev.log";
  s.debugLocation = "syslog";
  ASSERT_EQ(symlink(victim.c_str(), s.mainLocation.c_str()), 0);
  EXPECT_FALSE(qevexec::prepareCrashReport(s));
  siginfo_t info{};
  ucontext_t uc = contextAt(0x1234);
  // Called although preparing failed: the refused destination must not be reached later through
  // the link either.
  qevexec::writeCrashReport(SIGSEGV, &info, &uc);
  EXPECT_EQ(lines(victim), std::vector<std::string>({"keep"}));
}

// Replacements for backtrace() with its signature: this one finds nothing, the next one fills
// whatever room it is given, so the frame count then shows the limit set by the report writer.
int noFrames(void**, int) {
  return 0;
}
int manyFrames(void** buf, int size) {
  for (int i = 0; i < size; ++i) buf[i] = reinterpret_cast<void*>(0x1000 + i);
  return size;
}

TEST_F(CrashReportTest, EmptyBackTraceUsesTheInterruptedAddressAndSaysSoInTheDebugLog) {
  CrashReportSettings s;
  s.mainLocation = dir_ + "/qev.log";
  s.debugLocation = dir_ + "/debug.log";
  s.debugEnabled = true;
  ASSERT_TRUE(qevexec::prepareCrashReport(s));
  ucontext_t uc = contextAt(0x4321);
  // With no signal information the header gives address 0, and with no frames the address from the
  // context, 0x4321, becomes frame 0.
  qevexec::writeCrashReport(SIGABRT, nullptr, &uc, noFrames);

  auto l = lines(s.mainLocation);
  ASSERT_EQ(l.size(), 4u);  // unhandled line, header, one frame, the message's own last newline
  EXPECT_NE(l[1].find("] Signal 6 Aborted, address is 0 from "), std::string::npos) << l[1];
  EXPECT_EQ(l[2].rfind("    [bt]: (0) ", 0), 0u) << l[2];
#if defined(__x86_64__) || defined(__aarch64__)
  EXPECT_NE(l[2].find("0x4321"), std::string::npos) << l[2];
#endif
  EXPECT_EQ(l[3], "");
  auto d = lines(s.debugLocation);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(messageOf(d[0], "[DEBUG]"),
            "No addresses returned by backtrace(). Using caller's address.")
      << d[0];
}

TEST_F(CrashReportTest, AtMostFiftyFramesAndNoDebugLineWhenDebugIsOff) {
  CrashReportSettings s;
  s.mainLocation = dir_ + "/qev.log";
  s.debugLocation = dir_ + "/debug.log";
  ASSERT_TRUE(qevexec::prepareCrashReport(s));
  qevexec::writeCrashReport(SIGSEGV, nullptr, nullptr, manyFrames);
  auto l = lines(s.mainLocation);
  ASSERT_EQ(l.size(), 2u + 50u + 1u);
  // Two lines precede the frames, so index 51 is frame 49, the last of fifty.
  EXPECT_EQ(l[51].rfind("    [bt]: (49) ", 0), 0u) << l[51];
  // An empty trace is the case that writes a debug line when debug is enabled, so it is the one to
  // try with debug off.
  qevexec::writeCrashReport(SIGSEGV, nullptr, nullptr, noFrames);
  EXPECT_TRUE(lines(s.debugLocation).empty());
}

// The count includes "." and ".." and the descriptor of the directory scan itself. That surplus is
// the same in each call, so only differences between two counts mean anything.
size_t openDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(CrashReportTest, PreparingAgainClosesTheEarlierDescriptorsAndMovesTheReport) {
  CrashReportSettings s;
  s.mainLocation = dir_ + "/first.log";
  s.debugLocation = dir_ + "/debug.log";
  s.debugEnabled = true;
  ASSERT_TRUE(qevexec::prepareCrashReport(s));
  // Taken after the first preparation, so it already includes the main and the debug descriptor;
  // repeated preparations must replace them, not add to them.
  const size_t held = openDescriptors();
  s.mainLocation = dir_ + "/second.log";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(qevexec::prepareCrashReport(s));
  EXPECT_EQ(openDescriptors(), held);
  s.debugEnabled = false;  // the debug destination is closed
  ASSERT_TRUE(qevexec::prepareCrashReport(s));
  EXPECT_EQ(openDescriptors(), held - 1);

  qevexec::writeCrashReport(SIGSEGV, nullptr, nullptr);
  EXPECT_TRUE(lines(dir_ + "/first.log").empty());
  EXPECT_GE(lines(dir_ + "/second.log").size(), 3u);
}

TEST_F(CrashReportTest, SyslogDestinationGetsErrorPriorityDatagrams) {
  std::string sock = dir_ + "/log.sock";
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zeroed and at most size - 1 bytes are copied, so the path stays terminated.
  strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  CrashReportSettings s;
  // The mixed case is intended: the word must select syslog in any such spelling, not name a file.
  s.mainLocation = "SysLog";
  s.debugLocation = "syslog";
  s.syslogSocket = sock;
  ASSERT_TRUE(qevexec::prepareCrashReport(s));
  qevexec::writeCrashReport(SIGSEGV, nullptr, nullptr);

  std::vector<std::string> got;
  char buf[65536];
  // One datagram holds the first message, the other the header with its frames. Both are queued
  // once the writer returns, so receiving need not wait.
  for (int i = 0; i < 2; ++i) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    got.emplace_back(buf, static_cast<size_t>(n));
  }
  close(fd);
  // In syslog, 11 is facility 1 (user) times 8 plus severity 3 (error). Datagrams are not split
  // into lines, so the message keeps its newline.
  EXPECT_EQ(messageOf(got[0], "[ERROR]  ", "<11>"), "Encountered unhandled exception.\n") << got[0];
  EXPECT_NE(messageOf(got[1], "[ERROR]  ", "<11>").rfind("*** [PID ", 0), std::string::npos)
      << got[1];
  EXPECT_NE(got[1].find("Signal 11 Segmentation fault"), std::string::npos);
  EXPECT_NE(got[1].find("\n    [bt]: (0) "), std::string::npos);
}

// The installed handler in a child process: the crash comes on a worker thread while the
// logger's line lock is held, and the report must still reach the log before the signal ends the
// process.
class CrashHandlerDeathTest : public CrashReportTest {
 protected:
  // Has to run before the child is started, which then finds the file, the layout and the reset
  // state. The temporary stream closes at the end of its statement, so the file is complete before
  // the resets.
  void configure() {
    log_ = dir_ + "/qev.log";
    std::ofstream(dir_ + "/qev.conf")
        << "{\"QEVLogLocation\": \"" << log_ << "\", \"CaptureUnhandledExceptionStack\": \"true\"}";
    paths_.change([this](qev::Layout& l) {
      l.configFile = dir_ + "/qev.conf";
      l.logLinkDir = dir_;
      l.logBackupDir = dir_ + "/none";
    });
    qev::testing::resetConfig();
    qev::testing::resetLogger();
  }
  std::string log_;
};

void crashOnWorkerWithLoggerLocked(void* page) {
  qevexec::installCrashHandler();
  CPlusPlusLogging::Logger::getInstance()->lock();
  // The worker faults while the main thread holds the lock and waits in join, so a handler that
  // waited for that lock would hang. The volatile access keeps the store from being optimized
  // away.
  std::thread([page] { *static_cast<volatile int*>(page) = 1; }).join();
}

// Here the crashing thread is itself the owner of the lock.
void abortWithLoggerLocked() {
  qevexec::installCrashHandler();
  CPlusPlusLogging::Logger::getInstance()->lock();
  abort();
}

TEST_F(CrashHandlerDeathTest, FaultOnAWorkerThreadIsReportedAndEndsTheProcessBySigsegv) {
  configure();
  // A mapped page without access rights faults at an address the parent knows and can look for in
  // the header.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_EXIT(crashOnWorkerWithLoggerLocked(page), ::testing::KilledBySignal(SIGSEGV), "");
  std::ostringstream all;
  for (auto& l : lines(log_)) all << l << "\n";
  EXPECT_NE(all.str().find("QEV_EXEC: Encountered unhandled exception.\n"), std::string::npos)
      << all.str();
  EXPECT_NE(all.str().find("] Signal 11 Segmentation fault, address is " +
                           fmtPointer(reinterpret_cast<uintptr_t>(page)) + " from 0x"),
            std::string::npos)
      << all.str();
  EXPECT_NE(all.str().find("\n    [bt]: (0) "), std::string::npos);
  munmap(page, 4096);
}

TEST_F(CrashHandlerDeathTest, AbortIsReportedAndEndsTheProcessBySigabrt) {
  configure();
  EXPECT_EXIT(abortWithLoggerLocked(), ::testing::KilledBySignal(SIGABRT), "");
  std::ostringstream all;
  for (auto& l : lines(log_)) all << l << "\n";
  // The address after this text is left open, as an abort has no faulting address to compare with.
  EXPECT_NE(all.str().find("] Signal 6 Aborted, address is "), std::string::npos) << all.str();
  EXPECT_NE(all.str().find("\n    [bt]: (0) "), std::string::npos);
}

}  // namespace
