// qevIPMIDBService: the door-bell service. One thread asks the management controller every
// "IPMIDoorBellMonitorInterval" minutes whether it wants a fresh inventory (the IPMI door-bell
// poll) and, when it does, asks the inventory aggregator for a push.
//
// The first poll comes one period after the thread starts; each wait is measured from the end of
// the previous poll; a spurious wake-up counts as the period's end. Polls run without the
// service's mutex, so a stop is never blocked by a poll (it waits for it in the join). A stop is
// looked for before each wait, after it, and once more right after the mutex is released for a
// poll, so a stop that came while the thread held the mutex costs no poll.
//
// Thread-safety: start and stop run on the main thread (start-up and shutdown); all state is
// class-wide and guarded by cmutex. The door-bell thread is a qev::ServiceThread bound to cmutex
// and cond; its stop flag is the service's stop flag. The service is started once per process.
#ifndef QEV_CORE_QEVIPMIDBSERVICE_H
#define QEV_CORE_QEVIPMIDBSERVICE_H

#include <condition_variable>
#include <mutex>

#include "foundation/qevServiceThread.h"

namespace qev {
namespace testing {
// For unit tests only, with no door-bell thread running: back to the state at process start.
void resetDoorBellService();
}  // namespace testing
}  // namespace qev

class qevIPMIDBService {
 public:
  static qevIPMIDBService* getInstance();

  // Creates the door-bell thread (default attributes).
  void startqevIPMIDBService();
  // Ends the door-bell thread and joins it.
  void stopqevIPMIDBService();
  // The door-bell thread's body.
  void startMonitoring();

 private:
  friend void qev::testing::resetDoorBellService();

  static bool checkIPMIDevice;
  static std::mutex cmutex;
  static std::condition_variable cond;
  static qev::ServiceThread thread;  // its waiter holds the stop flag (stopMoni)
};

// The door-bell thread's entry function; the argument is ignored. Returns nullptr.
void* startIPMIDBMonitor(void* unused);

#endif  // QEV_CORE_QEVIPMIDBSERVICE_H
