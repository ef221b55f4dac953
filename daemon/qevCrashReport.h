// qevCrashReport: the report that the daemon writes into its log when SIGSEGV or SIGABRT ends it.
//
// The report is the error line "Encountered unhandled exception.", then one error message made of
// the header line
//   *** [PID <pid>] Signal <n> <description>, address is <si_addr> from <instruction> ***
// and up to 50 frame lines "    [bt]: (<i>) <symbol>", numbered from 0. It goes to the logger's
// main destination (a file, or syslog) in the logger's own line format, and the debug line for an
// empty back trace to the debug destination.
//
// The crashed thread may hold the logger's line lock or be inside the allocator, so nothing here
// goes through the logger at crash time. prepareCrashReport() does at start-up whatever needs locks
// or memory: it opens descriptors of its own on the log destinations (the log file in append mode,
// or a datagram socket connected to the system log), makes a memory file into which the back
// trace's symbol texts are written, notes the local time offset and takes one back trace so that
// the unwinder is loaded. Those descriptors are held by qev::UniqueFd owners that are never
// destroyed (a crash during exit still finds them). writeCrashReport() then formats into static
// buffers and writes with write(2) and send(2) only (and close(2) and socket(2) to reconnect to
// the system log): it takes no lock and allocates nothing.
//
// Thread-safety: prepareCrashReport() runs on the main thread before other threads exist.
// writeCrashReport() runs inside a signal handler on the crashed thread; the handlers are one-shot
// per signal, so it runs at most once per signal number.
#ifndef QEV_DAEMON_QEVCRASHREPORT_H
#define QEV_DAEMON_QEVCRASHREPORT_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

namespace qevexec {

struct CrashReportSettings {
  std::string mainLocation;   // "QEVLogLocation": a file path, or "syslog" (any case)
  std::string debugLocation;  // "DebugLogLocation"
  bool debugEnabled = false;  // "EnableDebugLog": the debug line is written only then
  std::string syslogSocket = "/dev/log";
};

// The settings the logger works with, from the configuration store.
CrashReportSettings crashReportSettingsFromConfig();

// Opens the destinations and prepares the buffers; false when the main destination could not be
// opened (the report would then be lost; the handler is installed all the same). May be called
// again: the earlier descriptors are closed first.
bool prepareCrashReport(const CrashReportSettings& settings);

// Writes the report for signal sig. bt takes the back trace (backtrace(3) when null); a trace
// without addresses is replaced by the interrupted instruction address. Async-signal-safe.
using BacktraceFn = int (*)(void** buffer, int size);
void writeCrashReport(int sig, const siginfo_t* info, const void* ucontext,
                      BacktraceFn bt = nullptr);

// The instruction address of an interrupted context (0 when unknown or null).
uintptr_t interruptedAddress(const void* ucontext);

// Formatters used by the report, async-signal-safe; each writes at most cap bytes (no NUL) and
// returns the count written.
// A pointer: "0x" and lower-case hex digits without leading zeros, "0" for null.
size_t formatPointer(char* out, size_t cap, uintptr_t value);
// The log time text of a local time given as seconds: "Jan 5 09:03:07", "Dec 31 23:59:59".
size_t formatLogTime(char* out, size_t cap, int64_t localSeconds);
// The header line, newline included.
size_t formatCrashHeader(char* out, size_t cap, long pid, int sig, const char* description,
                         uintptr_t address, uintptr_t instruction);
// One frame line per newline-terminated symbol text in symbols[0..len), numbered from 0, at most
// maxFrames lines.
size_t formatFrames(char* out, size_t cap, const char* symbols, size_t len, int maxFrames);

// The most frames a report holds.
constexpr int kCrashFrames = 50;

}  // namespace qevexec

#endif  // QEV_DAEMON_QEVCRASHREPORT_H
