// qevLogFormat: printf-style logging sites for the service core's own files.
//
// QEV_LOG_ERROR(tag, fmt, ...) and its siblings test the logger's level first (error: level at
// most 4, warning 3, information 2; debug: debug switch on or level at most 1), then format the
// message into a 4096-byte buffer (cut, never overrun) and hand it to the logger with the tag and
// the caller's line number. Texts that come from outside are passed as "%s" arguments, never as
// the format.
//
// Thread-safety: as the logger; any thread.
#ifndef QEV_CORE_QEVLOGFORMAT_H
#define QEV_CORE_QEVLOGFORMAT_H

#include <stdarg.h>
#include <stdio.h>

#include "foundation/qevLogger.h"

namespace qev {
namespace logfmt {

enum Kind { kError, kWarning, kInfo, kDebug };

inline bool enabled(Kind k) {
  CPlusPlusLogging::Logger* log = CPlusPlusLogging::Logger::getInstance();
  switch (k) {
    case kError:
      return log->getLoglevel() <= CPlusPlusLogging::LOG_LEVEL_ERROR;
    case kWarning:
      return log->getLoglevel() <= CPlusPlusLogging::LOG_LEVEL_WARNING;
    case kInfo:
      return log->getLoglevel() <= CPlusPlusLogging::LOG_LEVEL_INFO;
    case kDebug:
      return log->getDebugLoglevel() == CPlusPlusLogging::LOG_LEVEL_DEBUG ||
             log->getLoglevel() <= CPlusPlusLogging::LOG_LEVEL_DEBUG;
  }
  return false;
}

inline void line(Kind k, const char* tag, int lineNo, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
inline void line(Kind k, const char* tag, int lineNo, const char* fmt, ...) {
  if (!enabled(k)) return;
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  CPlusPlusLogging::Logger* log = CPlusPlusLogging::Logger::getInstance();
  switch (k) {
    case kError:
      log->error(buf, tag, lineNo);
      break;
    case kWarning:
      log->warning(buf, tag, lineNo);
      break;
    case kInfo:
      log->info(buf, tag, lineNo);
      break;
    case kDebug:
      log->debug(buf, tag, lineNo);
      break;
  }
}

}  // namespace logfmt
}  // namespace qev

#define QEV_LOG_ERROR(tag, ...) ::qev::logfmt::line(::qev::logfmt::kError, tag, __LINE__, __VA_ARGS__)
#define QEV_LOG_WARNING(tag, ...) \
  ::qev::logfmt::line(::qev::logfmt::kWarning, tag, __LINE__, __VA_ARGS__)
#define QEV_LOG_INFO(tag, ...) ::qev::logfmt::line(::qev::logfmt::kInfo, tag, __LINE__, __VA_ARGS__)
#define QEV_LOG_DEBUG(tag, ...) ::qev::logfmt::line(::qev::logfmt::kDebug, tag, __LINE__, __VA_ARGS__)

#endif  // QEV_CORE_QEVLOGFORMAT_H
