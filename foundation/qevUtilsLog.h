// qevUtilsLog: printf-style log sites of the utilities, module tag "QEV_UTILS".
//
// Each helper tests the logger's level first (error: threshold <= 4, warning <= 3, info <= 2,
// debug: debug switch 1 or threshold <= 1), formats into a 4096-byte buffer and passes the
// caller's line number. Thread-safety: as the logger.
#ifndef QEV_FOUNDATION_QEVUTILSLOG_H
#define QEV_FOUNDATION_QEVUTILSLOG_H

namespace qev {
namespace utilslog {

void error(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void warning(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void info(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void debug(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool warningOn();

}  // namespace utilslog
}  // namespace qev

#define QEV_UTILS_ERROR(...) ::qev::utilslog::error(__LINE__, __VA_ARGS__)
#define QEV_UTILS_WARNING(...) ::qev::utilslog::warning(__LINE__, __VA_ARGS__)
#define QEV_UTILS_INFO(...) ::qev::utilslog::info(__LINE__, __VA_ARGS__)
#define QEV_UTILS_DEBUG(...) ::qev::utilslog::debug(__LINE__, __VA_ARGS__)

#endif  // QEV_FOUNDATION_QEVUTILSLOG_H
