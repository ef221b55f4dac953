// CPlusPlusLogging::Logger: the one log of the system.
//
// A process-wide singleton that is never destroyed (docs/adding-a-subsystem.md, "Singletons"):
// m_Instance, null at load, set by new in the first getInstance() (loggerInit calls it); its
// constructor is the first user of qevConfig. Two destinations, the main log and the debug log,
// each a file of its own or syslog (identity "qev", facility LOG_USER). A file line is
//   <time text> <prefix> <line number> <module tag>: <message>\n
// and a syslog line the same without the time text. When the main log is a file the constructor
// creates the missing directories of both log paths (mode 0700), ending the process with status
// 246 (main) or 245 (debug) when it cannot, and links the log files and the log backup directory
// into the install directory's "tmp" directory. Log files are opened as qevLogFile.h says: never
// through a symbolic link, a regular file only, created with mode 0600.
//
// Callers test the level before formatting: error getLoglevel() <= 4, warning <= 3, info <= 2,
// debug getDebugLoglevel() == 1 or getLoglevel() <= 1; format into a 4096-byte buffer; pass the
// module tag of the source file and __LINE__. The writers test again.
//
// Thread-safety: any thread may log; one line mutex serialises every line. The mutex is the
// innermost lock of the system and not recursive: nothing called while it is held logs.
// getInstance() takes no lock; the first call must happen before a second thread logs.
#ifndef QEV_FOUNDATION_QEVLOGGER_H
#define QEV_FOUNDATION_QEVLOGGER_H

#include <pthread.h>

#include <fstream>
#include <string>

#include "foundation/qevUniqueFd.h"

namespace qev {
namespace testing {
// For unit tests only, while no other thread logs: deletes the logger singleton; the next
// getInstance() builds it from the current configuration (which it does not reset).
void resetLogger();
}  // namespace testing
}  // namespace qev

namespace CPlusPlusLogging {

enum LOG_LEVEL {
  LOG_LEVEL_DEBUG = 1,
  LOG_LEVEL_INFO = 2,
  LOG_LEVEL_WARNING = 3,
  LOG_LEVEL_ERROR = 4,
  LOG_LEVEL_DISABLED = 12,
};

enum LOG_TYPE {
  FILE_LOG = 1,
  SYSLOG_LOG = 2,
};

class Logger {
 public:
  static void loggerInit();
  static Logger* getInstance();

  void error(std::string message, std::string module, int line);
  void warning(std::string message, std::string module, int line);
  void info(std::string message, std::string module, int line);
  void debug(std::string message, std::string module, int line);
  // Written at every level as an "[INFO]" line to the main destination.
  void always(std::string message, std::string module, int line);

  LOG_LEVEL getLoglevel();       // main threshold: 2 Info, 3 Warning, 4 Error
  LOG_LEVEL getDebugLoglevel();  // 1 when "EnableDebugLog" is true, else 12

  int lock();
  int unlock();

  void logIntoFile(std::string& prefix, std::string& message, std::string& module, int line);
  void logIntoSyslog(std::string& prefix, std::string& message, std::string& module, int line);

  // Moves a log file of 500000000 bytes or more into the backup directory and starts it afresh.
  // Exported; no caller.
  void isFileExceeded(std::string path);
  // The threshold and destination switches: exported; no caller.
  void updateLogLevel(LOG_LEVEL level);
  void enaleLog();  // threshold 6: no error, warning or information line
  void disableLog();
  void enableFileLogging();

  ~Logger();

 private:
  friend void qev::testing::resetLogger();

  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  qev::UniqueFd m_File;
  qev::UniqueFd m_DebugFile;
  std::ofstream m_TelemetryFile;
  std::string m_DebugLogLocation;
  std::string m_LogLocation;
  std::string m_TelemetryLogLocation;
  pthread_mutex_t m_Mutex = PTHREAD_MUTEX_INITIALIZER;
  LOG_LEVEL m_LogLevel = LOG_LEVEL_WARNING;
  LOG_LEVEL m_DebugLogLevel = LOG_LEVEL_DISABLED;
  LOG_TYPE m_LogType = SYSLOG_LOG;
  LOG_TYPE m_DebugLogType = SYSLOG_LOG;

  static Logger* m_Instance;
  static bool enableDebug;
  static bool enableTelemetryLogging;
};

}  // namespace CPlusPlusLogging

#endif  // QEV_FOUNDATION_QEVLOGGER_H
