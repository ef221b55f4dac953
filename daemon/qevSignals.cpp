/*
 * Turns stop and hang-up signals into atomic values that other code polls, and fatal signals into
 * a crash report followed by death from the same signal. The installers fill one sigaction record
 * and register it signal by signal through a replaceable function, so one refused registration is
 * logged and the others still go ahead.
 */
#include "daemon/qevSignals.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "daemon/qevCrashReport.h"
#include "foundation/qevLogger.h"

namespace qevexec {

// The value 2 means lock-free for every object of the type. An atomic built on a lock could
// deadlock when a handler interrupts the thread holding that lock.
static_assert(ATOMIC_BOOL_LOCK_FREE == 2 && ATOMIC_INT_LOCK_FREE == 2,
              "the signal handlers need lock-free atomics");

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignalNumber{0};
std::atomic<int> stopSignalSender{0};
std::atomic<unsigned> hangupSignalCount{0};
std::atomic<int> hangupSignalNumber{0};
std::atomic<int> hangupSignalSender{0};

namespace {

const char kModule[] = "QEV_EXEC";

void crashSignalHandler(int sig, siginfo_t* info, void* context) {
  writeCrashReport(sig, info, context);
  // SA_RESETHAND has restored the default action; the signal is blocked while this handler runs.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // While the signal is blocked, raise would only leave it pending. Unblocking it first lets raise
  // deliver it at once, and the default action then ends the process with the original signal in
  // its wait status.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void terminateSignalHandler(int sig, siginfo_t* info, void*) {
  stopSignalNumber.store(sig, std::memory_order_relaxed);
  stopSignalSender.store(info ? static_cast<int>(info->si_pid) : 0, std::memory_order_relaxed);
  stopRequested.store(true, std::memory_order_release);
}

void hangupSignalHandler(int sig, siginfo_t* info, void*) {
  hangupSignalNumber.store(sig, std::memory_order_relaxed);
  hangupSignalSender.store(info ? static_cast<int>(info->si_pid) : 0, std::memory_order_relaxed);
  // A count keeps repeats visible: two hang-ups between two looks raise it by 2, while number and
  // sender describe the latest one.
  hangupSignalCount.fetch_add(1, std::memory_order_release);
}

int realSigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  return ::sigaction(sig, act, old);
}

void prepareRecord(struct sigaction& sa, void (*handler)(int, siginfo_t*, void*), int flags) {
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = handler;
  sa.sa_flags = flags;
}

void installOne(SigactionFn install, int sig, const char* name, const struct sigaction& sa,
                int line) {
  if (install(sig, &sa, nullptr) == 0) return;
  // Saved first, because the logger calls below may overwrite errno.
  int err = errno;
  CPlusPlusLogging::Logger* log = CPlusPlusLogging::Logger::getInstance();
  if (log->getLoglevel() > CPlusPlusLogging::LOG_LEVEL_WARNING) return;
  char text[1024];
  // This strerror_r returns the text's address, which need not be the buffer passed in, so only
  // the returned pointer is used.
  const char* reason = strerror_r(err, text, sizeof text);
  char msg[4096];
  snprintf(msg, sizeof msg, "Error setting signal handler for %s: %d - %s", name, err, reason);
  log->warning(msg, kModule, line);
}

}  // namespace

void installCrashHandler(SigactionFn install) {
  if (install == nullptr) install = realSigaction;
  // Must precede the installation, since the handler relies on what is prepared here.
  prepareCrashReport(crashReportSettingsFromConfig());
  struct sigaction sa;
  prepareRecord(sa, crashSignalHandler, SA_SIGINFO | SA_RESETHAND);
  installOne(install, SIGSEGV, "SIGSEGV", sa, __LINE__);
  installOne(install, SIGABRT, "SIGABRT", sa, __LINE__);
}

void installStopHandlers(SigactionFn install) {
  if (install == nullptr) install = realSigaction;
  struct sigaction sa;
  prepareRecord(sa, terminateSignalHandler, SA_SIGINFO);
  installOne(install, SIGTERM, "SIGTERM", sa, __LINE__);
  installOne(install, SIGINT, "SIGINT", sa, __LINE__);
  installOne(install, SIGPIPE, "SIGPIPE", sa, __LINE__);
  prepareRecord(sa, hangupSignalHandler, SA_SIGINFO);
  installOne(install, SIGHUP, "SIGHUP", sa, __LINE__);
}

void blockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace qevexec
