// qev::testing: the foundation's hooks for unit tests.
//
// The shipped programs never call these; every path stays the built-in constant unless a test
// process points it elsewhere. Call them while no other thread uses the foundation (before the
// threads under test start, after they are joined). An empty path restores the built-in one.
//
//   qev::testing::setConfigFilePath("/tmp/x/qev.conf");   // file the next qevConfig reads
//   qev::testing::resetConfig();                          // next getInstance() reads it afresh
//   qev::testing::setSyslogSink(fn);                      // capture instead of syslog(3)
//   qev::testing::resetLogger();                          // next getInstance() builds afresh
//
// A test that wants log lines in a file writes a configuration naming the file as
// "QEVLogLocation", points setConfigFilePath at it and resets the configuration and the logger.
#ifndef QEV_FOUNDATION_QEVTESTSEAMS_H
#define QEV_FOUNDATION_QEVTESTSEAMS_H

#include <functional>
#include <string>

namespace qev {

// Every syslog line of the foundation goes through here: identity "qev", facility LOG_USER,
// the connection opened and closed around the line.
void syslogLine(int priority, const std::string& text);

namespace testing {

// Receives (priority, text) of every syslog line instead of syslog(3); nullptr restores it.
using SyslogSink = std::function<void(int priority, const std::string& text)>;
void setSyslogSink(SyslogSink sink);

// The configuration file read by the next qevConfig construction.
void setConfigFilePath(const std::string& path);
// Deletes the configuration singleton (and clears the defaults flag); the next getInstance()
// reads the file again.
void resetConfig();

// The device the SMBIOS reader reads (a table file in the same layout).
void setSmbiosDevicePath(const std::string& path);

// Deletes the logger singleton; the next getInstance() builds it from the current
// configuration. Does not reset the configuration.
void resetLogger();
// Directory the logger puts its links into (built-in: install directory + "/tmp") and the log
// backup directory it links (built-in: "/scratch/log/yoxqev/backup_log").
void setLogLinkDirectory(const std::string& dir);
void setLogBackupDirectory(const std::string& dir);

}  // namespace testing
}  // namespace qev

#endif  // QEV_FOUNDATION_QEVTESTSEAMS_H
