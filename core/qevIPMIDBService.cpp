// The door-bell service: periodic door-bell polls that turn into inventory push requests.
#include "core/qevIPMIDBService.h"

#include <errno.h>

#include <cstdint>

#include "core/ipmi/IPMIUtils.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"

namespace {
const char* const kTag = "IPMI_DB";
}

std::mutex qevIPMIDBService::cmutex;
std::condition_variable qevIPMIDBService::cond;
qev::ServiceThread qevIPMIDBService::thread(qevIPMIDBService::cmutex, qevIPMIDBService::cond);
bool qevIPMIDBService::checkIPMIDevice = false;

qevIPMIDBService* qevIPMIDBService::getInstance() {
  static qevIPMIDBService service;
  return &service;
}

void* startIPMIDBMonitor(void* unused) {
  (void)unused;
  qevIPMIDBService::getInstance()->startMonitoring();
  return nullptr;
}

void qevIPMIDBService::startqevIPMIDBService() {
  if (thread.start([] { startIPMIDBMonitor(nullptr); })) return;
  const int rc = thread.startError();
  if (rc == EBUSY) return;  // one door-bell thread per process
  QEV_LOG_ERROR(kTag, "Error: Unable to create thread: %d", rc);
}

void qevIPMIDBService::startMonitoring() {
  const int64_t minutes = qevConfig::getInstance()->getDoorBellSleepInterval();
  const int64_t period = minutes > INT64_MAX / 60 ? INT64_MAX : minutes * 60;
  qev::StopWaiter& stopMoni = thread.waiter();
  std::unique_lock<std::mutex> lk(cmutex);
  for (;;) {
    if (stopMoni.stopRequestedLocked()) return;
    // The seam's clock cannot fail, so the thread never ends for want of a time reading.
    timespec deadline = qev::addSeconds(qev::clock().realtime(), period);
    stopMoni.waitUntilLocked(lk, deadline);
    QEV_LOG_DEBUG(kTag, "DB service thread up.");
    if (stopMoni.stopRequestedLocked()) return;
    checkIPMIDevice = true;
    lk.unlock();
    // A stop requested while this thread held the lock ends it here, before a poll.
    if (stopMoni.stopRequested()) return;
    if (checkIPMIDevice) {
      checkIPMIDevice = false;
      bool wanted;
      {
        ipmi::IPMIUtils transport;
        wanted = transport.checkIPMIDBRequest();
      }
      if (wanted) qevJsonAggregator::getInstance()->sendInventory(true);
    }
    lk.lock();
  }
}

void qevIPMIDBService::stopqevIPMIDBService() {
  QEV_LOG_DEBUG(kTag, "Stopping qevIPMIDBService");
  thread.requestStop();
  QEV_LOG_DEBUG(kTag, "Signaled for stop.");
  thread.join();
}

void qev::testing::resetDoorBellService() {
  qevIPMIDBService::thread.join();
  qevIPMIDBService::thread.waiter().reset();
  std::lock_guard<std::mutex> g(qevIPMIDBService::cmutex);
  qevIPMIDBService::checkIPMIDevice = false;
}
