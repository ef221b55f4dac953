/*
 * Builds loggers from configuration texts and compares what reaches the syslog sink, the log files
 * and the link directory. The logger helper writes the file, drops the old logger and
 * configuration, empties the captured lines and only then asks for an instance. Whatever the sink
 * holds afterwards therefore comes from building that logger or from calls made on it. All file
 * paths lie under the folder of a scoped layout, and a fake clock fixes the time stamps where they
 * are compared.
 */
#include "foundation/qevLogger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/qevConfig.h"
#include "foundation/qevSyslog.h"
#include "support/fakes.h"
#include "support/layout.h"

using CPlusPlusLogging::Logger;

namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File lines carry local time, so the zone is fixed before any are written; tzset makes the C
    // library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_FALSE(dir_.empty());
    links_ = dir_ + "/links";
    mkdir(links_.c_str(), 0700);
    // Moves the configuration file, the link directory and the backup directory into the test
    // folder, so links are never made in the built-in places.
    paths_.change([this](qev::Layout& l) {
      l.configFile = dir_ + "/qev.conf";
      l.logLinkDir = links_;
      l.logBackupDir = dir_ + "/backup_log";
    });
    qev::testing::setSyslogSink([this](int priority, const std::string& text) {
      std::lock_guard<std::mutex> g(m_);
      syslog_.emplace_back(priority, text);
    });
  }
  // The sink goes last, so that it can still take lines while the logger is dropped, but before
  // the fixture it captures is gone.
  void TearDown() override {
    qev::testing::resetLogger();
    qev::testing::resetConfig();
    qev::testing::setSyslogSink(nullptr);
  }
  // A fresh logger built from the given configuration text.
  Logger* logger(const std::string& config) {
    {
      std::ofstream out(dir_ + "/qev.conf", std::ios::trunc);
      out << config;
    }
    // Both have to go: a logger or a configuration that survived would keep the settings of the
    // previous text.
    qev::testing::resetLogger();
    qev::testing::resetConfig();
    {
      std::lock_guard<std::mutex> g(m_);
      // Cleared before the new logger is built, not after, because some tests check lines written
      // during construction.
      syslog_.clear();
    }
    return Logger::getInstance();
  }
  std::vector<std::pair<int, std::string>> syslog() {
    std::lock_guard<std::mutex> g(m_);
    return syslog_;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string linkTarget(const std::string& path) {
    char buf[4096];
    // readlink adds no NUL, so the returned count sets the length. A path that is missing or isn't
    // a link gives an empty string.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, n);
  }

  qevtest::ScopedLayout paths_{"qev-logger"};
  std::string dir_ = paths_.root(), links_;
  std::mutex m_;
  std::vector<std::pair<int, std::string>> syslog_;
};

TEST_F(LoggerTest, DefaultsWriteErrorsAndWarningsToSyslog) {
  mkdir((dir_ + "/backup_log").c_str(), 0700);
  Logger* log = logger("");  // no usable file: built-in defaults
  EXPECT_EQ(log->getLoglevel(), CPlusPlusLogging::LOG_LEVEL_WARNING);
  EXPECT_EQ(log->getDebugLoglevel(), CPlusPlusLogging::LOG_LEVEL_DISABLED);
  log->error("disk gone", "TAG", 7);
  log->warning("slow", "TAG", 99);
  log->info("hidden", "TAG", 1);
  log->debug("hidden", "TAG", 1);
  log->always("start", "MAIN", 2215);
  // Level tags are padded to a common width, except that always writes "[INFO] " with a single
  // blank and goes out at LOG_INFO although the threshold is warning.
  std::vector<std::pair<int, std::string>> want = {
      {LOG_ERR, "[ERROR]   007 TAG: disk gone\n"},
      {LOG_WARNING, "[WARNING] 099 TAG: slow\n"},
      {LOG_INFO, "[INFO] 2215 MAIN: start\n"},
  };
  EXPECT_EQ(syslog(), want);
  // Building the logger also links the backup directory, even when no log file is in use.
  EXPECT_EQ(linkTarget(links_ + "/backup_log"), dir_ + "/backup_log");
}

TEST_F(LoggerTest, LevelTextPicksTheThreshold) {
  struct Case {
    const char* level;
    CPlusPlusLogging::LOG_LEVEL threshold;
    size_t lines;  // of error, warning, info, always
  };
  // The always call ignores the threshold, so each count is one more than the levels admitted:
  // "Error" lets through error and always, which makes 2.
  const Case cases[] = {
      {"Error", CPlusPlusLogging::LOG_LEVEL_ERROR, 2},
      {"Warning", CPlusPlusLogging::LOG_LEVEL_WARNING, 3},
      {"INFO", CPlusPlusLogging::LOG_LEVEL_INFO, 4},
      {"Verbose", CPlusPlusLogging::LOG_LEVEL_WARNING, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // "Verbose" is refused by the store ("Warning"); the others pass as written.
    Logger* log = logger(std::string("{\"CliMode\": \"test\", \"LoggingLevel\": \"") + c.level +
                         "\", \"QEVLogLocation\": \"SYSLOG\"}");
    EXPECT_EQ(log->getLoglevel(), c.threshold);
    log->error("e", "T", 1);
    log->warning("w", "T", 1);
    log->info("i", "T", 1);
    log->always("a", "T", 1);
    EXPECT_EQ(syslog().size(), c.lines);
  }
  Logger* log = logger("");
  // After this call only one of the two lines below gets out, where the default warning threshold
  // would let both through.
  log->enaleLog();
  log->error("e", "T", 1);
  log->always("a", "T", 1);
  EXPECT_EQ(syslog().size(), 1u);
}

TEST_F(LoggerTest, LineNumberText) {
  Logger* log = logger("");
  // The number is padded with zeros to three characters, the sign included, and cut after four: -5
  // becomes "-05" and 12345 becomes "1234".
  const std::pair<int, const char*> cases[] = {{7, "007"},     {99, "099"},     {100, "100"},
                                               {2215, "2215"}, {12345, "1234"}, {-5, "-05"}};
  for (auto& c : cases) log->error("m", "T", c.first);
  auto lines = syslog();
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(lines[i].second, std::string("[ERROR]   ") + cases[i].second + " T: m\n");
}

TEST_F(LoggerTest, FileLogCreatesDirectoriesAndLinks) {
  qevtest::FakeClock clock(1767603787);  // 2026-01-05 09:03:07 UTC
  qevtest::ScopedClock scoped(&clock);
  std::string main = dir_ + "/var/log/qev/qev.log";
  std::string debug = dir_ + "/dbg/sub/debug.log";
  Logger* log = logger("{\"QEVLogLocation\": \"" + main + "\", \"DebugLogLocation\": \"" + debug +
                       "\", \"EnableDebugLog\": true, \"LoggingLevel\": \"Info\"}");
  struct stat st;
  // Checked before the first log call, which shows that missing directories are made while the
  // logger is built, and for the owner only.
  ASSERT_EQ(stat((dir_ + "/var/log/qev").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  log->error("bad", "TAG", 12);
  log->warning("warn", "TAG", 13);
  log->info("note\nsecond line", "TAG", 140);
  log->always("up", "TAG", 1);
  log->debug("dbg", "TAG", 2);
  // The day has no padding, and a newline inside a message is kept, so the second line of the note
  // carries no prefix of its own.
  EXPECT_EQ(read(main),
            "Jan 5 09:03:07 [ERROR]   012 TAG: bad\n"
            "Jan 5 09:03:07 [WARNING] 013 TAG: warn\n"
            "Jan 5 09:03:07 [INFO]    140 TAG: note\nsecond line\n"
            "Jan 5 09:03:07 [INFO] 001 TAG: up\n");
  EXPECT_EQ(read(debug), "Jan 5 09:03:07 [DEBUG] 002 TAG: dbg\n");
  EXPECT_EQ(linkTarget(links_ + "/qev.log"), main);
  EXPECT_EQ(linkTarget(links_ + "/debug.log"), debug);
  // With both locations set to files, syslog gets no copy.
  EXPECT_TRUE(syslog().empty());
}

// A log location in a folder others can write: a link planted there is never followed.
TEST_F(LoggerTest, LogFilesAreNeverOpenedThroughALink) {
  const std::string victim = dir_ + "/victim", main = dir_ + "/qev.log", debug = dir_ + "/dbg.log";
  { std::ofstream(victim) << "keep\n"; }
  ASSERT_EQ(symlink(victim.c_str(), main.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), debug.c_str()), 0);
  Logger* log = logger("{\"QEVLogLocation\": \"" + main + "\", \"DebugLogLocation\": \"" + debug +
                       "\", \"EnableDebugLog\": true}");
  log->error("bad", "TAG", 12);
  log->debug("dbg", "TAG", 2);
  // Both logs pointed at this file through links, and the calls above must leave it as it was.
  EXPECT_EQ(read(victim), "keep\n");
  // The failed open must not pass in silence: with its file refused, the logger names the path on
  // syslog.
  bool reported = false;
  for (const auto& line : syslog())
    if (line.second.find("Error opening QEV log file [" + main + "]") != std::string::npos)
      reported = true;
  EXPECT_TRUE(reported);

  // A fresh file is owner-only.
  const std::string fresh = dir_ + "/fresh.log";
  logger("{\"QEVLogLocation\": \"" + fresh + "\", \"CliMode\": \"test\"}")->error("x", "T", 1);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, DebugToSyslogBesideAFileLog) {
  // No debug location is given, so debug lines go to its default, syslog, while the main log stays
  // in its file.
  Logger* log =
      logger("{\"QEVLogLocation\": \"" + dir_ + "/qev.log\", \"EnableDebugLog\": \"TRUE\"}");
  log->debug("probe", "QEV_UTILS", 42);
  auto lines = syslog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(LOG_DEBUG, std::string("[DEBUG] 042 QEV_UTILS: probe\n")));
}

TEST_F(LoggerTest, DebugFileWhileDebugIsOff) {
  std::string debug = dir_ + "/d1/d2/debug.log";
  logger("{\"QEVLogLocation\": \"" + dir_ + "/qev.log\", \"DebugLogLocation\": \"" + debug + "\"}");
  struct stat st;
  EXPECT_EQ(stat((dir_ + "/d1/d2").c_str(), &st), 0);  // directories made
  EXPECT_NE(stat(debug.c_str(), &st), 0);              // file not opened
  // The link is made only for a debug file that exists; with debug off nothing creates it, so
  // there is none yet.
  EXPECT_EQ(lstat((links_ + "/debug.log").c_str(), &st), -1);

  { std::ofstream(debug) << "old\n"; }
  logger("{\"QEVLogLocation\": \"" + dir_ + "/qev.log\", \"DebugLogLocation\": \"" + debug + "\"}");
  // Now that the file is there, the link appears although debug is still off.
  EXPECT_EQ(linkTarget(links_ + "/debug.log"), debug);
}

TEST_F(LoggerTest, LinkSteps) {
  // A log placed in the link directory itself is left alone.
  std::string inLinks = links_ + "/qev.log";
  // The log's own path equals the path its link would have, so making the link would put it in the
  // place of the log itself.
  logger("{\"QEVLogLocation\": \"" + inLinks + "\", \"CliMode\": \"test\"}");
  auto lines = syslog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, LOG_WARNING);
  EXPECT_EQ(lines[0].second, "Target path(" + inLinks + ") matches symbolic link path(" + inLinks +
                                 "). Hence, symbolic link will not be created.");
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and report a regular file either
  // way.
  ASSERT_EQ(lstat(inLinks.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Same base name: the debug log's link replaces the main log's.
  std::string main = dir_ + "/a/same.log", debug = dir_ + "/b/same.log";
  // The debug file is made by hand because debug is off here, and without an existing file its
  // link would be skipped.
  mkdir((dir_ + "/b").c_str(), 0700);
  { std::ofstream(debug) << ""; }
  logger("{\"QEVLogLocation\": \"" + main + "\", \"DebugLogLocation\": \"" + debug + "\"}");
  EXPECT_EQ(linkTarget(links_ + "/same.log"), debug);

  // A working file that happens to carry a log's name is never removed.
  std::string working = links_ + "/work.log";
  { std::ofstream(working) << "keep"; }
  // The log's base name leads to the same path as the working file, so the logger meets a regular
  // file where it wants a link and has to leave it.
  logger("{\"QEVLogLocation\": \"" + dir_ + "/work.log\", \"CliMode\": \"test\"}");
  EXPECT_EQ(read(working), "keep");
}

TEST_F(LoggerTest, MissingLogDirectoryEndsTheProcess) {
  { std::ofstream(dir_ + "/plain") << "x"; }
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // "plain" is a regular file, so no directory can be made below it. Exit code 246 stands for the
  // main log's directory and 245 for the debug log's.
  EXPECT_EXIT(logger("{\"QEVLogLocation\": \"" + dir_ + "/plain/sub/qev.log\", \"CliMode\": 1}"),
              ::testing::ExitedWithCode(246), "");
  // Debug isn't enabled here, yet the process still ends, because the debug directories are made
  // in any case.
  EXPECT_EXIT(logger("{\"QEVLogLocation\": \"" + dir_ + "/qev.log\", \"DebugLogLocation\": \"" +
                     dir_ + "/plain/d/debug.log\"}"),
              ::testing::ExitedWithCode(245), "");
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  std::string main = dir_ + "/qev.log";
  Logger* log = logger("{\"QEVLogLocation\": \"" + main + "\", \"LoggingLevel\": \"Info\"}");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([log, t] {
      // Each thread writes 50 copies of its own letter, so a line mixed from two threads shows up
      // as a wrong length or a second letter.
      for (int i = 0; i < 200; ++i) log->info(std::string(50, static_cast<char>('a' + t)), "T", t);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read(main));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // The message holds only letters, so the last ": " is the one in front of it; the colons in
    // the time stamp come earlier.
    size_t colon = line.rfind(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    std::string msg = line.substr(colon + 2);
    ASSERT_EQ(msg.size(), 50u) << line;
    EXPECT_EQ(msg, std::string(50, msg[0]));
  }
  // 4 threads with 200 lines each; a smaller count would mean lost lines.
  EXPECT_EQ(count, 800);
}

}  // namespace
