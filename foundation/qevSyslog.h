// qevSyslog: the foundation's one way to the system log, and its test sink.
//
// Every syslog line of the system goes through syslogLine: identity "qev", facility LOG_USER,
// the connection opened and closed around the line. Unit tests capture the lines instead
// (tests/support/test_log.h) with qev::testing::setSyslogSink.
//
// Thread-safety: syslogLine may be called from any thread; the sink is swapped under a mutex
// and called outside it.
#ifndef QEV_FOUNDATION_QEVSYSLOG_H
#define QEV_FOUNDATION_QEVSYSLOG_H

#include <functional>
#include <string>

namespace qev {

void syslogLine(int priority, const std::string& text);

namespace testing {
// Receives (priority, text) of every syslog line instead of syslog(3); nullptr restores it.
using SyslogSink = std::function<void(int priority, const std::string& text)>;
void setSyslogSink(SyslogSink sink);
}  // namespace testing

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVSYSLOG_H
