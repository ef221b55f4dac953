// qevLog: the printf-style log sites of every source file.
//
// Each macro tests the logger's level first, then formats with bounded formatting into a
// 4096-byte buffer (a longer line is cut) and passes the text with the caller's module tag and
// line number. The format is always a literal of the calling source: outside text (documents,
// records, controller answers) is passed only as an argument, never as the format. The compiler
// checks each format against its arguments (logFormatted's format attribute), and the build's
// -Wformat=2 rejects a format that is not a literal, which it could not check.
//
// The buffer lives in qev::logFormatted, out of line, and not in the frame of the caller: a
// service thread keeps resident every stack page its deepest call ever touched, and a buffer in
// each logging frame of a call chain (most frames log, few lines are admitted) added 4 KiB per
// level to that depth.
//
// Thread-safety: as the logger's; never call while holding the logger's line lock.
#ifndef QEV_FOUNDATION_QEVLOG_H
#define QEV_FOUNDATION_QEVLOG_H

#include <errno.h>
#include <stdio.h>

#include <string>

#include "foundation/qevLogger.h"

namespace qev {
// One of the logger's line writers (error, warning, info, debug).
using LogWriter = void (CPlusPlusLogging::Logger::*)(std::string, std::string, int);
// Formats into a 4096-byte buffer (a longer line is cut) and passes the text to logger->*writer
// with the tag and line. errno is as the caller left it while formatting.
void logFormatted(CPlusPlusLogging::Logger* logger, LogWriter writer, const char* tag, int line,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));
}  // namespace qev

#define QEV_LOG_(method, admitted, tag, ...)                                             \
  do {                                                                                   \
    int qevLogErrno_ = errno; /* the caller's errno, whatever creating the logger did */ \
    CPlusPlusLogging::Logger* qevLogger_ = CPlusPlusLogging::Logger::getInstance();      \
    errno = qevLogErrno_;                                                                \
    if (admitted) {                                                                      \
      qev::logFormatted(qevLogger_, &CPlusPlusLogging::Logger::method, (tag), __LINE__,  \
                        __VA_ARGS__);                                                    \
    }                                                                                    \
  } while (0)

#define QEV_LOG_ERROR(tag, ...) QEV_LOG_(error, qevLogger_->getLoglevel() <= 4, tag, __VA_ARGS__)
#define QEV_LOG_WARNING(tag, ...) \
  QEV_LOG_(warning, qevLogger_->getLoglevel() <= 3, tag, __VA_ARGS__)
#define QEV_LOG_INFO(tag, ...) QEV_LOG_(info, qevLogger_->getLoglevel() <= 2, tag, __VA_ARGS__)
#define QEV_LOG_DEBUG(tag, ...)                                                               \
  QEV_LOG_(debug, qevLogger_->getDebugLoglevel() == 1 || qevLogger_->getLoglevel() <= 1, tag, \
           __VA_ARGS__)

#endif  // QEV_FOUNDATION_QEVLOG_H
