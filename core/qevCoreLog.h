// Logging helpers of the service core's sources.
//
// Each macro tests the logger's level first, then formats with bounded formatting into a
// 4096-byte buffer (a longer line is cut) and passes the text with the caller's module tag and
// line number. The format is always a literal of the calling source: outside text (documents,
// records, controller answers) is passed only as an argument, never as the format.
//
// Thread-safety: as the logger's; never call while holding the logger's line lock.
#ifndef QEV_CORE_QEVCORELOG_H
#define QEV_CORE_QEVCORELOG_H

#include <stdio.h>

#include "foundation/qevLogger.h"

#define QEV_CORE_LOG_(method, admitted, tag, ...)                                   \
  do {                                                                              \
    CPlusPlusLogging::Logger* qevLogger_ = CPlusPlusLogging::Logger::getInstance(); \
    if (admitted) {                                                                 \
      char qevLogBuf_[4096];                                                        \
      snprintf(qevLogBuf_, sizeof qevLogBuf_, __VA_ARGS__);                         \
      qevLogger_->method(qevLogBuf_, (tag), __LINE__);                              \
    }                                                                               \
  } while (0)

#define QEV_LOG_ERROR(tag, ...) \
  QEV_CORE_LOG_(error, qevLogger_->getLoglevel() <= 4, tag, __VA_ARGS__)
#define QEV_LOG_WARNING(tag, ...) \
  QEV_CORE_LOG_(warning, qevLogger_->getLoglevel() <= 3, tag, __VA_ARGS__)
#define QEV_LOG_INFO(tag, ...) QEV_CORE_LOG_(info, qevLogger_->getLoglevel() <= 2, tag, __VA_ARGS__)
#define QEV_LOG_DEBUG(tag, ...)                                                                    \
  QEV_CORE_LOG_(debug, qevLogger_->getDebugLoglevel() == 1 || qevLogger_->getLoglevel() <= 1, tag, \
                __VA_ARGS__)

#endif  // QEV_CORE_QEVCORELOG_H
