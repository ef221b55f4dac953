/*
 * Gathers the enabled managers' inventory into one JSON document and sends it, on a single
 * background thread. sendInventory(false) starts that thread, which runs initializeCachePush():
 * checkIfInventoryReady() holds back the first push, then a loop sleeps, calls
 * createInventoryJsonString() and, through it, sendJsonString(). sendInventory(true) and the loop
 * share the flag pushInventory under cmutex, and the loop tests for a stop under the same mutex.
 * The document is built and sent with cmutex released, so a slow send does not block requests.
 */
#include "core/qevJsonAggregator.h"

#include <errno.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "core/ipmi/IPMIUtils.h"
#include "core/qevFactory.h"
#include "core/qevManagedResources.h"
#include "foundation/qevConfig.h"
#include "foundation/qevHeap.h"
#include "foundation/qevJsonText.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"
#include "foundation/qevVersion.h"

namespace {

const char* const kTag = "JSON_AGGR";

namespace res = qev::resources;

constexpr int kReadinessIterations = 9;  // iterations 0..8

// minutes * 60 without overflow; a non-positive value stays as it is (the wait ends at once).
int64_t minutesToSeconds(int64_t minutes) {
  // Dividing the limit keeps the test itself from overflowing. kMax is 153722867280912930: 15
  // minutes give 900, and kMax + 1 minutes give the int64_t maximum.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 60;
  if (minutes > kMax) return std::numeric_limits<int64_t>::max();
  return minutes * 60;
}

}  // namespace

// Starts true so that the loop's first pass skips the sleep and pushes as soon as the readiness
// check ends.
bool qevJsonAggregator::pushInventory = true;
std::atomic<bool> qevJsonAggregator::firstInventoryPushComplete{false};
std::mutex qevJsonAggregator::cmutex;
std::condition_variable qevJsonAggregator::cond;
// Defined after cmutex and cond: statics of one file are constructed in this order and destroyed
// in reverse, so both outlive the thread object bound to them.
qev::ServiceThread qevJsonAggregator::thread(qevJsonAggregator::cmutex, qevJsonAggregator::cond);
std::map<int, std::string> qevJsonAggregator::qev_RM_to_string;

// Runs on the first getInstance() call; until then the map is empty and a push's at() look-ups
// would throw.
qevJsonAggregator::qevJsonAggregator() {
  qev_RM_to_string.clear();
  for (const res::ManagedResource& r : res::kManagedResources) qev_RM_to_string[r.id] = r.member;
  for (const res::UnmanagedMember& m : res::kUnmanagedMembers) qev_RM_to_string[m.id] = m.member;
}

qevJsonAggregator* qevJsonAggregator::getInstance() {
  static qevJsonAggregator instance;
  return &instance;
}

void qevJsonAggregator::sendInventory(bool request) {
  if (!request) {
    // One push thread per process, never started again after a stop.
    if (thread.running() || thread.waiter().stopRequested()) return;
    QEV_LOG_DEBUG(kTag, "Creating Json Aggregator thread");
    if (!thread.start([] { startInventoryPushThread(nullptr); })) {
      QEV_LOG_ERROR(kTag, "Error: Unable to create thread: %d", thread.startError());
    }
    return;
  }
  // The loop holds cmutex from its test of pushInventory until the wait releases it, so a request
  // made under the lock cannot slip in between and be missed.
  std::lock_guard<std::mutex> lk(cmutex);
  pushInventory = true;
  // Before the first push the thread may be in a readiness sleep; a wake-up there could cut the
  // interval short and use up one of the nine rounds.
  if (isInventorySent()) {
    QEV_LOG_DEBUG(kTag, "Request to send inventory");
    cond.notify_one();
  } else {
    QEV_LOG_DEBUG(kTag, "Dropping inventory send request");
  }
}

// Returns true however the wait ended, so callers ask the waiter themselves whether a stop was
// requested.
bool qevJsonAggregator::aggrThreadSleep(long seconds) {
  // The caller holds cmutex; adopt it for the wait and hand it back still locked.
  std::unique_lock<std::mutex> lk(cmutex, std::adopt_lock);
  const timespec deadline = qev::deadlineIn(seconds);
  thread.waiter().waitUntilLocked(lk, deadline);
  lk.release();
  QEV_LOG_DEBUG(kTag, "Thread signaled");
  return true;
}

// Returns false when a stop ends the wait, true when one round finds every manager ready or the
// rounds run out. A round asks all enabled managers even after one was not ready, so each sees
// every iteration number.
bool qevJsonAggregator::checkIfInventoryReady() {
  QEV_LOG_DEBUG(kTag, "Entry checkIfInventoryReady");
  const long interval = static_cast<long>(qevConfig::getInstance()->getInventoryQueryInterval());
  qevFactory factory;
  for (int iteration = 0; iteration < kReadinessIterations; ++iteration) {
    QEV_LOG_DEBUG(kTag, "Aggregator thread sleeping for %ld sec iteration no. %d", interval,
                  iteration + 1);
    if (!aggrThreadSleep(interval)) return false;
    if (thread.waiter().stopRequestedLocked()) return false;
    bool allReady = true;
    for (const res::ManagedResource& row : res::kManagedResources) {
      const int id = row.id;
      if (!qevConfig::getInstance()->isResourceEnabled(id)) continue;
      qevResourceManager* rm = factory.createInstance(id);
      if (rm == nullptr) continue;  // no manager in this build: nothing to wait for
      if (!rm->isInventoryReady(iteration)) {
        QEV_LOG_INFO(kTag, "RM %d not ready with inventory", id);
        allReady = false;
      }
    }
    if (allReady) return true;
  }
  // Out of rounds: the push goes ahead with whatever the managers can deliver.
  return true;
}

void qevJsonAggregator::initializeCachePush() {
  // Read once per thread, so a later change of the setting does not reach the running loop.
  const int64_t period =
      minutesToSeconds(qevConfig::getInstance()->getInventoryPushIntervalSettings());
  cmutex.lock();  // held except inside timed waits and while a push runs
  if (!checkIfInventoryReady()) {
    cmutex.unlock();
    return;
  }
  const qev::StopWaiter& stopAggr = thread.waiter();
  for (;;) {
    if (stopAggr.stopRequestedLocked()) break;
    if (!pushInventory) {
      // Timeout and request are not told apart: either leads to a push, unless a stop came
      // meanwhile.
      if (!aggrThreadSleep(static_cast<long>(period)) || stopAggr.stopRequestedLocked()) break;
    }
    // Cleared before unlocking, so a request arriving during the push sets it again and survives.
    // Three such requests still leave one true flag, hence one extra push.
    pushInventory = false;
    cmutex.unlock();
    createInventoryJsonString();
    cmutex.lock();
  }
  cmutex.unlock();
}

void qevJsonAggregator::createInventoryJsonString() {
  std::unique_ptr<qevFactory> factory(new qevFactory);
  inventoryBody = Json::Value();
  for (const res::ManagedResource& row : res::kManagedResources) {
    const int id = row.id;
    if (!qevConfig::getInstance()->isResourceEnabled(id)) continue;
    qevResourceManager* rm = factory->createInstance(id);
    if (rm == nullptr) continue;
    // The list holds the manager's copies for this push alone: they move into the body.
    std::vector<Json::Value> list;
    int result = 0;
    switch (row.shape) {
      case res::Shape::kArray:
        result = rm->getInventoryJsonObject(list);
        // operator[] creates the member, so it is reached only per element; an empty list leaves
        // no member behind.
        for (Json::Value& element : list)
          inventoryBody[qev_RM_to_string.at(id)].append(std::move(element));
        break;
      case res::Shape::kObject:
        result = rm->getInventoryJsonObject(list);
        for (Json::Value& element : list)
          inventoryBody[qev_RM_to_string.at(id)] = std::move(element);
        break;
      case res::Shape::kTyped:
        // Types count from 1, the member array from 0: type 2 goes to typedMembers[1], "Drives".
        for (size_t type = 1; type <= row.typedCount; ++type) {
          // Moved-from elements of the previous type stay in the list until cleared.
          list.clear();
          result = rm->getInventoryJsonObject2(static_cast<int>(type), list);
          for (Json::Value& element : list)
            inventoryBody[row.typedMembers[type - 1]].append(std::move(element));
        }
        break;
    }
    QEV_LOG_DEBUG(kTag, "RM inventory type: [%d]", result);
  }
  if (inventoryBody.empty()) {
    QEV_LOG_WARNING(kTag, "No inventory information found!");
  } else {
    // The body is not used again before the next push clears it: it moves into the document
    // rather than being copied. Nothing reads the document once it is sent, and the next push
    // builds a new one: it is freed at once instead of being held (the whole inventory) until
    // then.
    inventoryDocument = Json::Value(Json::objectValue);
    inventoryDocument["HostDataCollection"] = std::move(inventoryBody);
    inventoryBody = Json::Value();
    sendJsonString();
    inventoryDocument = Json::Value();
    qev::returnFreedMemory();  // the document and its text: the largest frees of the daemon
  }
  factory.reset();
  // Reached after an empty or failed push too. The release store pairs with the acquire load in
  // isInventorySent().
  firstInventoryPushComplete.store(true, std::memory_order_release);
}

void qevJsonAggregator::sendJsonString() {
  const std::string text = qev::writeCompact(inventoryDocument);
  QEV_LOG_INFO(kTag, "*************printing final Json String*******");
  QEV_LOG_INFO(kTag, "%s", text.c_str());
  int result = ipmi::sendTextCommand("WriteInventory", text);
  // A failed delivery is only logged; the next push sends a newly built document.
  if (result == 1) {
    QEV_LOG_ERROR(kTag, "An Error occurred in delivering inventory string to RMC!");
  } else {
    QEV_LOG_DEBUG(kTag, "Success in delivering inventory string to RMC!");
  }
}

void* qevJsonAggregator::startInventoryPushThread(void* unused) {
  (void)unused;
  getInstance()->initializeCachePush();
  return nullptr;
}

// Call without holding cmutex: the push thread must retake it to leave its wait, so the join would
// never return.
void qevJsonAggregator::stopqevJsonAggregator() {
  QEV_LOG_DEBUG(kTag, "Stopping qevJsonAggr");
  thread.requestStop();
  QEV_LOG_DEBUG(kTag, "Signaled for stop.");
  thread.join();
}

void qev::testing::resetAggregator() {
  // join() requests no stop, so a push loop still running would block here.
  qevJsonAggregator::thread.join();
  qevJsonAggregator::thread.waiter().reset();
  std::lock_guard<std::mutex> lk(qevJsonAggregator::cmutex);
  qevJsonAggregator::pushInventory = true;
  qevJsonAggregator::firstInventoryPushComplete.store(false);
  qevJsonAggregator* a = qevJsonAggregator::getInstance();
  a->inventoryBody = Json::Value();
  a->inventoryDocument = Json::Value();
}

void qev::testing::markInventorySent() {
  qevJsonAggregator::firstInventoryPushComplete.store(true);
}
