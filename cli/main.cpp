// qevCli: raises test events and injects event records into the running daemon.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "cli/qevCli.h"
#include "foundation/qevConfig.h"
#include "foundation/qevVersion.h"  // this file's copies of the version texts

namespace {

// A stop by signal still removes the reply pipe, then ends by the same signal.
void onStopSignal(int sig) {
  qevCliRemoveReplyPipe();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Also when the foundation ends the process with exit() (a log directory that cannot be made).
  atexit(qevCliRemoveReplyPipe);
  const std::string mode = qevConfig::getInstance()->getTestEventSettings();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  int status = qevCliMain(argc, argv, mode);
  fflush(qevCliOutput());
  qevCliRemoveReplyPipe();
  return status;
}
