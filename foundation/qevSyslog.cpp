// The foundation's one way to syslog, with the test sink of qev::testing.
#include "foundation/qevSyslog.h"

#include <syslog.h>

#include <mutex>

namespace qev {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

testing::SyslogSink& sink() {
  static testing::SyslogSink s;
  return s;
}

}  // namespace

void syslogLine(int priority, const std::string& text) {
  testing::SyslogSink s;
  {
    std::lock_guard<std::mutex> g(sinkMutex());
    s = sink();
  }
  if (s) {
    s(priority, text);
    return;
  }
  openlog("qev", 0, LOG_USER);
  syslog(priority, "%s", text.c_str());
  closelog();
}

namespace testing {

void setSyslogSink(SyslogSink s) {
  std::lock_guard<std::mutex> g(sinkMutex());
  sink() = std::move(s);
}

}  // namespace testing
}  // namespace qev
