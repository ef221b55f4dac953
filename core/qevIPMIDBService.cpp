// The door-bell service: periodic door-bell polls that turn into inventory push requests.
#include "core/qevIPMIDBService.h"

#include <cstdint>

#include "core/ipmi/IPMIUtils.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"

namespace {
const char* const kTag = "IPMI_DB";
}

bool qevIPMIDBService::stopMoni = false;
bool qevIPMIDBService::checkIPMIDevice = false;
std::mutex qevIPMIDBService::cmutex;
std::condition_variable qevIPMIDBService::cond;
pthread_t qevIPMIDBService::thread;
bool qevIPMIDBService::threadCreated = false;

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
  std::lock_guard<std::mutex> g(cmutex);
  if (threadCreated) return;  // one door-bell thread per process
  int rc = pthread_create(&thread, nullptr, startIPMIDBMonitor, nullptr);
  if (rc != 0) {
    QEV_LOG_ERROR(kTag, "Error: Unable to create thread: %d", rc);
    return;
  }
  threadCreated = true;
}

void qevIPMIDBService::startMonitoring() {
  const int64_t minutes = qevConfig::getInstance()->getDoorBellSleepInterval();
  const int64_t period = minutes > INT64_MAX / 60 ? INT64_MAX : minutes * 60;
  std::unique_lock<std::mutex> lk(cmutex);
  for (;;) {
    if (stopMoni) return;
    // The seam's clock cannot fail, so the thread never ends for want of a time reading.
    timespec deadline = qev::addSeconds(qev::clock().realtime(), period);
    qev::clock().waitUntil(cond, lk, deadline);
    QEV_LOG_DEBUG(kTag, "DB service thread up.");
    if (stopMoni) return;
    checkIPMIDevice = true;
    lk.unlock();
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
  bool joinable;
  {
    std::lock_guard<std::mutex> g(cmutex);
    stopMoni = true;
    cond.notify_one();
    joinable = threadCreated;
  }
  QEV_LOG_DEBUG(kTag, "Signaled for stop.");
  if (!joinable) return;
  int rc = pthread_join(thread, nullptr);
  if (rc != 0) QEV_LOG_ERROR(kTag, "Error: Unable to join thread: %d", rc);
  std::lock_guard<std::mutex> g(cmutex);
  threadCreated = false;
}

void qev::testing::resetDoorBellService() {
  std::lock_guard<std::mutex> g(qevIPMIDBService::cmutex);
  qevIPMIDBService::stopMoni = false;
  qevIPMIDBService::checkIPMIDevice = false;
  qevIPMIDBService::threadCreated = false;
}
