#include "core/qevJsonAggregator.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/qevFactory.h"
#include "foundation/qevLogger.h"
#include "support/fake_ipmi.h"
#include "support/fake_managers.h"
#include "support/fakes.h"
#include "support/test_log.h"

// Every allocation of this test program is counted (but for the in-process controller's own),
// so a test can see how many copies of the managers' elements one push makes.
namespace {
std::atomic<long> gAllocations{0};
thread_local bool tUncounted = false;
}  // namespace

// The replacements pair malloc with free, as the library's own operator new and delete do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (!tUncounted) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using qevtest::BindManager;
using qevtest::FakeIPMIController;
using qevtest::FakeResourceManager;
using Clock = std::chrono::steady_clock;

constexpr time_t kStart = 1700000000;

// A wall clock under the test's control. A timed wait whose deadline is at most autoLimit
// seconds ahead expires at once (the clock jumps to the deadline); a longer one blocks until the
// condition variable is notified (no_timeout) or expireBlocked() lets it expire (timeout).
class ScriptedClock : public qev::IClock {
 public:
  explicit ScriptedClock(long autoLimit) : autoLimit_(autoLimit) {}

  timespec realtime() override {
    std::lock_guard<std::mutex> g(m_);
    return now_;
  }
  long uptimeSeconds() override { return 1000; }
  void sleepFor(std::chrono::nanoseconds d) override {
    std::lock_guard<std::mutex> g(m_);
    now_.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(d).count();
  }
  std::cv_status waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                           const timespec& deadline) override {
    {
      std::lock_guard<std::mutex> g(m_);
      deadlines_.push_back(deadline.tv_sec);
      if (deadline.tv_sec - now_.tv_sec <= autoLimit_) {
        now_.tv_sec = std::max(now_.tv_sec, deadline.tv_sec);
        return std::cv_status::timeout;
      }
      cv_ = &cv;
      mutex_ = lk.mutex();
      ++blocked_;
      changed_.notify_all();
    }
    // expireBlocked() notifies while holding the waiter's mutex, so no wake-up is lost.
    cv.wait_for(lk, std::chrono::seconds(30));
    std::lock_guard<std::mutex> g(m_);
    if (expire_ == 0) return std::cv_status::no_timeout;
    --expire_;
    now_.tv_sec = std::max(now_.tv_sec, deadline.tv_sec);
    return std::cv_status::timeout;
  }

  void setAutoLimit(long seconds) {
    std::lock_guard<std::mutex> g(m_);
    autoLimit_ = seconds;
  }
  // Lets the wait that is blocked now expire.
  void expireBlocked() {
    std::condition_variable* cv;
    std::mutex* mu;
    {
      std::lock_guard<std::mutex> g(m_);
      cv = cv_;
      mu = mutex_;
    }
    std::lock_guard<std::mutex> waiter(*mu);
    {
      std::lock_guard<std::mutex> g(m_);
      ++expire_;
    }
    cv->notify_all();
  }
  // Waits (real time, bounded) until n waits in all have blocked.
  bool waitBlocked(int n) {
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, std::chrono::seconds(10), [&] { return blocked_ >= n; });
  }
  std::vector<time_t> deadlines() {
    std::lock_guard<std::mutex> g(m_);
    return deadlines_;
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  timespec now_{kStart, 0};
  long autoLimit_;
  int blocked_ = 0;
  int expire_ = 0;
  std::condition_variable* cv_ = nullptr;
  std::mutex* mutex_ = nullptr;
  std::vector<time_t> deadlines_;
};

// Records the clock's time of every inventory request; can raise push requests from inside a push.
class TimedFake : public FakeResourceManager {
 public:
  int getInventoryJsonObject(std::vector<Json::Value>& out) override {
    int call;
    {
      std::lock_guard<std::mutex> g(m_);
      times_.push_back(qev::clock().now());
      call = static_cast<int>(times_.size());
    }
    if (call <= requestsDuringPushes) {
      qevJsonAggregator::getInstance()->sendInventory(true);
      qevJsonAggregator::getInstance()->sendInventory(true);
    }
    return FakeResourceManager::getInventoryJsonObject(out);
  }
  std::vector<time_t> times() {
    std::lock_guard<std::mutex> g(m_);
    return times_;
  }
  int requestsDuringPushes = 0;  // the first n pushes each raise two requests

 private:
  std::mutex m_;
  std::vector<time_t> times_;
};

// The controller, its own allocations left out of the count.
class UncountedDevice : public ipmi::IIPMIDevice {
 public:
  explicit UncountedDevice(ipmi::IIPMIDevice& d) : d_(d) {}
  int open(const char* path) override { return Pause(), d_.open(path); }
  int send(int fd, ipmi_req& req) override { return Pause(), d_.send(fd, req); }
  int wait(int fd, int timeoutMillis) override { return Pause(), d_.wait(fd, timeoutMillis); }
  int receive(int fd, ipmi_recv& recv) override { return Pause(), d_.receive(fd, recv); }
  void close(int fd) override { Pause(), d_.close(fd); }

 private:
  // Leaves the count off until the end of the full expression that made it.
  struct Pause {
    Pause() { tUncounted = true; }
    ~Pause() { tUncounted = false; }
  };
  ipmi::IIPMIDevice& d_;
};

class AggregatorTest : public ::testing::Test {
 protected:
  void configure(Json::Value conf) {
    if (!conf.isMember("InventoryQueryIntervalInSeconds"))
      conf["InventoryQueryIntervalInSeconds"] = 10;
    log_.configure(qevtest::TestLog::debugConfig(conf));
    log_.capture();
  }
  // The same at the default level, Warning, with debug lines off (what a host pays).
  void configureQuiet(Json::Value conf) {
    conf["LoggingLevel"] = "Warning";
    log_.configure(conf.toStyledString());
    log_.capture();
  }
  void SetUp() override {
    prevDevice_ = ipmi::setDevice(&ipmi_);
    qev::testing::resetAggregator();
  }
  void TearDown() override {
    qevJsonAggregator::getInstance()->stopqevJsonAggregator();
    qev::testing::resetAggregator();
    qev::setClock(nullptr);
    ipmi::setDevice(prevDevice_);
  }
  // The clock outlives every push thread of the test (TearDown stops the thread first).
  ScriptedClock& useClock(long autoLimit) {
    clock_.reset(new ScriptedClock(autoLimit));
    qev::setClock(clock_.get());
    return *clock_;
  }
  // Ends the push thread while the test's fakes still exist.
  void stop() { qevJsonAggregator::getInstance()->stopqevJsonAggregator(); }
  int pushes() {
    int n = 0;
    for (const auto& c : ipmi_.commands()) n += c.name == "WriteInventory";
    return n;
  }
  bool logged(const std::string& text) { return log_.logged(text); }
  static Json::Value obj(const char* key, const Json::Value& v) {
    Json::Value o(Json::objectValue);
    o[key] = v;
    return o;
  }
  static Json::Value hostsOnly() {
    Json::Value conf(Json::objectValue);
    conf["EnableResources"].append("HostOSInfo");
    return conf;
  }

  FakeIPMIController ipmi_;

 private:
  std::unique_ptr<ScriptedClock> clock_;
  qevtest::TestLog log_{"qev-aggr"};
  ipmi::IIPMIDevice* prevDevice_ = nullptr;
};

TEST_F(AggregatorTest, DocumentFramingAndMemberRules) {
  Json::Value conf(Json::objectValue);
  conf["EnableResources"].append("All");
  configure(conf);
  useClock(10);
  FakeResourceManager fc, host, sas, nic;
  fc.elements({obj("Name", "fc0"), obj("Name", "fc1")});
  host.elements({obj("Host", "a"), obj("Host", "b")});  // the last one stays
  sas.typed(true)
      .typedElements(1, {obj("C", 1)})
      .typedElements(2, {obj("D", 1), obj("D", 2)})
      .typedElements(4, {obj("E", 1)}, 1);  // nothing of type 3
  nic.elements({obj("N", 1)}, 1);           // a previous copy is used unchanged
  BindManager b0(0, &fc), b1(1, &host), b2(2, &sas), b3(3, &nic);

  qevJsonAggregator::getInstance()->createInventoryJsonString();
  ASSERT_EQ(pushes(), 1);
  EXPECT_EQ(ipmi_.commands()[0].text,
            R"({"HostDataCollection":{"Drives":[{"D":1},{"D":2}],"EthernetDevices":[{"N":1}],)"
            R"("FibreChannelDevices":[{"Name":"fc0"},{"Name":"fc1"}],"Oem":{"Host":"b"},)"
            R"("StorageControllers":[{"C":1}],"StorageEnclosures":[{"E":1}]}})");
  EXPECT_EQ(sas.inventoryCalls(), 0);  // storage answers by type only
  EXPECT_TRUE(qevJsonAggregator::isInventorySent());

  // A storage manager without typed inventory and an enabled id without a manager add nothing.
  sas.typed(false);
  BindManager none(3, nullptr);
  qevJsonAggregator::getInstance()->createInventoryJsonString();
  ASSERT_EQ(pushes(), 2);
  EXPECT_EQ(ipmi_.commands()[1].text,
            R"({"HostDataCollection":{"FibreChannelDevices":[{"Name":"fc0"},{"Name":"fc1"}],)"
            R"("Oem":{"Host":"b"}}})");
}

// A push copies each element once, out of its manager, and then moves it: into the body, and the
// body into the document. A large element shows a further copy in the count of allocations.
TEST_F(AggregatorTest, APushCopiesTheManagersElementsOnlyOnce) {
  Json::Value conf(Json::objectValue);
  conf["EnableResources"].append("All");
  configureQuiet(conf);
  useClock(10);
  Json::Value big(Json::objectValue);
  for (int i = 0; i < 400; ++i)
    big["Member" + std::to_string(i)] = "value number " + std::to_string(i);
  FakeResourceManager fc, host, sas;
  fc.elements({big});
  host.elements({big});
  sas.typed(true).typedElements(2, {big});
  BindManager b0(0, &fc), b1(1, &host), b2(2, &sas), b3(3, nullptr);

  long before = gAllocations.load();
  Json::Value copy(big);
  const long oneCopy = gAllocations.load() - before;
  ASSERT_GT(oneCopy, 300);

  UncountedDevice device(ipmi_);
  ipmi::setDevice(&device);
  qevJsonAggregator::getInstance()->createInventoryJsonString();
  ASSERT_EQ(pushes(), 1);
  before = gAllocations.load();
  qevJsonAggregator::getInstance()->createInventoryJsonString();
  const long push = gAllocations.load() - before;
  ipmi::setDevice(&ipmi_);
  ASSERT_EQ(pushes(), 2);
  EXPECT_EQ(ipmi_.commands()[0].text, ipmi_.commands()[1].text);
  // Three elements: three copies out of the managers, plus the text and the exchanges.
  EXPECT_LT(push, 4 * oneCopy) << "allocations of one push: " << push
                               << ", of one element: " << oneCopy;
}

TEST_F(AggregatorTest, NothingToReportSendsNothingButOpensTheGate) {
  Json::Value conf(Json::objectValue);
  conf["EnableResources"].append("None");
  configure(conf);
  ScriptedClock& clock = useClock(10);
  qevJsonAggregator::getInstance()->sendInventory(false);
  ASSERT_TRUE(clock.waitBlocked(1));  // first attempt done, waiting for the period
  EXPECT_EQ(pushes(), 0);
  EXPECT_TRUE(logged("No inventory information found!"));
  EXPECT_TRUE(qevJsonAggregator::isInventorySent());
  EXPECT_EQ(clock.deadlines().front(), kStart + 10);  // still waited one interval first
  stop();
}

TEST_F(AggregatorTest, ReadyManagersArePushedOneIntervalAfterStartThenEveryPeriod) {
  configure(hostsOnly());
  ScriptedClock& clock = useClock(10);
  TimedFake host;
  host.elements({obj("Host", "a")});
  BindManager b1(1, &host);

  qevJsonAggregator::getInstance()->sendInventory(false);
  ASSERT_TRUE(clock.waitBlocked(1));
  EXPECT_EQ(pushes(), 1);
  EXPECT_EQ(host.readinessIterations(), (std::vector<int>{0}));
  ASSERT_EQ(host.times().size(), 1u);
  EXPECT_EQ(host.times()[0], kStart + 10);

  clock.expireBlocked();  // the period passes
  ASSERT_TRUE(clock.waitBlocked(2));
  EXPECT_EQ(pushes(), 2);
  const time_t periodStart = clock.deadlines()[1] - 1440 * 60;  // measured from the push's end
  EXPECT_GE(periodStart, host.times()[0]);
  EXPECT_EQ(host.times()[1], clock.deadlines()[1]);

  qevJsonAggregator::getInstance()->stopqevJsonAggregator();  // ends the period wait at once
  EXPECT_EQ(pushes(), 2);
}

TEST_F(AggregatorTest, ManagerNeverReadyIsPushedAfterNineIntervalsAndRequestsOneMorePush) {
  configure(hostsOnly());
  ScriptedClock& clock = useClock(10);
  TimedFake host;
  host.ready(false).elements({obj("Host", "previous")});
  BindManager b1(1, &host);

  qevJsonAggregator::getInstance()->sendInventory(false);
  ASSERT_TRUE(clock.waitBlocked(1));
  EXPECT_EQ(host.readinessIterations(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(host.times()[0], kStart + 90);
  EXPECT_EQ(pushes(), 1);
  EXPECT_TRUE(logged("RM 1 not ready with inventory"));

  host.completeBuild();  // the build after iteration 8 asks for exactly one push
  ASSERT_TRUE(clock.waitBlocked(2));
  EXPECT_EQ(pushes(), 2);
  EXPECT_TRUE(logged("Request to send inventory"));
  host.completeBuild();  // no request left
  EXPECT_FALSE(host.pushRequested());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pushes(), 2);
  stop();
}

TEST_F(AggregatorTest, RequestDuringReadinessWaitIsAnsweredByTheFirstPush) {
  configure(hostsOnly());
  ScriptedClock& clock = useClock(0);  // hold the first readiness wait
  FakeResourceManager host;
  host.elements({obj("Host", "a")});
  BindManager b1(1, &host);

  qevJsonAggregator::getInstance()->sendInventory(false);
  ASSERT_TRUE(clock.waitBlocked(1));
  qevJsonAggregator::getInstance()->sendInventory(true);
  EXPECT_TRUE(logged("Dropping inventory send request"));
  clock.setAutoLimit(10);
  clock.expireBlocked();
  ASSERT_TRUE(clock.waitBlocked(2));  // first push done, waiting for the period
  EXPECT_EQ(pushes(), 1);
  stop();
}

TEST_F(AggregatorTest, RequestsDuringAPushCauseExactlyOneMorePush) {
  configure(hostsOnly());
  ScriptedClock& clock = useClock(10);
  TimedFake host;
  host.elements({obj("Host", "a")});
  host.requestsDuringPushes = 2;  // two requests during the first push and two during the second
  BindManager b1(1, &host);

  qevJsonAggregator::getInstance()->sendInventory(false);
  ASSERT_TRUE(clock.waitBlocked(1));
  EXPECT_EQ(pushes(), 3);
  stop();
}

TEST_F(AggregatorTest, StopDuringReadinessWaitEndsWithoutPush) {
  configure(hostsOnly());
  ScriptedClock& clock = useClock(0);
  FakeResourceManager host;
  host.elements({obj("Host", "a")});
  BindManager b1(1, &host);

  qevJsonAggregator::getInstance()->sendInventory(false);
  ASSERT_TRUE(clock.waitBlocked(1));
  qevJsonAggregator::getInstance()->stopqevJsonAggregator();
  EXPECT_EQ(pushes(), 0);
  EXPECT_FALSE(qevJsonAggregator::isInventorySent());
  EXPECT_TRUE(host.readinessIterations().empty());
  qevJsonAggregator::getInstance()->sendInventory(false);  // never starts again after a stop
  qevJsonAggregator::getInstance()->stopqevJsonAggregator();
  EXPECT_EQ(pushes(), 0);
}

TEST_F(AggregatorTest, HugePeriodSaturatesInsteadOfOverflowing) {
  Json::Value conf = hostsOnly();
  conf["PushInventoryFrequencyInMinutes"] = "9223372036854775807";
  configure(conf);
  ScriptedClock& clock = useClock(10);
  FakeResourceManager host;
  host.elements({obj("Host", "a")});
  BindManager b1(1, &host);

  qevJsonAggregator::getInstance()->sendInventory(false);
  ASSERT_TRUE(clock.waitBlocked(1));
  EXPECT_EQ(pushes(), 1);
  EXPECT_EQ(clock.deadlines().back(), std::numeric_limits<time_t>::max());
  stop();
}

// The document member of every resource id that has one, the managed rows' and the others'.
TEST(AggregatorMembers, OneMemberPerResourceId) {
  qevJsonAggregator::getInstance();
  const std::map<int, std::string> expected = {
      {0, "FibreChannelDevices"},  {1, "Oem"},        {2, "StorageControllers"},
      {3, "EthernetDevices"},      {5, "Processors"}, {6, "InfiniBandDevices"},
      {7, "TrustedPlatformModule"}};
  EXPECT_EQ(qevJsonAggregator::qev_RM_to_string, expected);
}

TEST_F(AggregatorTest, StopWithoutStartReturns) {
  configure(hostsOnly());
  qevJsonAggregator::getInstance()->stopqevJsonAggregator();
  EXPECT_FALSE(qevJsonAggregator::isInventorySent());
}

}  // namespace
