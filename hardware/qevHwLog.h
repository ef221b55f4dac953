// Logging helpers of the hardware-access sources.
//
// Each macro tests the logger's level first (error: threshold <= 4, warning <= 3, info <= 2,
// debug: debug switch 1 or threshold <= 1), then formats into a 4096-byte buffer (a longer line is
// cut) and passes the text with the caller's module tag and line number. The format is always a
// literal of the calling source; outside text is only ever an argument.
//
// Thread-safety: as the logger's.
#ifndef QEV_HARDWARE_QEVHWLOG_H
#define QEV_HARDWARE_QEVHWLOG_H

#include <stdio.h>

#include "foundation/qevLogger.h"

#define QEV_HW_LOG_(method, admitted, tag, ...)                                       \
  do {                                                                                \
    CPlusPlusLogging::Logger* qevHwLogger_ = CPlusPlusLogging::Logger::getInstance(); \
    if (admitted) {                                                                   \
      char qevHwLogBuf_[4096];                                                        \
      snprintf(qevHwLogBuf_, sizeof qevHwLogBuf_, __VA_ARGS__);                       \
      qevHwLogger_->method(qevHwLogBuf_, (tag), __LINE__);                            \
    }                                                                                 \
  } while (0)

#define QEV_HW_ERROR(tag, ...) \
  QEV_HW_LOG_(error, qevHwLogger_->getLoglevel() <= 4, tag, __VA_ARGS__)
#define QEV_HW_WARNING(tag, ...) \
  QEV_HW_LOG_(warning, qevHwLogger_->getLoglevel() <= 3, tag, __VA_ARGS__)
#define QEV_HW_INFO(tag, ...) QEV_HW_LOG_(info, qevHwLogger_->getLoglevel() <= 2, tag, __VA_ARGS__)
#define QEV_HW_DEBUG(tag, ...)                                                                  \
  QEV_HW_LOG_(debug, qevHwLogger_->getDebugLoglevel() == 1 || qevHwLogger_->getLoglevel() <= 1, \
              tag, __VA_ARGS__)

#endif  // QEV_HARDWARE_QEVHWLOG_H
