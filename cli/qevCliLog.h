// Debug lines of the client, with the module tag "QEV_CLI" (see foundation/qevLog.h).
//
// Thread-safety: as foundation/qevLog.h.
#ifndef QEV_CLI_QEVCLILOG_H
#define QEV_CLI_QEVCLILOG_H

#include "foundation/qevLog.h"

#define QEV_CLI_DEBUG(...) QEV_LOG_DEBUG("QEV_CLI", __VA_ARGS__)

#endif  // QEV_CLI_QEVCLILOG_H
