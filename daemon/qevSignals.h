// qevSignals: the daemon's signal handlers and the values they share with its wait loop.
//
// SIGTERM, SIGINT and SIGPIPE request the orderly stop; SIGHUP is counted and otherwise ignored;
// SIGSEGV and SIGABRT, when crash capture is configured, write the crash report
// (daemon/qevCrashReport.h) and end the process with the same signal.
//
// The stop and hang-up handlers store the signal number and the sender first (relaxed) and then
// set the flag or raise the count (release); the wait loop reads the flag or count (acquire) and
// then the number and sender. They touch nothing else: no lock, no allocation, no log line.
//
// SIGPIPE: the worker threads of the daemon are started with SIGPIPE blocked (blockSigpipe()
// before they are created, unblockSigpipe() after), so a write of theirs into a pipe whose reader
// has gone fails with EPIPE where it happened instead of stopping the daemon; a SIGPIPE sent to
// the process is taken by the main thread and stops it in order.
//
// Thread-safety: the install functions run on the main thread; the handlers on any thread.
#ifndef QEV_DAEMON_QEVSIGNALS_H
#define QEV_DAEMON_QEVSIGNALS_H

#include <signal.h>

#include <atomic>

namespace qevexec {

extern std::atomic<bool> stopRequested;
extern std::atomic<int> stopSignalNumber;
extern std::atomic<int> stopSignalSender;
extern std::atomic<unsigned> hangupSignalCount;
extern std::atomic<int> hangupSignalNumber;
extern std::atomic<int> hangupSignalSender;

using SigactionFn = int (*)(int sig, const struct sigaction* act, struct sigaction* old);

// Prepares the crash report from the configuration and installs the crash handler for SIGSEGV,
// then SIGABRT (SA_SIGINFO | SA_RESETHAND); a failure is logged as a warning and start-up goes on.
void installCrashHandler(SigactionFn install = nullptr);
// Installs the stop handler for SIGTERM, SIGINT and SIGPIPE, then the hang-up handler for SIGHUP
// (SA_SIGINFO only, so interrupted system calls return EINTR); failures are logged as warnings.
void installStopHandlers(SigactionFn install = nullptr);

// Blocks or unblocks SIGPIPE in the calling thread (threads created meanwhile inherit the mask).
void blockSigpipe();
void unblockSigpipe();

}  // namespace qevexec

#endif  // QEV_DAEMON_QEVSIGNALS_H
