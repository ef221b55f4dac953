// qevUtils: host facts and small helpers of the foundation.
//
// A class of mostly static operations. The time texts give every event record its "EventTime"
// (getTime) and every file log line its leading time (getDateTime); they convert the current time
// into a broken-down local time of the call's own, so concurrent calls never disturb each other.
// The boot time is one class-wide value written once at start and read later without a lock.
// Operations that are not static use no object state except the refresh interval.
//
// Thread-safety: every operation may be called from any thread, except where a block below says
// otherwise.
#ifndef QEV_FOUNDATION_QEVUTILS_H
#define QEV_FOUNDATION_QEVUTILS_H

#include <time.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class qevUtils {
 public:
  // Time texts.
  // Current local time as "%F %T" (19 characters, e.g. "2026-01-05 09:03:07").
  static std::string getTime();
  // Log time text: month abbreviation, day without padding, "HH:MM:SS" ("Jan 5 09:03:07").
  static std::string getDateTime();
  // Abbreviation of the local time zone in force now.
  static std::string getTimeZone();
  // Seconds since the epoch of a host-log time stamp "YYYY-MM-DDTHH:MM:SS..." read as local
  // time; 0 (and a debug log line) for a text shorter than 20 characters. A field without digits
  // throws std::invalid_argument, which reaches the caller.
  static int64_t toEpoc(const std::string& timestamp);
  // result = end - start, borrowing one second when the nanoseconds would go negative.
  static void diffTimespec(const timespec& end, const timespec& start, timespec& result);
  // Host boot time in seconds since the epoch; 0 until set. Set once at start.
  static void setSystemCurrentBootTime(int64_t bootTime);
  static int64_t getSystemCurrentBootTime();
  // A per-object value that nothing else reads.
  void setCacheRefreshTimeInterval(int64_t interval);
  int64_t getCacheRefreshTimeInterval();

  // Host facts, PCI list look-ups and utilities.

 private:
  int64_t cacheRefreshTimeInterval_ = 0;
};

#endif  // QEV_FOUNDATION_QEVUTILS_H
