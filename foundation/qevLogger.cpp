/*
 * Builds the process's logger from the configuration and writes each accepted line to a file or to
 * syslog. The constructor settles thresholds and destinations, prepares directories, opens files
 * and links them. After that a level method compares its threshold and passes a prefix, message,
 * module tag and line number to one of two writers. The writers share one mutex and read the
 * prefix text again to pick the descriptor or the syslog priority, so the wording of a prefix is
 * part of the control flow. Rotation and the switches at the end change the same state.
 */
#include "foundation/qevLogger.h"

#include <errno.h>
#include <libgen.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "foundation/qevConfig.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLogFile.h"
#include "foundation/qevSyslog.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"

namespace CPlusPlusLogging {
namespace {

const int64_t kRotateSize = 500000000;

// Where the links to the log files go (the install directory's "tmp" folder).
std::string linkDirectory() {
  const qev::Layout& l = qev::layout();
  return l.logLinkDir.empty() ? l.tmpDir() : l.logLinkDir;
}

std::string backupDirectory() {
  return qev::layout().logBackupDir;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Longer text is cut to 4095 characters plus the terminator, so a very long path shortens the
  // message instead of overrunning the buffer.
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF, which a signed char can hold.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Creates every directory named on path (mode 0700); the last component is the file name and is
// never created. 0, or -1 with errno from the failed mkdir.
int createDirectoryPath(const std::string& path) {
  std::string copy = path;
  // Starting at 1 skips the root slash. For "/var/log/a.log" the loop makes "/var", then
  // "/var/log"; a name without a slash, such as "syslog", makes nothing.
  for (size_t i = 1; i < copy.size(); ++i) {
    if (copy[i] != '/') continue;
    // The temporary terminator makes c_str() end at this component, so mkdir sees just the prefix.
    // The slash must go back before the next round, or later prefixes would stay cut here.
    copy[i] = '\0';
    if (mkdir(copy.c_str(), 0700) != 0 && errno != EEXIST) {
      copy[i] = '/';
      return -1;
    }
    copy[i] = '/';
  }
  return 0;
}

// Puts a symbolic link to target into directory, under the target's base name. Whatever sits at
// the link path is replaced only when it is itself a symbolic link, so a log name that happens to
// match a working file never destroys that file.
int createLogSymlink(const std::string& target, const std::string& directory) {
  // A target that is missing or unreadable counts as success, so no dangling link is made for a
  // log that was never created.
  if (access(target.c_str(), R_OK) != 0) return 0;
  // basename may modify its argument, hence the writable, terminated copy.
  std::vector<char> copy(target.begin(), target.end());
  copy.push_back('\0');
  const char* base = basename(copy.data());
  if (base == nullptr) {
    qev::syslogLine(LOG_WARNING, format("basename(%s) returned NULL", target.c_str()));
    return -1;
  }
  std::string link = directory + "/" + base;
  if (target == link) {
    qev::syslogLine(LOG_WARNING,
                    format("Target path(%s) matches symbolic link path(%s). Hence, symbolic link "
                           "will not be created.",
                           target.c_str(), link.c_str()));
    return -1;
  }
  struct stat st;
  // lstat looks at the link itself, so a stale link whose target is gone is still found and
  // replaced. ENOENT from unlink means that it vanished in between, which is fine.
  if (lstat(link.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && unlink(link.c_str()) != 0 && errno != ENOENT) {
      qev::syslogLine(LOG_WARNING,
                      format("remove(%s) completed with errno [%d]", link.c_str(), errno));
      return -1;
    }
  } else if (errno != ENOENT) {
    qev::syslogLine(LOG_WARNING,
                    format("remove(%s) completed with errno [%d]", link.c_str(), errno));
    return -1;
  }
  // EEXIST is the normal outcome when an ordinary file holds the name: it stays in place and the
  // function still returns 0.
  if (symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST) {
    qev::syslogLine(LOG_WARNING, format("symlink(%s, %s) completed with errno [%d]", target.c_str(),
                                        link.c_str(), errno));
    return -1;
  }
  return 0;
}

// "%03d" up to 99, "%d" from 100, at most four characters.
std::string lineText(int line) {
  // Four characters and the terminator: 7 gives "007", 100 gives "100", and 12345 is cut to
  // "1234".
  char buf[5];
  snprintf(buf, sizeof buf, line <= 99 ? "%03d" : "%d", line);
  return buf;
}

}  // namespace

Logger* Logger::m_Instance = nullptr;
bool Logger::enableDebug = false;
bool Logger::enableTelemetryLogging = false;

void Logger::loggerInit() {
  getInstance();
}

Logger* Logger::getInstance() {
  if (m_Instance == nullptr) m_Instance = new Logger();
  return m_Instance;
}

// Problems here go straight to syslog, because m_Instance is still null and a call through
// getInstance() would construct a second Logger. A log file that cannot be opened is not fatal:
// its descriptor stays empty and logIntoFile drops the lines meant for it.
Logger::Logger() {
  qevConfig* config = qevConfig::getInstance();
  bool debugOn = config->getDebugLogSettings();
  m_DebugLogLocation = config->getQEVDebugLogFileLocation();
  m_LogLocation = config->getQEVLogFileLocation();
  std::string level = lower(config->getQEVLoggingLevel());

  // Only the whole word "syslog", in any case, selects syslog; other text is taken as a file path.
  m_LogType = strcasecmp(m_LogLocation.c_str(), "syslog") == 0 ? SYSLOG_LOG : FILE_LOG;
  m_DebugLogType = strcasecmp(m_DebugLogLocation.c_str(), "syslog") == 0 ? SYSLOG_LOG : FILE_LOG;
  m_DebugLogLevel = debugOn ? LOG_LEVEL_DEBUG : LOG_LEVEL_DISABLED;
  // These are substring tests in order, so a text naming both error and warning yields ERROR.
  // Unrecognised or empty text falls back to WARNING.
  if (level.find("error") != std::string::npos) {
    m_LogLevel = LOG_LEVEL_ERROR;
  } else if (level.find("warning") != std::string::npos) {
    m_LogLevel = LOG_LEVEL_WARNING;
  } else if (level.find("info") != std::string::npos) {
    m_LogLevel = LOG_LEVEL_INFO;
  } else {
    m_LogLevel = LOG_LEVEL_WARNING;
  }

  if (m_LogType == FILE_LOG) {
    if (createDirectoryPath(m_LogLocation) != 0) {
      int e = errno;
      qev::syslogLine(LOG_ERR,
                      format("Failed to create directory path for QEV log file [%s]: %d - %s",
                             m_LogLocation.c_str(), e, strerror(e)));
      exit(-10);
    }
    if (createDirectoryPath(m_DebugLogLocation) != 0) {
      int e = errno;
      qev::syslogLine(LOG_ERR,
                      format("Failed to create directory path for QEV debug log file [%s]: %d - %s",
                             m_DebugLogLocation.c_str(), e, strerror(e)));
      exit(-11);
    }
    // Cleared so that a failure message cannot show a number left over from an earlier call.
    errno = 0;
    m_File = qev::openLogFile(m_LogLocation);
    if (!m_File) {
      int e = errno;
      qev::syslogLine(LOG_ERR, format("Error opening QEV log file [%s]: %d - %s",
                                      m_LogLocation.c_str(), e, strerror(e)));
    }
  }
  if (m_DebugLogType == FILE_LOG && m_DebugLogLevel == LOG_LEVEL_DEBUG) {
    errno = 0;
    m_DebugFile = qev::openLogFile(m_DebugLogLocation);
    if (!m_DebugFile) {
      int e = errno;
      qev::syslogLine(LOG_ERR, format("Error opening the QEV debug log file[%s]: %d - %s",
                                      m_DebugLogLocation.c_str(), e, strerror(e)));
    }
  }
  std::string dir = linkDirectory();
  // Linking comes after opening, since opening creates the files and createLogSymlink skips
  // missing targets. The debug link is tried even with debugging off, so a file from an earlier
  // run is still linked.
  if (m_LogType == FILE_LOG) createLogSymlink(m_LogLocation, dir);
  if (m_DebugLogType == FILE_LOG) createLogSymlink(m_DebugLogLocation, dir);
  createLogSymlink(backupDirectory(), dir);
}

Logger::~Logger() {
  m_File.reset();
  m_DebugFile.reset();
  if (enableTelemetryLogging) m_TelemetryFile.close();
  pthread_mutex_destroy(&m_Mutex);
}

void Logger::error(std::string message, std::string module, int line) {
  std::string prefix = "[ERROR] ";
  // Pads the prefix to nine characters, the length of "[WARNING]", so the columns after it line
  // up.
  prefix += " ";
  if (m_LogLevel > LOG_LEVEL_ERROR) return;
  if (m_LogType == FILE_LOG) {
    logIntoFile(prefix, message, module, line);
  } else {
    logIntoSyslog(prefix, message, module, line);
  }
}

void Logger::warning(std::string message, std::string module, int line) {
  std::string prefix = "[WARNING]";
  if (m_LogLevel > LOG_LEVEL_WARNING) return;
  if (m_LogType == FILE_LOG) {
    logIntoFile(prefix, message, module, line);
  } else {
    logIntoSyslog(prefix, message, module, line);
  }
}

void Logger::info(std::string message, std::string module, int line) {
  std::string prefix = "[INFO]  ";
  prefix += " ";
  if (m_LogLevel > LOG_LEVEL_INFO) return;
  if (m_LogType == FILE_LOG) {
    logIntoFile(prefix, message, module, line);
  } else {
    logIntoSyslog(prefix, message, module, line);
  }
}

void Logger::debug(std::string message, std::string module, int line) {
  std::string prefix = "[DEBUG]";
  // The main threshold plays no part here; debug lines depend on the debug setting alone.
  if (m_DebugLogLevel != LOG_LEVEL_DEBUG) return;
  if (m_DebugLogType == FILE_LOG) {
    logIntoFile(prefix, message, module, line);
  } else {
    logIntoSyslog(prefix, message, module, line);
  }
}

void Logger::always(std::string message, std::string module, int line) {
  // With no threshold test, disableLog() does not silence this. The "INFO" in the prefix is what
  // leads logIntoFile to the main file.
  std::string prefix = "[INFO]";
  if (m_LogType == FILE_LOG) {
    logIntoFile(prefix, message, module, line);
  } else {
    logIntoSyslog(prefix, message, module, line);
  }
}

LOG_LEVEL Logger::getLoglevel() {
  return m_LogLevel;
}
LOG_LEVEL Logger::getDebugLoglevel() {
  return m_DebugLogLevel;
}

// Both writers take this same mutex, so a caller holding it must unlock before calling a level
// method or it will deadlock.
int Logger::lock() {
  return pthread_mutex_lock(&m_Mutex);
}
int Logger::unlock() {
  return pthread_mutex_unlock(&m_Mutex);
}

void Logger::logIntoFile(std::string& prefix, std::string& message, std::string& module, int line) {
  lock();
  // Taken under the lock, so time texts are read in the order in which the lines are written.
  std::string time = qevUtils::getDateTime();
  std::string number = lineText(line);
  const qev::UniqueFd* out = nullptr;
  // Only the prefix is searched, never the message. A new prefix containing none of these words
  // would leave out null and the line would be discarded.
  if (prefix.find("DEBUG") != std::string::npos) {
    out = &m_DebugFile;
  } else if (prefix.find("ERROR") != std::string::npos ||
             prefix.find("WARNING") != std::string::npos ||
             prefix.find("INFO") != std::string::npos) {
    out = &m_File;
  }
  if (out != nullptr && out->valid()) {
    // One write of the whole line: the file is opened for appending.
    qev::writeAll(out->get(),
                  time + ' ' + prefix + ' ' + number + ' ' + module + ": " + message + '\n');
  }
  unlock();
}

void Logger::logIntoSyslog(std::string& prefix, std::string& message, std::string& module,
                           int line) {
  lock();
  std::string text = prefix + " " + lineText(line) + " " + module + ": " + message + "\n";
  int priority = LOG_INFO;
  if (prefix.find("ERROR") != std::string::npos) {
    priority = LOG_ERR;
  } else if (prefix.find("WARNING") != std::string::npos) {
    priority = LOG_WARNING;
  } else if (prefix.find("INFO") != std::string::npos) {
    priority = LOG_INFO;
  } else if (prefix.find("DEBUG") != std::string::npos) {
    priority = LOG_DEBUG;
  }
  qev::syslogLine(priority, text);
  unlock();
}

void Logger::isFileExceeded(std::string path) {
  struct stat st;
  // A file that cannot be examined is treated as not yet full.
  if (stat(path.c_str(), &st) != 0 || static_cast<int64_t>(st.st_size) < kRotateSize) return;
  std::string t = qevUtils::getDateTime();
  std::string backup = backupDirectory();
  struct stat bst;
  if (stat(backup.c_str(), &bst) != 0 || !S_ISDIR(bst.st_mode)) {
    mkdir(backup.c_str(), 0700);
    // The constructor makes no link while the backup directory is missing, so the link is made
    // once the directory exists.
    createLogSymlink(backup, linkDirectory());
  }
  size_t cut = path.find_last_of("/\\");
  std::string name = backup + "/" + (cut == std::string::npos ? path : path.substr(cut + 1));
  // Adds the first four characters of the time text, each after an underscore: "x.log" with a time
  // text beginning "2024" becomes "x.log_2_0_2_4".
  for (size_t i = 0; i < 4 && i < t.size(); ++i) {
    name += '_';
    name += t[i];
  }
  {
    // The inner scope closes both streams before the original is unlinked; every early return in
    // it leaves the log untouched.
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!in.is_open() || !out.is_open()) return;
    out << in.rdbuf();
    out.flush();
    // Start the log afresh only when the whole copy is safely written.
    if (!out) return;
  }
  if (path == m_LogLocation) {
    // Unlinking removes just the name, so a descriptor kept open would go on writing to the
    // nameless old file. Reopening creates a new one at the same path.
    m_File.reset();
    unlink(m_LogLocation.c_str());
    m_File = qev::openLogFile(m_LogLocation);
  } else if (path == m_DebugLogLocation) {
    m_DebugFile.reset();
    unlink(m_DebugLogLocation.c_str());
    m_DebugFile = qev::openLogFile(m_DebugLogLocation);
  }
}

void Logger::updateLogLevel(LOG_LEVEL level) {
  m_LogLevel = level;
}
void Logger::enaleLog() {
  m_LogLevel = static_cast<LOG_LEVEL>(6);
}
// Affects the main threshold only; debug() and always() still write.
void Logger::disableLog() {
  m_LogLevel = LOG_LEVEL_DISABLED;
}
void Logger::enableFileLogging() {
  m_LogType = FILE_LOG;
}

}  // namespace CPlusPlusLogging

namespace qev {
namespace testing {

// Pointers obtained from getInstance() earlier dangle after this. Clearing m_Instance is what lets
// the next call build a new logger.
void resetLogger() {
  delete CPlusPlusLogging::Logger::m_Instance;
  CPlusPlusLogging::Logger::m_Instance = nullptr;
}

}  // namespace testing
}  // namespace qev
