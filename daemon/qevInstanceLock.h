// qevInstanceLock: one qevExecutive at a time.
//
// The daemon holds an exclusive flock(2) on its lock file (qev::layout().instanceLock,
// "/var/run/yoxqev.lock") for the whole life of the process; the kernel releases it when the
// process ends, however it ends. A second daemon started beside a running one finds the lock
// held and exits with kInstanceLockedExitStatus before it touches the request pipe, the state
// file or the controller. The lock file is opened without following a link in its last
// component and created with mode 0600; its contents are never read or written.
//
// Thread-safety: called once, on the main thread during start-up.
#ifndef QEV_DAEMON_QEVINSTANCELOCK_H
#define QEV_DAEMON_QEVINSTANCELOCK_H

#include <string>

namespace qevexec {

constexpr int kInstanceLockedExitStatus = 244;

enum class InstanceLock {
  kAcquired,     // this process holds the lock until it ends
  kHeld,         // another process holds it
  kUnavailable,  // the lock file cannot be opened or locked (errno set)
};

// Takes the lock on path and keeps its descriptor open (close-on-exec) for the process's life.
InstanceLock acquireInstanceLock(const std::string& path);

}  // namespace qevexec

#endif  // QEV_DAEMON_QEVINSTANCELOCK_H
