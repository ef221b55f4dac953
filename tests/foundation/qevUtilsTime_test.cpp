/*
 * Checks the time helpers of qevUtils: texts made from the current time, host log stamps turned
 * into epoch seconds, timespec subtraction, and the stored boot time and refresh interval. The
 * fixture sets the zone to UTC before each test and a scoped fake clock supplies the current time,
 * so the expected texts are fixed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/qevUtils.h"
#include "support/fakes.h"
#include "support/test_log.h"

namespace {

class TimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

time_t utc(int year, int mon, int day, int h, int m, int s) {
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0.
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // timegm ignores TZ, so the result also holds after a test changes the zone.
  return timegm(&t);
}

TEST_F(TimeTextTest, EventAndLogTimeTexts) {
  struct Case {
    time_t at;
    const char* event;
    const char* log;
  };
  const Case cases[] = {
      {utc(2026, 1, 5, 9, 3, 7), "2026-01-05 09:03:07", "Jan 5 09:03:07"},
      {utc(2025, 12, 31, 23, 59, 59), "2025-12-31 23:59:59", "Dec 31 23:59:59"},
      {utc(2024, 2, 29, 0, 0, 0), "2024-02-29 00:00:00", "Feb 29 00:00:00"},
  };
  for (const Case& c : cases) {
    qevtest::FakeClock clock(c.at);
    qevtest::ScopedClock scoped(&clock);
    EXPECT_EQ(qevUtils::getTime(), c.event);
    EXPECT_EQ(qevUtils::getDateTime(), c.log);
    EXPECT_EQ(qevUtils::getTimeZone(), "UTC");
  }
  // POSIX zone texts count westward, so "CET-1" is one hour ahead of UTC and 09:03:07 reads as
  // 10:03:07.
  setenv("TZ", "CET-1", 1);
  tzset();
  qevtest::FakeClock clock(utc(2026, 1, 5, 9, 3, 7));
  qevtest::ScopedClock scoped(&clock);
  EXPECT_EQ(qevUtils::getTime(), "2026-01-05 10:03:07");
  EXPECT_EQ(qevUtils::getTimeZone(), "CET");
}

TEST_F(TimeTextTest, HostLogTimeStamps) {
  {
    // Debug lines on, to syslog, captured.
    qevtest::TestLog log("qev-time");
    log.configure(R"({"EnableDebugLog": true, "CliMode": "test"})", false);
    log.capture();
    EXPECT_EQ(qevUtils::toEpoc("2026-01-05T09:03:07"), 0);  // 19 characters
    std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());  // the install paths may add an SMBIOS line first
    // The three characters after the eight-character prefix are copied from the line itself, so
    // their value is not checked.
    EXPECT_EQ(lines.back(),
              "[DEBUG] " + lines.back().substr(8, 3) + " QEV_UTILS: Invalid time stamp format.\n");
  }
  EXPECT_EQ(qevUtils::toEpoc(""), 0);
  EXPECT_EQ(qevUtils::toEpoc("2026-01-05T09:03:07Z"), utc(2026, 1, 5, 9, 3, 7));
  // A space may stand in place of the "T", and the fraction is dropped.
  EXPECT_EQ(qevUtils::toEpoc("2026-01-05 09:03:07.123456Z"), utc(2026, 1, 5, 9, 3, 7));
  EXPECT_EQ(qevUtils::toEpoc("2026-13-01T00:00:00Z"), utc(2027, 1, 1, 0, 0, 0));  // normalised
  EXPECT_THROW(qevUtils::toEpoc("2026-xx-05T09:03:07Z"), std::invalid_argument);
}

TEST_F(TimeTextTest, DiffTimespecBorrows) {
  timespec r{};
  // 100 - 200 ns is negative, so one second is borrowed: 2 s becomes 1 s, and 1000000100 - 200
  // gives 999999900 ns.
  qevUtils::diffTimespec({5, 100}, {3, 200}, r);
  EXPECT_EQ(r.tv_sec, 1);
  EXPECT_EQ(r.tv_nsec, 999999900);
  qevUtils::diffTimespec({5, 300}, {3, 200}, r);
  EXPECT_EQ(r.tv_sec, 2);
  EXPECT_EQ(r.tv_nsec, 100);
}

TEST_F(TimeTextTest, BootTimeAndRefreshInterval) {
  // The boot time is set through the class, not an object, so this check needs a process in which
  // nobody has set it yet.
  EXPECT_EQ(qevUtils::getSystemCurrentBootTime(), 0);
  qevUtils::setSystemCurrentBootTime(1700000000);
  EXPECT_EQ(qevUtils::getSystemCurrentBootTime(), 1700000000);
  qevUtils a, b;
  a.setCacheRefreshTimeInterval(30);
  EXPECT_EQ(a.getCacheRefreshTimeInterval(), 30);
  // The interval belongs to each object: setting it on a leaves b at 0.
  EXPECT_EQ(b.getCacheRefreshTimeInterval(), 0);
}

}  // namespace
