// Shared set-up of the service-core harnesses: a scripted clock, a shell that runs nothing and an
// in-process management controller, so no input ever reaches the host or waits in real time.
#ifndef QEV_FUZZ_CORE_HARNESS_ENV_H
#define QEV_FUZZ_CORE_HARNESS_ENV_H

#include "core/ipmi/IPMIDevice.h"
#include "tests/support/fake_ipmi.h"
#include "tests/support/fakes.h"

namespace qevfuzz {

inline void installFakes() {
  static qevtest::FakeClock clock;
  static qevtest::FakeCommandRunner shell;
  static qevtest::FakeIPMIController controller;
  static bool done = false;
  if (done) return;
  done = true;
  qev::setClock(&clock);
  qev::setCommandRunner(&shell);
  ipmi::setDevice(&controller);
}

}  // namespace qevfuzz

#endif  // QEV_FUZZ_CORE_HARNESS_ENV_H
