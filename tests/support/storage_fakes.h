// Test doubles of the storage controller framework (storage/qevStorageController.h,
// storage/qevStorageControllerFactory.h).
//
// FakeController: a qevStorageController whose discovery answers are scripted (results and the
// records it hands out) and whose calls are recorded in order. Its destruction is counted through
// a shared counter, so tests see exactly when the last reference went. It exposes the protected
// record lists for the synchronisation tests.
// FakeFactory: a qevStorageControllerFactory whose list the test fills (add() hands the creator's
// reference to the list, and the factory's manager to the controller); discoverControllers hands
// out the listed controllers like the base getControllers, or fails with a scripted result after
// filling the list. Its builds, polls and shutdowns are kept in a timeline with the clock seam's
// time. FakeStorageManager: the storage manager as controllers, factories and the RAID library
// binding see it (storage/qevStorageManagerSink.h): it records every event raised (as the fields of
// a management-controller record: "ID", "PhysicalLocation" for the located form only,
// "VariableData", and "ServiceEvent"), counts the rebuild and push requests, and answers stopping()
// as the test set it. Bind it (bindManager) and unbind it (bindManager(nullptr)) before it goes.
// EventCapture: the event gate open (as after the first inventory push) and a fake management
// controller that collects every "MPEventGen" record; host commands answer nothing; the fake
// clock makes the transport's pauses free.
// (The platform family of a test comes from qevtest::HostFacts, tests/support/hardware_fakes.h.)
//
// Thread-safety: the recorded calls and the scripted answers are guarded by one mutex per object,
// so the fakes may be driven from the storage thread while the test reads them.
#ifndef QEV_TESTS_SUPPORT_STORAGE_FAKES_H
#define QEV_TESTS_SUPPORT_STORAGE_FAKES_H

#include <json/json.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/qevJsonAggregator.h"
#include "storage/qevStorageController.h"
#include "storage/qevStorageControllerFactory.h"
#include "storage/qevStorageManagerSink.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"

namespace qevtest {

class FakeController : public qevStorageController {
 public:
  explicit FakeController(uint8_t family = STORAGE_FAMILY_LSI_MEGARAID,
                          std::shared_ptr<std::atomic<int>> destroyed = nullptr)
      : destroyed_(destroyed ? destroyed : std::make_shared<std::atomic<int>>(0)) {
    familyFlags = family;
  }
  ~FakeController() override { ++*destroyed_; }

  // Scripting.
  struct Answers {
    int inventory = 0, drives = 0, volumes = 0, enclosures = 0;
    bool eventsEnabled = true;
  };
  void script(const Answers& a) {
    std::lock_guard<std::mutex> g(m_);
    answers_ = a;
  }
  void setRecord(const qevStorageControllerInfo& info) {
    std::lock_guard<std::recursive_mutex> g(controllerLock);
    controllerInfo = info;
  }
  void setDrives(const std::vector<qevDiskInfo>& d) {
    std::lock_guard<std::recursive_mutex> g(controllerLock);
    diskInfoList = d;
  }
  void setVolumes(const std::vector<qevLogicalDiskInfo>& v) {
    std::lock_guard<std::recursive_mutex> g(controllerLock);
    logicalDiskInfoList = v;
  }
  void setEnclosures(const std::vector<qevStorageEnclosureInfo>& e) {
    std::lock_guard<std::recursive_mutex> g(controllerLock);
    storageEnclosureInfoList = e;
  }
  void setPciLocation(const std::string& pci) { pciLocation = pci; }
  void setEventFlags(uint32_t flags) { eventFlags.store(flags); }
  uint32_t getEventFlags() const { return eventFlags.load(); }
  void markRemoved() { setRemoved(); }

  // The protected lists, for the synchronisation tests (the test is the only thread).
  std::vector<qevDiskInfo>& current() { return diskInfoList; }
  std::vector<qevDiskInfo>& lastKnown() { return lastDiskInfoList; }
  std::vector<qevLogicalDiskInfo>& currentVolumes() { return logicalDiskInfoList; }
  std::vector<qevLogicalDiskInfo>& lastKnownVolumes() { return lastLogicalDiskInfoList; }
  qevStorageControllerInfo& record() { return controllerInfo; }
  std::recursive_mutex& lock() { return controllerLock; }

  // Observations.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> g(m_);
    calls_.clear();
  }
  int destroyed() const { return destroyed_->load(); }

  // The interface, recorded.
  // Runs at the start of every discoverInventory (on the caller's thread), e.g. to hold a build.
  void onDiscover(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(m_);
    hook_ = std::move(hook);
  }

  int discoverInventory(qevStorageControllerInfo& info) override {
    note("discoverInventory");
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(m_);
      hook = hook_;
    }
    if (hook) hook();
    getInventory(info);
    return answer().inventory;
  }
  int discoverPhysicalDiskInventory(std::vector<qevDiskInfo>& drives) override {
    note("discoverPhysicalDiskInventory");
    getPhysicalDrivesInventory(drives);
    return answer().drives;
  }
  int discoverLogicalDiskInventory(std::vector<qevLogicalDiskInfo>& volumes) override {
    note("discoverLogicalDiskInventory");
    getLogicalDiskInventory(volumes);
    return answer().volumes;
  }
  int discoverStorageEnclosureInventory(std::vector<qevStorageEnclosureInfo>& enclosures) override {
    note("discoverStorageEnclosureInventory");
    getStorageEnclosureInventory(enclosures);
    return answer().enclosures;
  }
  bool enableEvents() override {
    note("enableEvents");
    return true;
  }
  // Runs at the start of every isEventsEnabled (on the caller's thread).
  void onEventsQuery(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(m_);
    eventsHook_ = std::move(hook);
  }
  bool isEventsEnabled() override {
    note("isEventsEnabled");
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(m_);
      hook = eventsHook_;
    }
    if (hook) hook();
    return answer().eventsEnabled;
  }
  bool disableEvents() override {
    note("disableEvents");
    return true;
  }
  void poll() override { note("poll"); }
  // The drive status rule leaves the records as the test made them (the rule of the generic path
  // reads devices; the synchronisation tests give none).
  int discoverPhysicalDiskStatus(qevDiskInfo&) override { return 0; }
  void processDeviceRemoval() override {
    note("processDeviceRemoval");
    qevStorageController::processDeviceRemoval();
  }

 private:
  void note(const char* what) {
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(what);
  }
  Answers answer() {
    std::lock_guard<std::mutex> g(m_);
    return answers_;
  }
  std::shared_ptr<std::atomic<int>> destroyed_;
  std::mutex m_;
  std::function<void()> hook_;
  std::function<void()> eventsHook_;
  Answers answers_;
  std::vector<std::string> calls_;
};

class FakeFactory : public qevStorageControllerFactory {
 public:
  // The list takes over the creator's reference; the controller gets the factory's manager, as a
  // factory's own discovery hands it.
  void add(IqevStorageController* c) {
    c->bindManager(&manager());
    std::lock_guard<std::recursive_mutex> g(controllerListLock);
    _controllerList.push_back(c);
  }
  size_t listed() {
    std::lock_guard<std::recursive_mutex> g(controllerListLock);
    return _controllerList.size();
  }
  // discoverControllers fills the list as usual and then answers rc.
  void failDiscoveryWith(int rc) { discoveryResult_.store(rc); }
  void addSupportedModel(uint32_t chipset, uint32_t board) { models_.emplace_back(chipset, board); }

  int discoverControllers(std::vector<IqevStorageController*>& controllers) override {
    ++discoveries;
    mark("build");
    getControllers(STORAGE_FAMILY_ALL, controllers);
    return discoveryResult_.load();
  }
  void poll() override {
    ++polls;
    mark("poll");
  }
  void shutdownFactory() override {
    ++shutdowns;
    mark("shutdown");
    qevStorageControllerFactory::shutdownFactory();
  }

  // What the manager asked, with the clock seam's seconds at that moment.
  struct Mark {
    std::string what;
    long at;
    bool operator==(const Mark& o) const { return what == o.what && at == o.at; }
  };
  std::vector<Mark> timeline() {
    std::lock_guard<std::mutex> g(m_);
    return timeline_;
  }
  void clearTimeline() {
    std::lock_guard<std::mutex> g(m_);
    timeline_.clear();
  }
  std::vector<std::tuple<uint32_t, uint32_t>>& getSupportedControllerModels() override {
    return models_;
  }

  std::atomic<int> discoveries{0};
  std::atomic<int> polls{0};
  std::atomic<int> shutdowns{0};

 private:
  void mark(const char* what) {
    long at = static_cast<long>(qev::clock().now());
    std::lock_guard<std::mutex> g(m_);
    timeline_.push_back({what, at});
  }
  std::atomic<int> discoveryResult_{0};
  std::vector<std::tuple<uint32_t, uint32_t>> models_;
  std::mutex m_;
  std::vector<Mark> timeline_;
};

inline std::ostream& operator<<(std::ostream& os, const FakeFactory::Mark& m) {
  return os << m.what << "@" << m.at;
}

class FakeStorageManager : public IqevStorageManagerSink {
 public:
  void raiseEvent(int eventID, const std::string& physicalLocation, bool isServiceEvent,
                  qevInventoryBase& record) override {
    Json::Value e = entry(eventID, isServiceEvent, record);
    e["PhysicalLocation"] = physicalLocation;
    add(std::move(e));
  }
  void raiseEvent(int eventID, bool isServiceEvent, qevInventoryBase& record) override {
    add(entry(eventID, isServiceEvent, record));
  }
  void requestRebuild() override { ++rebuilds_; }
  void requestPush() override { ++pushes_; }
  bool stopping() const override { return stopping_.load(); }

  void setStopping(bool stopping) { stopping_.store(stopping); }
  std::vector<Json::Value> events() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }
  std::vector<int> ids() {
    std::vector<int> out;
    for (const Json::Value& e : events()) out.push_back(e["ID"].asInt());
    return out;
  }
  size_t count() { return events().size(); }
  int rebuilds() const { return rebuilds_.load(); }
  int pushes() const { return pushes_.load(); }
  // The request counts back to 0 (the events stay).
  void clearRequests() {
    rebuilds_.store(0);
    pushes_.store(0);
  }
  // No event and no request recorded.
  void clear() {
    {
      std::lock_guard<std::mutex> g(m_);
      events_.clear();
    }
    clearRequests();
  }

 private:
  static Json::Value entry(int eventID, bool isServiceEvent, qevInventoryBase& record) {
    Json::Value e(Json::objectValue);
    e["ID"] = eventID;
    e["ServiceEvent"] = isServiceEvent;
    Json::Value data = record.getVariableData();
    if (!data.isNull()) e["VariableData"] = std::move(data);
    return e;
  }
  void add(Json::Value e) {
    std::lock_guard<std::mutex> g(m_);
    events_.push_back(std::move(e));
  }
  std::mutex m_;
  std::vector<Json::Value> events_;
  std::atomic<int> rebuilds_{0};
  std::atomic<int> pushes_{0};
  std::atomic<bool> stopping_{false};
};

class EventCapture {
 public:
  EventCapture() : device_(&ipmi), commands_(&shell), clock_(&clock) {
    qev::testing::resetAggregator();
    qev::testing::markInventorySent();
  }
  ~EventCapture() { qev::testing::resetAggregator(); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  // The records sent so far, parsed, in order.
  std::vector<Json::Value> events() { return ipmi.events(); }
  std::vector<int> ids() { return ipmi.eventIds(); }
  void clear() { ipmi.clearRecords(); }

  FakeIPMIController ipmi;
  FakeCommandRunner shell;
  FakeClock clock;  // the transport's pauses cost nothing

 private:
  ScopedIPMIDevice device_;
  ScopedCommands commands_;
  ScopedClock clock_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_STORAGE_FAKES_H
