// The formatting step of the log sites (foundation/qevLog.h).
#include "foundation/qevLog.h"

#include <stdarg.h>
#include <stdio.h>

namespace qev {

void logFormatted(CPlusPlusLogging::Logger* logger, LogWriter writer, const char* tag, int line,
                  const char* format, ...) {
  char buf[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  (logger->*writer)(buf, tag, line);
}

}  // namespace qev
