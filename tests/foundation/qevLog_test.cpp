/*
 * Sends lines through the logging macros and compares what arrives at a syslog sink. With the
 * default threshold, errors and warnings must come through complete with tag and line number,
 * while the arguments of lower levels must not even be evaluated. A second case fixes the length
 * at which a long message is cut.
 */
#include "foundation/qevLog.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>

#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/qevConfig.h"
#include "foundation/qevSyslog.h"
#include "support/layout.h"

namespace {

// The log sites against a logger with the built-in defaults (syslog, warning and up).
class LogSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((paths_.root() + "/backup_log").c_str(), 0700);
    qev::testing::setSyslogSink([this](int priority, const std::string& text) {
      std::lock_guard<std::mutex> g(m_);
      lines_.emplace_back(priority, text);
    });
    qev::testing::resetLogger();
    qev::testing::resetConfig();
  }
  // The sink captures this fixture, so it has to be removed before the fixture goes away.
  void TearDown() override {
    qev::testing::resetLogger();
    qev::testing::resetConfig();
    qev::testing::setSyslogSink(nullptr);
  }
  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
  }

  qevtest::ScopedLayout paths_{"qev-log"};
  std::mutex m_;
  std::vector<std::pair<int, std::string>> lines_;
};

TEST_F(LogSiteTest, AdmittedLinesCarryTagAndLineAndOthersFormatNothing) {
  // Counts how often an argument is evaluated. The info and debug calls pass it too, so a total of
  // 2 shows that they were dropped before their arguments ran.
  int formatted = 0;
  auto counted = [&formatted](const char* text) {
    ++formatted;
    return text;
  };
  const char* tag = "TAG";
  // The macro must not disturb errno before it evaluates its arguments, or the line would show
  // another number.
  errno = ENOENT;
  // The error macro has to stay on the very next line for this number to hold.
  const int errorLine = __LINE__ + 1;
  QEV_LOG_ERROR("MOD", "open failed: %d %s", errno, counted("x"));
  QEV_LOG_WARNING(tag, "slow %s", counted("disk"));
  QEV_LOG_INFO("MOD", "hidden %s", counted("info"));
  QEV_LOG_DEBUG("MOD", "hidden %s", counted("debug"));
  EXPECT_EQ(formatted, 2);
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, LOG_ERR);
  char want[128];
  snprintf(want, sizeof want, "[ERROR]   %03d MOD: open failed: %d x\n", errorLine, ENOENT);
  EXPECT_EQ(got[0].second, want);
  EXPECT_EQ(got[1].first, LOG_WARNING);
  EXPECT_NE(got[1].second.find(" TAG: slow disk\n"), std::string::npos);
}

TEST_F(LogSiteTest, LongLineIsCutAtTheBuffer) {
  const std::string text(5000, 'a');
  QEV_LOG_ERROR("MOD", "%s", text.c_str());
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  const std::string& line = got[0].second;
  size_t start = line.find("MOD: ") + 5;
  // 4095 characters are what a 4096-byte buffer holds beside its NUL. The newline is still added
  // after the cut, so the line stays complete.
  EXPECT_EQ(line.substr(start), std::string(4095, 'a') + "\n");
}

}  // namespace
