// qevJobManager: starts and stops the resource managers and the request server for the daemon,
// and keeps the start/stop state file.
//
// startResourceManagers() logs each manager registration that failed (core/qevFactory.h), writes
// the start record, then creates one thread per row of the table of managed resources
// (core/qevManagedResources.h), in start-rank order (ids 0, 1, 2, 3), running the manager's
// init(); the thread of an id the configuration disables ends at once. stopResourceManagers()
// stops the enabled managers whose thread was created, in stop-rank order (ids 1, 2, 3, 0), joins
// exactly the threads that were created, in the same order, and writes the stop record.
//
// State file (core/qevStateFile.h): "<startup prefix>QEVStartStop.txt", lines "<key> <value>\n"
// with the keys "current_start", "last_start" and "last_stop" (seconds since the epoch or 0).
//  - start record, file readable: every line containing "current_start" becomes
//    "current_start <now>", other lines are kept, order kept;
//  - start record, file missing: "current_start <now>", "last_start 0", "last_stop 0";
//  - stop record: "last_start <this run's start>", "last_stop <now>", "current_start 0".
// Every rewrite goes to "QEVStartStoptmp.txt" first, is checked and flushed, and is then renamed
// over the state file, so a crash leaves either the old or the new content; a failed write leaves
// the state file as it was.
//
// Thread-safety: all operations run on the main thread and are not called concurrently.
#ifndef QEV_CORE_QEVJOBMANAGER_H
#define QEV_CORE_QEVJOBMANAGER_H

#include <cstdint>
#include <fstream>
#include <string>

#include "foundation/qevServiceThread.h"

class qevJobManager {
 public:
  static qevJobManager* getInstance();

  bool startResourceManagers();
  void stopResourceManagers();
  // 0: make the start record; non-zero: write the stop record.
  void qevStartFileOperations(int stop);
  // Entry function of a resource-manager thread; id carries the resource id as its integer value.
  static void* initializeResourceManager(void* id);
  // The crash test hook ("SimulateUnhandledException": 11 SIGSEGV, 6 SIGABRT, else nothing).
  void simulateUnhandledExceptions();

  // Start and stop the request server (defined with the request server).
  bool startQEVServer();
  void stopQEVServer();

  int64_t getStartTime() const { return startTime; }

  static constexpr int kMaxResources = 8;
  static qev::ServiceThread threads[kMaxResources];  // started once, joined once
  static int retval[kMaxResources];

  qevJobManager(const qevJobManager&) = delete;
  qevJobManager& operator=(const qevJobManager&) = delete;

 private:
  qevJobManager() = default;
  ~qevJobManager();

  void writeStopRecord();

  std::ofstream stateFileStream;
  int64_t startTime = 0;
};

#endif  // QEV_CORE_QEVJOBMANAGER_H
