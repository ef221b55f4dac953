// Test doubles of the resource-manager contract (core/qevResourceManager.h).
//
// FakeResourceManager honours what the service core relies on:
//  - init() blocks until stopResourceManagerJob() (or returns at once after an earlier stop);
//  - isInventoryReady(iteration) answers the ready state; asked with 8 while not ready it
//    remembers one push request, which completeBuild() turns into exactly one
//    qevJsonAggregator::getInstance()->sendInventory(true) and clears;
//  - getInventoryJsonObject answers the scripted elements with the scripted result (0 current,
//    1 previous copy) and replaces out; typed inventory (the storage manager's) only when the
//    fake is made with typed(true), otherwise the interface's default (0, out untouched).
// Everything it is asked is recorded. All members are thread-safe.
//
// BindManager binds a fake to a resource id in qevFactory for the scope of a test.
#ifndef QEV_TESTS_SUPPORT_FAKE_MANAGERS_H
#define QEV_TESTS_SUPPORT_FAKE_MANAGERS_H

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "core/qevFactory.h"
#include "core/qevJsonAggregator.h"
#include "core/qevResourceManager.h"

namespace qevtest {

class FakeResourceManager : public qevResourceManager {
 public:
  FakeResourceManager() = default;
  ~FakeResourceManager() = default;

  // Scripting.
  FakeResourceManager& ready(bool r) {
    std::lock_guard<std::mutex> g(m_);
    ready_ = r;
    return *this;
  }
  FakeResourceManager& elements(std::vector<Json::Value> e, int result = 0) {
    std::lock_guard<std::mutex> g(m_);
    elements_ = std::move(e);
    result_ = result;
    return *this;
  }
  FakeResourceManager& typed(bool on) {
    std::lock_guard<std::mutex> g(m_);
    typed_ = on;
    return *this;
  }
  FakeResourceManager& typedElements(int type, std::vector<Json::Value> e, int result = 0) {
    std::lock_guard<std::mutex> g(m_);
    typedElements_[type] = std::move(e);
    typedResult_[type] = result;
    return *this;
  }
  // Ends a cache build: the manager counts as ready, and a push request remembered from
  // isInventoryReady(8) is sent once.
  void completeBuild() {
    bool push;
    {
      std::lock_guard<std::mutex> g(m_);
      ready_ = true;
      push = pushRequested_;
      pushRequested_ = false;
    }
    if (push) qevJsonAggregator::getInstance()->sendInventory(true);
  }

  // Observations.
  std::vector<int> readinessIterations() {
    std::lock_guard<std::mutex> g(m_);
    return iterations_;
  }
  int initCalls() {
    std::lock_guard<std::mutex> g(m_);
    return initCalls_;
  }
  int stopCalls() {
    std::lock_guard<std::mutex> g(m_);
    return stopCalls_;
  }
  int inventoryCalls() {
    std::lock_guard<std::mutex> g(m_);
    return inventoryCalls_;
  }
  bool pushRequested() {
    std::lock_guard<std::mutex> g(m_);
    return pushRequested_;
  }
  // Waits (real time, bounded) until init() has been entered.
  bool waitForInit(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, limit, [this] { return initCalls_ > 0; });
  }

  // The contract.
  void cacheBuild() override { completeBuild(); }
  void stopResourceManagerJob() override {
    std::lock_guard<std::mutex> g(m_);
    ++stopCalls_;
    stop_ = true;
    cv_.notify_all();
  }
  void init() override {
    std::unique_lock<std::mutex> g(m_);
    ++initCalls_;
    cv_.notify_all();
    cv_.wait(g, [this] { return stop_; });
  }
  void startInventory() override {}
  int getInventoryJsonObject(std::vector<Json::Value>& out) override {
    std::lock_guard<std::mutex> g(m_);
    ++inventoryCalls_;
    out = elements_;
    return result_;
  }
  int getInventoryJsonObject2(int type, std::vector<Json::Value>& out) override {
    std::lock_guard<std::mutex> g(m_);
    if (!typed_) return qevResourceManager::getInventoryJsonObject2(type, out);
    out = typedElements_[type];
    return typedResult_[type];
  }
  bool isRunning() override {
    std::lock_guard<std::mutex> g(m_);
    return ready_ && !elements_.empty();
  }
  bool isInventoryReady(int iteration) override {
    std::lock_guard<std::mutex> g(m_);
    iterations_.push_back(iteration);
    if (iteration == 8 && !ready_) pushRequested_ = true;
    return ready_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = true;
  bool typed_ = false;
  bool stop_ = false;
  bool pushRequested_ = false;
  int result_ = 0;
  int initCalls_ = 0;
  int stopCalls_ = 0;
  int inventoryCalls_ = 0;
  std::vector<Json::Value> elements_;
  std::map<int, std::vector<Json::Value>> typedElements_;
  std::map<int, int> typedResult_;
  std::vector<int> iterations_;
};

// Binds rm to resource id in qevFactory; restores the previous binding at scope end.
class BindManager {
 public:
  BindManager(int id, qevResourceManager* rm)
      : id_(id), prev_(qev::testing::bindResourceManager(id, rm)) {}
  ~BindManager() { qev::testing::bindResourceManager(id_, prev_); }
  BindManager(const BindManager&) = delete;
  BindManager& operator=(const BindManager&) = delete;

 private:
  int id_;
  qevResourceManager* prev_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_FAKE_MANAGERS_H
