// qevExecutive: the daemon's process.
//
// On its main thread it brings the services of libqev up in a fixed order, announces the start to
// the management controller (event 434), waits until SIGTERM, SIGINT or SIGPIPE requests a stop,
// brings the services down in a fixed order, announces the stop (event 435) and returns 0. It
// reads no arguments and does not detach; the only file it opens itself is its single-instance
// lock (qevInstanceLock), and the signal handlers and the crash report are in qevSignals and
// qevCrashReport.
#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/ipmi/IPMIUtils.h"
#include "core/qevEvent.h"
#include "core/qevEventHandler.h"
#include "core/qevEventIds.h"
#include "core/qevIPMIDBService.h"
#include "core/qevJobManager.h"
#include "core/qevJsonAggregator.h"
#include "daemon/qevInstanceLock.h"
#include "daemon/qevSignals.h"
#include "foundation/platformCheck.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevLogger.h"
#include "foundation/qevOSInterface.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"

namespace {

using CPlusPlusLogging::Logger;

const char kModule[] = "QEV_EXEC";

Logger* logger() {
  return Logger::getInstance();
}

// The daemon's start and stop events: no location, no part number, source "QEV".
void raiseDaemonEvent(int id) {
  qevEvent event(id, "NotApplicable", "QEVExec", false, qevUtils::getTime(), "Not available",
                 "QEV");
  qevEventHandler eventHandler;
  eventHandler.generateEvent(event);
}

// One daemon at a time: a second one would take over the request pipe and, when it stops,
// remove it and write a stop record while the first still runs.
void holdInstanceLock() {
  const std::string& path = qev::layout().instanceLock;
  switch (qevexec::acquireInstanceLock(path)) {
    case qevexec::InstanceLock::kAcquired:
      return;
    case qevexec::InstanceLock::kHeld:
      fprintf(stderr, "qevExecutive: another qevExecutive is running (%s is locked).\n",
              path.c_str());
      QEV_LOG_ERROR(kModule, "Another qevExecutive is running (%s is locked). Exiting.",
                    path.c_str());
      exit(qevexec::kInstanceLockedExitStatus);
    case qevexec::InstanceLock::kUnavailable: {
      int e = errno;
      QEV_LOG_ERROR(kModule, "The instance lock %s cannot be taken: %d - %s", path.c_str(), e,
                    strerror(e));
      return;
    }
  }
}

void announceStartup() {
  char msg[4096];
  snprintf(msg, sizeof msg, "[%ld] *** Started Qevora (QEV) - %s ***", static_cast<long>(getpid()),
           qevVersionString.c_str());
  logger()->always(msg, kModule, __LINE__);
  raiseDaemonEvent(qev::event::kDaemonStarted);
  if (qevConfig::getInstance()->isDefaultSettingsApplied()) {
    QEV_LOG_WARNING(kModule,
                    "An error occurred in reading the configuration file %s. Resorting to default "
                    "settings.",
                    qev::layout().configFile.c_str());
  }
}

void launchResourceManagers() {
  QEV_LOG_INFO(kModule, "initializing resourcemanager");
  qevJobManager::getInstance()->startResourceManagers();
}

void launchInventoryAggregator() {
  qevJsonAggregator::getInstance()->sendInventory(false);
}

void launchDoorBellMonitor() {
  qevIPMIDBService::getInstance()->startqevIPMIDBService();
}

void launchTestEventServer() {
  qevJobManager::getInstance()->startQEVServer();
}

void waitForStopSignal() {
  QEV_LOG_DEBUG(kModule, "QEV ready. Waiting for a SIGTERM or SIGINT");
  unsigned seenHangups = 0;
  while (!qevexec::stopRequested.load(std::memory_order_acquire)) {
    unsigned hangups = qevexec::hangupSignalCount.load(std::memory_order_acquire);
    if (hangups != seenHangups) {
      seenHangups = hangups;
      QEV_LOG_DEBUG(kModule, "Ignoring signal [%d] received from PID [%d].",
                    qevexec::hangupSignalNumber.load(std::memory_order_relaxed),
                    qevexec::hangupSignalSender.load(std::memory_order_relaxed));
    }
    qev::clock().sleepFor(std::chrono::seconds(1));
  }
  QEV_LOG_DEBUG(kModule,
                "Sending order to various modules to terminate. (Signal: %d; Sender PID: %d)",
                qevexec::stopSignalNumber.load(std::memory_order_relaxed),
                qevexec::stopSignalSender.load(std::memory_order_relaxed));
  QEV_LOG_DEBUG(kModule, "Received signal to stop QEV");
}

void announceShutdown() {
  QEV_LOG_INFO(kModule, "QEVExecutive received shutdown notification. Stopping...");
  raiseDaemonEvent(qev::event::kDaemonStopped);
}

}  // namespace

int main() {
  // One malloc arena for every thread. The threads sleep nearly always and allocate little, so
  // they never contend for it, while an arena of its own per thread (the allocator's default)
  // keeps each one's partly used pages resident for the daemon's whole life.
  mallopt(M_ARENA_MAX, 1);
  platformCheck::setDirectoryPath();
  Logger::loggerInit();  // reads the configuration; may end the process with 246 or 245
  holdInstanceLock();    // a second daemon ends here with 244
  if (qevConfig::getInstance()->isUnhandledExceptionStackCaptureEnabled()) {
    qevexec::installCrashHandler();
  }
  announceStartup();

  qevUtils::initializeSMBIOS();
  qevUtils::getPlatformFamily();  // cached now: the geo-ID map releases the table

  qevOSInterface* os = qevSystemInterfaceFactory::getSystemInterface();
  os->Initialize();
  if (os->populateHardwarePCIDetails() == -1) {
    QEV_LOG_ERROR(kModule, "Error occured in populating the hardware pci list, Error = %d", errno);
  }
  qevUtils::initGeoIDMap();
  qevUtils::updateAndFetchIPAddresses();

  // The service threads inherit a blocked SIGPIPE: their writes into a pipe without a reader
  // fail with EPIPE instead of stopping the daemon. A SIGPIPE sent to the process reaches the
  // main thread.
  qevexec::blockSigpipe();
  launchResourceManagers();
  launchInventoryAggregator();
  launchDoorBellMonitor();
  launchTestEventServer();
  qevexec::unblockSigpipe();
  qevexec::installStopHandlers();

  waitForStopSignal();
  // A push or an event under way to a slow controller ends after its current fragment, so the
  // services below stop within one response bound.
  ipmi::IPMIUtils::stopTransfers();

  QEV_LOG_DEBUG(kModule, "Sending order to various modules to terminate.");
  qevIPMIDBService::getInstance()->stopqevIPMIDBService();
  qevJsonAggregator::getInstance()->stopqevJsonAggregator();
  qevJobManager::getInstance()->stopResourceManagers();
  os->UnInitialize();
  qevJobManager::getInstance()->stopQEVServer();
  announceShutdown();
  return 0;
}
