// qevUtilsLog: the log sites of the utilities, module tag "QEV_UTILS" (see foundation/qevLog.h).
//
// Thread-safety: as foundation/qevLog.h.
#ifndef QEV_FOUNDATION_QEVUTILSLOG_H
#define QEV_FOUNDATION_QEVUTILSLOG_H

#include "foundation/qevLog.h"

#define QEV_UTILS_ERROR(...) QEV_LOG_ERROR("QEV_UTILS", __VA_ARGS__)
#define QEV_UTILS_WARNING(...) QEV_LOG_WARNING("QEV_UTILS", __VA_ARGS__)
#define QEV_UTILS_INFO(...) QEV_LOG_INFO("QEV_UTILS", __VA_ARGS__)
#define QEV_UTILS_DEBUG(...) QEV_LOG_DEBUG("QEV_UTILS", __VA_ARGS__)

#endif  // QEV_FOUNDATION_QEVUTILSLOG_H
