/*
 * Answers start and stop requests with debug lines and 0; no state is kept, so calls may repeat in
 * any order.
 */
#include "adapters/nic/NICEventMonitor.h"

#include "foundation/qevLog.h"

namespace {
const char* const kTag = "NIC_EVENT";
}  // namespace

int NICEventMonitor::startMonitoring() {
  QEV_LOG_DEBUG(kTag, "Creating a producer thread");
  return 0;
}

int NICEventMonitor::stopMonitoring() {
  QEV_LOG_DEBUG(kTag, "Stopping event monitoring for Ethernet");
  QEV_LOG_DEBUG(kTag, "Signalled for stop");
  return 0;
}
