// qevJsonAggregator: owns the inventory document sent to the management controller.
//
// One push thread (started by sendInventory(false)) first waits until every enabled resource
// manager reports ready, at most nine "InventoryQueryIntervalInSeconds" intervals (each interval
// is slept before the managers are asked), then pushes at once, and afterwards every
// "PushInventoryFrequencyInMinutes" minutes (measured from the end of the previous push) and
// whenever sendInventory(true) asks. The managers are the rows of the table of managed resources
// (core/qevManagedResources.h), asked in its order; each row's member and shape say where its
// elements go. A push collects every enabled manager's JSON into
//   {"HostDataCollection": {"FibreChannelDevices": [...], "Oem": {...}, "StorageControllers":
//   [...],
//    "Drives": [...], "Volumes": [...], "StorageEnclosures": [...], "EthernetDevices": [...]}}
// (a member only when it has entries), writes it compactly and sends it as "WriteInventory".
//
// Requests: sendInventory(true) always marks a push as wanted; before the first push is complete
// it does not wake the thread ("Dropping inventory send request"), so the first push answers it;
// requests made while a push runs cause exactly one more push right after it.
//
// isInventorySent() (the event gate) turns true once the first push has been carried out,
// whatever its outcome, and never goes back.
//
// Thread-safety: sendInventory(true) and isInventorySent() from any thread; sendInventory(false)
// and stopqevJsonAggregator() from the main thread. cmutex is held by the push thread during the
// readiness wait (the managers' isInventoryReady calls included) except inside timed waits, and
// never during assembly and send. The push thread is a qev::ServiceThread bound to cmutex and
// cond; its stop flag is the aggregator's stop flag.
#ifndef QEV_CORE_QEVJSONAGGREGATOR_H
#define QEV_CORE_QEVJSONAGGREGATOR_H

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "foundation/qevServiceThread.h"

namespace qev {
namespace testing {
// For unit tests only, with no push thread running: puts the aggregator back into its state at
// process start (no thread, a push pending, first push not done, not stopped, no document).
void resetAggregator();
// For unit tests only: opens the event gate as a completed first push would.
void markInventorySent();
}  // namespace testing
}  // namespace qev

class qevJsonAggregator {
 public:
  static qevJsonAggregator* getInstance();

  // false: create the push thread (once); true: request a push.
  void sendInventory(bool request);
  // Ends the push thread (after a push in progress has finished) and joins it.
  void stopqevJsonAggregator();
  static bool isInventorySent() {
    return firstInventoryPushComplete.load(std::memory_order_acquire);
  }

  // The push thread's steps; public so they can be driven one at a time in tests.
  bool checkIfInventoryReady();        // caller holds cmutex
  bool aggrThreadSleep(long seconds);  // caller holds cmutex
  void initializeCachePush();
  void createInventoryJsonString();
  void sendJsonString();
  static void* startInventoryPushThread(void* unused);

  // The document member per resource id: the table's rows and its members of ids without a
  // manager (core/qevManagedResources.h); filled by the constructor.
  static std::map<int, std::string> qev_RM_to_string;

  qevJsonAggregator(const qevJsonAggregator&) = delete;
  qevJsonAggregator& operator=(const qevJsonAggregator&) = delete;

 private:
  qevJsonAggregator();
  ~qevJsonAggregator() = default;
  friend void qev::testing::resetAggregator();
  friend void qev::testing::markInventorySent();

  Json::Value inventoryBody;
  // The document of the push in progress (assembled, then written and sent); null between pushes.
  Json::Value inventoryDocument;

  static bool pushInventory;
  static std::atomic<bool> firstInventoryPushComplete;
  static std::mutex cmutex;
  static std::condition_variable cond;
  static qev::ServiceThread thread;  // its waiter, bound to cmutex and cond, holds stopAggr
};

#endif  // QEV_CORE_QEVJSONAGGREGATOR_H
