/*
 * Formats printf-style messages and passes them to the one logger instance with a fixed module
 * tag. Each level function checks the logger's threshold before it touches its variable arguments,
 * so a suppressed message costs no formatting. A message passes when the threshold is at or below
 * its own level.
 */
#include "foundation/qevUtilsLog.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "foundation/qevLogger.h"

namespace qev {
namespace utilslog {
namespace {

const char kTag[] = "QEV_UTILS";

std::string format(const char* fmt, va_list ap) {
  char buf[4096];
  // A text longer than 4095 characters is cut here, which keeps the write inside buf.
  vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

CPlusPlusLogging::Logger* logger() {
  return CPlusPlusLogging::Logger::getInstance();
}

}  // namespace

bool warningOn() {
  return logger()->getLoglevel() <= CPlusPlusLogging::LOG_LEVEL_WARNING;
}

void error(int line, const char* fmt, ...) {
  if (logger()->getLoglevel() > CPlusPlusLogging::LOG_LEVEL_ERROR) return;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = format(fmt, ap);
  va_end(ap);
  logger()->error(msg, kTag, line);
}

void warning(int line, const char* fmt, ...) {
  if (!warningOn()) return;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = format(fmt, ap);
  va_end(ap);
  logger()->warning(msg, kTag, line);
}

void info(int line, const char* fmt, ...) {
  if (logger()->getLoglevel() > CPlusPlusLogging::LOG_LEVEL_INFO) return;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = format(fmt, ap);
  va_end(ap);
  logger()->info(msg, kTag, line);
}

void debug(int line, const char* fmt, ...) {
  CPlusPlusLogging::Logger* l = logger();
  // Two settings can enable debug output; the message is dropped only when neither of them does.
  if (l->getDebugLoglevel() != CPlusPlusLogging::LOG_LEVEL_DEBUG &&
      l->getLoglevel() > CPlusPlusLogging::LOG_LEVEL_DEBUG)
    return;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = format(fmt, ap);
  va_end(ap);
  l->debug(msg, kTag, line);
}

}  // namespace utilslog
}  // namespace qev
