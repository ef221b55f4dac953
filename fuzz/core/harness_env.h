// Shared set-up of the service-core harnesses: a scripted clock, a shell that runs nothing and an
// in-process management controller, so no input ever reaches the host or waits in real time. The
// shell and the controller record everything they see, so each input gets fresh ones.
#ifndef QEV_FUZZ_CORE_HARNESS_ENV_H
#define QEV_FUZZ_CORE_HARNESS_ENV_H

#include "core/ipmi/IPMIDevice.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"

namespace qevfuzz {

class FakePlatform {
 public:
  FakePlatform() : clock_(&clockInstance()), shell_(&shell), controller_(&controller) {}
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

 private:
  static qevtest::FakeClock& clockInstance() {
    static qevtest::FakeClock clock;
    return clock;
  }
  qevtest::ScopedClock clock_;
  qevtest::FakeCommandRunner shell;
  qevtest::ScopedCommands shell_;
  qevtest::FakeIPMIController controller;
  qevtest::ScopedIPMIDevice controller_;
};

}  // namespace qevfuzz

#endif  // QEV_FUZZ_CORE_HARNESS_ENV_H
