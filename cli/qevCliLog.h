// Debug lines of the client, with the module tag "QEV_CLI": formatted into a 4096-byte buffer
// only when debug logging is on.
//
// Thread-safety: as the logger's.
#ifndef QEV_CLI_QEVCLILOG_H
#define QEV_CLI_QEVCLILOG_H

void qevCliDebug(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
#define QEV_CLI_DEBUG(...) qevCliDebug(__LINE__, __VA_ARGS__)

#endif  // QEV_CLI_QEVCLILOG_H
