// Time texts of qevUtils: event and log time texts, host-log time stamps, boot time.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "foundation/qevUtilsLog.h"

namespace {

// Indexed by tm_mon, which counts from 0; the fixed table keeps the names English whatever the
// locale.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Written once as the resource managers start, read later by the boot-event logic.
std::atomic<int64_t> systemCurrentBootTime{0};

// The time comes from the replaceable clock, so a test can script it. localtime_r fills the
// caller's own struct, which keeps concurrent callers apart.
struct tm localNow() {
  time_t now = qev::clock().now();
  struct tm t;
  memset(&t, 0, sizeof t);
  localtime_r(&now, &t);
  return t;
}

// Pads to two digits: 7 becomes "07" and 12 stays "12".
void appendTwoDigits(std::string& out, int v) {
  char buf[16];
  snprintf(buf, sizeof buf, v < 10 ? "%02d" : "%d", v);
  out += buf;
}

}  // namespace

// Gives local time in the form "2024-03-05 07:08:09".
std::string qevUtils::getTime() {
  struct tm t = localNow();
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%F %T", &t);
  return std::string(buf, n);
}

// The day is not padded but the clock fields are, so the same moment reads "Mar 5 07:08:09".
std::string qevUtils::getDateTime() {
  struct tm t = localNow();
  std::string out = (t.tm_mon >= 0 && t.tm_mon < 12) ? kMonths[t.tm_mon] : "";
  char day[16];
  snprintf(day, sizeof day, "%d", t.tm_mday);
  out += ' ';
  out += day;
  out += ' ';
  appendTwoDigits(out, t.tm_hour);
  out += ':';
  appendTwoDigits(out, t.tm_min);
  out += ':';
  appendTwoDigits(out, t.tm_sec);
  return out;
}

std::string qevUtils::getTimeZone() {
  struct tm t = localNow();
  return t.tm_zone ? std::string(t.tm_zone) : std::string();
}

// Fields are cut at fixed offsets, as in "2024-03-05T07:08:09Z", which has exactly the 20
// characters required. A shorter text returns 0, whereas a long enough one with a field lacking
// digits throws, so callers must handle both. The separators are not checked.
int64_t qevUtils::toEpoc(const std::string& timestamp) {
  if (timestamp.size() < 20) {
    QEV_UTILS_DEBUG("Invalid time stamp format.");
    return 0;
  }
  struct tm t;
  memset(&t, 0, sizeof t);
  // std::stoi: leading blanks and a sign accepted, stops at the first non-digit, and throws
  // std::invalid_argument for a field without digits.
  t.tm_year = std::stoi(timestamp.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(timestamp.substr(5, 2)) - 1;
  t.tm_mday = std::stoi(timestamp.substr(8, 2));
  t.tm_hour = std::stoi(timestamp.substr(11, 2));
  t.tm_min = std::stoi(timestamp.substr(14, 2));
  t.tm_sec = std::stoi(timestamp.substr(17, 2));
  t.tm_isdst = localNow().tm_isdst;
  return static_cast<int64_t>(mktime(&t));
}

// Borrows one second when the nanoseconds would go negative: from 3 s 900000000 ns to 5 s
// 100000000 ns gives 1 s and 200000000 ns. With normalised inputs tv_nsec stays within 0 to
// 999999999.
void qevUtils::diffTimespec(const timespec& end, const timespec& start, timespec& result) {
  if (end.tv_nsec < start.tv_nsec) {
    result.tv_sec = end.tv_sec - start.tv_sec - 1;
    result.tv_nsec = end.tv_nsec - start.tv_nsec + 1000000000L;
  } else {
    result.tv_sec = end.tv_sec - start.tv_sec;
    result.tv_nsec = end.tv_nsec - start.tv_nsec;
  }
}

void qevUtils::setSystemCurrentBootTime(int64_t bootTime) {
  systemCurrentBootTime = bootTime;
}

// Gives 0 until the setter has run.
int64_t qevUtils::getSystemCurrentBootTime() {
  return systemCurrentBootTime;
}

void qevUtils::setCacheRefreshTimeInterval(int64_t interval) {
  cacheRefreshTimeInterval_ = interval;
}

int64_t qevUtils::getCacheRefreshTimeInterval() {
  return cacheRefreshTimeInterval_;
}
