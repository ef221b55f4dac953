/*
 * Starts one thread per managed resource, stops and joins them at shutdown, and keeps the record
 * of the daemon's start and stop times. The start writes that record before the first manager
 * thread exists, and the stop rewrites it after the last join. Start and stop share retval,
 * indexed by resource id like the thread table: 0 marks a started thread that still has to be
 * joined.
 */
#include "core/qevJobManager.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "core/qevFactory.h"
#include "core/qevManagedResources.h"
#include "core/qevStateFile.h"
#include "foundation/qevConfig.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "foundation/qevVersion.h"

namespace {

const char* const kTag = "JOB_MGR";

namespace res = qev::resources;

// Resource ids that get a thread, in start order, and the order of stops and joins.
constexpr res::IdOrder kStartOrder = res::order(&res::ManagedResource::startRank);
// Stops and joins follow their own rank in the table, which need not be the reverse of the start
// order.
constexpr res::IdOrder kStopOrder = res::order(&res::ManagedResource::stopRank);

// Resource ids index threads and retval directly, so an id outside the range would reach past both
// arrays. Checking it in a constant expression turns a bad table row into a build error.
constexpr bool idsFitTheThreadTable() {
  for (const res::ManagedResource& r : res::kManagedResources)
    if (r.id < 0 || r.id >= qevJobManager::kMaxResources) return false;
  return true;
}
static_assert(idsFitTheThreadTable(), "a managed resource id beyond qevJobManager::threads");

// Kept apart from the noexcept function below, so that the exception really crosses a noexcept
// boundary.
void throwSimulatedException() {
  throw std::invalid_argument("Simulated unhandled exception (SimulateUnhandledException 6)");
}

// Nothing may catch the simulated exception: leaving a noexcept function ends the process through
// std::terminate, that is with SIGABRT, whoever the caller is.
void raiseUncaughtException() noexcept {
  throwSimulatedException();
}

}  // namespace

qev::ServiceThread qevJobManager::threads[qevJobManager::kMaxResources];
int qevJobManager::retval[qevJobManager::kMaxResources] = {-1, -1, -1, -1, -1, -1, -1, -1};

qevJobManager* qevJobManager::getInstance() {
  static qevJobManager instance;
  return &instance;
}

qevJobManager::~qevJobManager() {
  if (stateFileStream.is_open()) stateFileStream.close();
}

bool qevJobManager::startResourceManagers() {
  for (const std::string& failure : res::registrationFailures())
    QEV_LOG_ERROR(kTag, "Resource manager registration failed: %s", failure.c_str());
  qevStartFileOperations(0);
  // Clears the results of an earlier start, so that an id not reached this time is neither stopped
  // nor joined.
  for (int& r : retval) r = -1;
  for (int id : kStartOrder) {
    // The id itself travels as the pointer value; nothing is allocated, and the thread does not
    // depend on the loop variable.
    void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(id));
    retval[id] =
        threads[id].start([arg] { initializeResourceManager(arg); }) ? 0 : threads[id].startError();
    // The first failure ends the start. Threads started before it keep running with retval 0, so
    // stopResourceManagers still stops and joins them.
    if (retval[id] != 0) {
      QEV_LOG_ERROR(kTag, "Error:unable to create thread");
      return false;
    }
    // Runs after each successful start, so a configured simulation strikes once the first manager
    // thread has been started.
    simulateUnhandledExceptions();
  }
  return true;
}

// Body of a manager thread. An unknown or disabled id ends the thread at once, yet its retval
// stays 0, so it is still joined at shutdown.
void* qevJobManager::initializeResourceManager(void* id) {
  const int rid = static_cast<int>(reinterpret_cast<intptr_t>(id));
  auto it = moduleNameMap.find(static_cast<MODULE_NAME>(rid));
  if (it == moduleNameMap.end()) {
    QEV_LOG_WARNING(kTag, "Unable to find module name for Resource Manager [%d].", rid);
    return nullptr;
  }
  const std::string name = it->second;
  if (!qevConfig::getInstance()->isResourceEnabled(rid)) {
    QEV_LOG_DEBUG(kTag, "Resource manager %s [%d] is disabled.", name.c_str(), rid);
    return nullptr;
  }
  QEV_LOG_DEBUG(kTag, "Creating thread for %s", name.c_str());
  qevFactory* factory = new qevFactory;
  qevResourceManager* rm = factory->createInstance(rid);
  // init runs on this thread, outside any lock of the job manager; the thread ends after it
  // returns.
  if (rm != nullptr) rm->init();
  delete factory;
  return nullptr;
}

void qevJobManager::simulateUnhandledExceptions() {
  const long value = static_cast<long>(qevConfig::getInstance()->getUnhandledExceptionToSimulate());
  if (value == 11) {
    QEV_LOG_WARNING(kTag, "Simulating unhandled exception SIGSEGV. (%ld)", value);
    raise(SIGSEGV);
  } else if (value == 6) {
    QEV_LOG_WARNING(kTag, "Simulating unhandled exception SIGABRT. (%ld)", value);
    raiseUncaughtException();
  }
}

void qevJobManager::stopResourceManagers() {
  QEV_LOG_INFO(kTag, "stopping all the RM");
  qevFactory factory;
  // All stop calls come before the first join, so no manager has to wait for another one's thread
  // to end before it is told to stop.
  for (int id : kStopOrder) {
    // A manager whose thread never started runs no loop that could confirm a stop.
    if (retval[id] != 0 || !qevConfig::getInstance()->isResourceEnabled(id)) continue;
    qevResourceManager* rm = factory.createInstance(id);
    if (rm != nullptr) rm->stopResourceManagerJob();
  }
  for (int id : kStopOrder) {
    if (retval[id] != 0) continue;
    threads[id].join();
    retval[id] = -1;  // joined: never join it twice
  }
  QEV_LOG_INFO(kTag, "QEV Exiting Gracefully!");
  // Written after the joins, so the stop time covers the managers' own shutdown.
  writeStopRecord();
}

void qevJobManager::qevStartFileOperations(int stop) {
  if (stop != 0) {
    writeStopRecord();
    return;
  }
  startTime = qev::clock().now();
  int64_t bootTime;
  // Cleared first, so that a failed uptime reading does not log an error number left by an earlier
  // call.
  errno = 0;
  const long uptime = qev::clock().uptimeSeconds();
  if (uptime >= 0) {
    // For example, a start at 1000000 with an uptime of 600 seconds gives a boot time of 999400.
    bootTime = startTime - uptime;
  } else {
    const int err = errno;
    QEV_LOG_WARNING(kTag, "Unable to fetch system Up Time - %d, %d : %s", static_cast<int>(uptime),
                    err, strerror(err));
    // Without an uptime, the boot is taken as one second before the daemon's start.
    bootTime = startTime - 1;
  }
  qevUtils::setSystemCurrentBootTime(bootTime);

  namespace ss = qev::startStop;
  const std::string path = ss::path();
  std::vector<std::string> lines;
  // With a readable record only the current start is replaced; the last start and last stop of the
  // previous run stay.
  if (ss::read(lines)) {
    // The entry is found by its text, not its position: a new record has it first, a stop record
    // has it last.
    for (std::string& line : lines) {
      if (line.find(ss::kCurrentStart) != std::string::npos)
        line = ss::entry(ss::kCurrentStart, startTime);
    }
    if (!ss::rewrite(lines)) {
      QEV_LOG_ERROR(kTag, "Error updating the qev startup file");
    }
    return;
  }
  const std::vector<std::string> fresh = {ss::entry(ss::kCurrentStart, startTime),
                                          ss::entry(ss::kLastStart, 0),
                                          ss::entry(ss::kLastStop, 0)};
  bool created;
  // The read has failed, so this tells a missing file, which is created, from one that exists but
  // gave no lines.
  if (access(path.c_str(), F_OK) != 0) {
    created = ss::rewrite(fresh);
  } else {
    // Present but unreadable: append the entries, as to a new file, and keep what is there.
    stateFileStream.open(path, std::ios::out | std::ios::app);
    created = stateFileStream.is_open();
    for (const std::string& line : fresh) stateFileStream << line << "\n";
    stateFileStream.close();
  }
  if (created) {
    QEV_LOG_INFO(kTag, "Successful in creating a file");
  } else {
    QEV_LOG_ERROR(kTag, "Error opening the qev startup file");
  }
}

void qevJobManager::writeStopRecord() {
  namespace ss = qev::startStop;
  // The run just ending becomes the last one: started at 1000 and stopped at 1600, it leaves last
  // start 1000, last stop 1600 and current start 0. startTime must have been set by
  // qevStartFileOperations(0) before.
  ss::rewrite({ss::entry(ss::kLastStart, startTime), ss::entry(ss::kLastStop, qev::clock().now()),
               ss::entry(ss::kCurrentStart, 0)});
}
