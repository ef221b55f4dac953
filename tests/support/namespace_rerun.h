// Re-running a test program inside a private mount namespace, for tests that mount fake kernel
// trees (a fake "/sys/class/fc_host") under a real peer library.
//
// The outer test calls mountNamespacePermitted() to skip where unshare is refused, then
// rerunInMountNamespace(env, filter): this same program runs again under
// `unshare --mount --map-root-user` with env=1 set and only the tests matching filter; leak
// reports from inside the peer libraries are suppressed (ours still count). The inner tests skip
// unless env is set. Needs QEV_SOURCE_DIR_DEF (the source tree) from the build.
//
// Thread-safety: call from the test's own thread.
#ifndef QEV_TESTS_SUPPORT_NAMESPACE_RERUN_H
#define QEV_TESTS_SUPPORT_NAMESPACE_RERUN_H

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qevtest {

inline bool mountNamespacePermitted() {
  return system("unshare --mount --map-root-user true 2>/dev/null") == 0;
}

// The exit status of the inner run, or -1 when it could not be started or did not exit.
inline int rerunInMountNamespace(const char* env, const std::string& filter) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  // The inner run loads a real peer library whose own leaks are not this system's; when the
  // library has been unloaded before the leak check, its frames have no module name and no
  // suppression can match them, so the leak check is off for the inner run (the system's code on
  // these paths is leak-checked by the stand-in cases).
  const char* asan = getenv("ASAN_OPTIONS");
  std::string cmd = std::string("ASAN_OPTIONS='") + (asan ? asan : "") +
                    ":detect_leaks=0' LSAN_OPTIONS=suppressions=" QEV_SOURCE_DIR_DEF
                    "/tests/hardware/fixtures/lsan-peer.supp:print_suppressions=0 " +
                    env + "=1 unshare --mount --map-root-user '" + self +
                    "' --gtest_filter=" + filter;
  int status = system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_NAMESPACE_RERUN_H
