/*
 * Drives the event code from building a JSON record to handing it to the management controller,
 * with fakes in place of the host, shell, clock and controller. The fixture installs the fakes
 * before each test and puts the previous ones back afterwards, because they are process-wide.
 * Records arrive at the fake controller as MPEventGen commands, and the tests parse them back to
 * see what was sent. The gate that holds events back is shared state too, so a test that needs it
 * open calls markInventorySent first.
 */
#include "core/qevEventHandler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <json/json.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/qevEvent.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevHostSeams.h"
#include "foundation/qevLogger.h"
#include "foundation/qevSyslog.h"
#include "foundation/qevUtils.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"
#include "support/test_log.h"

namespace {

using qevtest::FakeClock;
using qevtest::FakeCommandRunner;
using qevtest::FakeIPMIController;

// A host named "esx-test" whose only IPv4 address is the loopback.
class LoopbackOnlyHost : public qev::IHostSystem {
 public:
  // Links the two members: lo_ points at addr_ inside the same object. A copied host would still
  // point at the address of the one it was copied from.
  LoopbackOnlyHost() {
    addr_.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &addr_.sin_addr);
    // ifa_name is a plain char*, so the literal needs the cast; the text must not be written to.
    lo_.ifa_name = const_cast<char*>("lo");
    lo_.ifa_addr = reinterpret_cast<sockaddr*>(&addr_);
  }
  int uname(struct utsname* out) override {
    memset(out, 0, sizeof *out);
    strcpy(out->nodename, "esx-test");
    strcpy(out->sysname, "VMkernel");
    return 0;
  }
  // Hands out a member instead of allocated memory. lo_ is zero-initialized, so its ifa_next is
  // null and the list ends after this one entry.
  int getifaddrs(struct ifaddrs** out) override {
    *out = &lo_;
    return 0;
  }
  // Must stay empty: the list belongs to this object and was never allocated.
  void freeifaddrs(struct ifaddrs*) override {}
  // Reports failure, so the tests run without SMBIOS data from the machine they happen to run on.
  int smbiosInit() override { return -1; }
  void smbiosDeinit() override {}
  int smbiosRecords(int, void**, uint32_t*) override { return -1; }

 private:
  sockaddr_in addr_{};
  ifaddrs lo_{};
};

// Fake controller, clock, shell and host; log lines captured; event gate closed.
class EventTest : public ::testing::Test {
 protected:
  // Keeps what each setter returns, the object installed before, for TearDown to put back.
  void SetUp() override {
    log_.configure(
        R"({"LoggingLevel": "Info", "EnableDebugLog": "true", "EnableResources": ["None"]})");
    log_.capture();
    prevDevice_ = ipmi::setDevice(&ipmi_);
    prevClock_ = qev::setClock(&clock_);
    // Answers the version query by command prefix. The text after the label, 8.0.2, is what the
    // record test expects as OSVersion.
    shell_.onPrefix("localcli system version get | grep -i Version:",
                    {0, "   Version: 8.0.2\n", {}});
    prevShell_ = qev::setCommandRunner(&shell_);
    prevHost_ = qev::setHostSystem(&host_);
    // The resets come after the fakes are installed, so that host facts read from here on come
    // from the fakes and not from an earlier test.
    qev::testing::resetHostFacts();
    qev::testing::resetAggregator();
  }
  // Undoes SetUp in reverse. The fakes are members of the fixture and die with it, so leaving one
  // installed would give the next user a dangling pointer.
  void TearDown() override {
    qev::testing::resetAggregator();
    qev::testing::resetHostFacts();
    qev::setHostSystem(prevHost_);
    qev::setCommandRunner(prevShell_);
    qev::setClock(prevClock_);
    ipmi::setDevice(prevDevice_);
  }
  bool logged(const std::string& text) { return log_.logged(text); }
  // Returns the IDs in the order the controller received the commands. It also checks that each
  // text parses as JSON, so a damaged record fails the test here; a record without an ID counts as
  // 0.
  std::vector<int> sentIds() {
    std::vector<int> ids;
    for (const auto& c : ipmi_.commands()) {
      // EXPECT and not ASSERT, since gtest's ASSERT macros work only in functions that return
      // void.
      EXPECT_EQ(c.name, "MPEventGen");
      Json::Value v;
      std::string errs;
      std::istringstream in(c.text);
      EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errs)) << c.text;
      ids.push_back(v["ID"].asInt());
    }
    return ids;
  }

  FakeIPMIController ipmi_;
  FakeClock clock_;
  FakeCommandRunner shell_;
  LoopbackOnlyHost host_;

 private:
  qevtest::TestLog log_{"qev-events"};
  ipmi::IIPMIDevice* prevDevice_ = nullptr;
  qev::IClock* prevClock_ = nullptr;
  qev::ICommandRunner* prevShell_ = nullptr;
  qev::IHostSystem* prevHost_ = nullptr;
};

// Compares the entire text, so an extra member or a changed order fails. Members are sorted by
// byte value, which puts ID before IPv4Addresses because D sorts before P. The loopback address is
// reported too, here as the only one.
TEST_F(EventTest, RecordCarriesHostIdentityAndEventMembersInNameOrder) {
  Json::Value data(Json::objectValue);
  data["Name"] = "Drive 3";
  qevEvent ev(538, "0123456789ABCDEF", "SASHBA", true, "2026-01-05 09:03:07", "PN-77", data, "QEV");
  EXPECT_EQ(
      qevEventHandler::buildEventRecord(ev),
      R"({"EventTime":"2026-01-05 09:03:07","HostName":"esx-test","ID":538,)"
      R"("IPv4Addresses":[{"Address":"127.0.0.1"}],"OSType":104,"OSVersion":"8.0.2",)"
      R"("PhysicalLocation":"0123456789ABCDEF","Source":"QEV","VariableData":{"Name":"Drive 3"}})");
}

// The location is left out when empty or when it is one of four exact placeholder texts; a
// different case or hyphenation is sent as a real location. Variable data is left out only when
// null: an empty object, an empty array, 0 and an empty string still count as data.
TEST_F(EventTest, OptionalMembers) {
  struct Case {
    std::string phyLoc;
    Json::Value data;
    const char* location;  // expected "PhysicalLocation" member text, nullptr when left out
    const char* variable;  // expected "VariableData" member text, nullptr when left out
  };
  const Case cases[] = {
      {"", Json::Value(), nullptr, nullptr},
      {"Not Applicable", Json::Value(Json::objectValue), nullptr, R"("VariableData":{})"},
      {"Not Available", Json::Value(Json::arrayValue), nullptr, R"("VariableData":[])"},
      {"NotApplicable", Json::Value(0), nullptr, R"("VariableData":0)"},
      {"NotAvailable", Json::Value(""), nullptr, R"("VariableData":"")"},
      {"Not-Available", Json::Value(), R"("PhysicalLocation":"Not-Available")", nullptr},
      {"notavailable", Json::Value(), R"("PhysicalLocation":"notavailable")", nullptr},
      {"FFFFFFFFFFFFFFFF", Json::Value(), R"("PhysicalLocation":"FFFFFFFFFFFFFFFF")", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phyLoc);
    const std::string rec = qevEventHandler::buildEventRecord(
        qevEvent(683, c.phyLoc, "MODULE-X", true, "", "PART-Y", c.data, ""));
    // Looks for the bare name first, so a member expected to be absent fails even if it is written
    // with an empty value.
    EXPECT_EQ(rec.find("PhysicalLocation") != std::string::npos, c.location != nullptr);
    if (c.location) {
      EXPECT_NE(rec.find(c.location), std::string::npos) << rec;
    }
    EXPECT_EQ(rec.find("VariableData") != std::string::npos, c.variable != nullptr);
    if (c.variable) {
      EXPECT_NE(rec.find(c.variable), std::string::npos) << rec;
    }
    // Always present, also when empty; never sent: module name, part number, service flag.
    EXPECT_NE(rec.find(R"("Source":"")"), std::string::npos) << rec;
    EXPECT_NE(rec.find(R"("EventTime":"")"), std::string::npos) << rec;
    // The service flag passed above is true, so the word would turn up in the record if the flag
    // were written.
    for (const char* hidden : {"MODULE-X", "PART-Y", "true", "Service"})
      EXPECT_EQ(rec.find(hidden), std::string::npos) << hidden << " in " << rec;
  }
}

// The three forms differ in whether they take a location and part number, variable data, or both.
// Data not given must read as JSON null, which is what keeps VariableData out of the record.
TEST_F(EventTest, ConstructorFormsFillTheirFieldsAndLeaveTheRestEmpty) {
  Json::Value data(Json::objectValue);
  data["k"] = 1;
  const qevEvent plain(434, "LOC", "MOD", true, "T", "PN", "QEV");
  const qevEvent noLocation(708, "MOD", false, "T", data, "QEV-CLI");
  const qevEvent full(383, "LOC", "MOD", true, "T", "PN", data, "QEV-CLI");

  EXPECT_EQ(plain.getPhyLoc(), "LOC");
  EXPECT_EQ(plain.getPartNum(), "PN");
  EXPECT_TRUE(plain.getVariableData().isNull());
  EXPECT_TRUE(plain.getisServiceEvent());

  EXPECT_EQ(noLocation.getEventID(), 708);
  EXPECT_EQ(noLocation.getPhyLoc(), "");
  EXPECT_EQ(noLocation.getPartNum(), "");
  EXPECT_EQ(noLocation.getModuleName(), "MOD");
  EXPECT_EQ(noLocation.getEventTime(), "T");
  EXPECT_EQ(noLocation.getSource(), "QEV-CLI");
  EXPECT_EQ(noLocation.getVariableData(), data);

  const qevEvent copy = full;  // copies share nothing
  EXPECT_EQ(copy.getEventID(), 383);
  EXPECT_EQ(copy.getPhyLoc(), "LOC");
  EXPECT_EQ(copy.getPartNum(), "PN");
  EXPECT_EQ(copy.getVariableData(), data);
}

// Of the ten events raised with the gate closed, 538, 708 and 383 are dropped and the other seven
// arrive in the order raised.
TEST_F(EventTest, GateLetsOnlyListedEventsThroughBeforeTheFirstPush) {
  qevEventHandler handler;
  for (int id : {538, 434, 708, 356, 359, 360, 435, 1337, 1338, 383})
    handler.generateEvent(qevEvent(id, "FFFFFFFFFFFFFFFF", "M", false, "T", "", "QEV"));
  EXPECT_EQ(sentIds(), (std::vector<int>{434, 356, 359, 360, 435, 1337, 1338}));
  EXPECT_FALSE(logged(R"("ID":538)"));  // dropped silently

  qev::testing::markInventorySent();
  handler.generateEvent(qevEvent(538, "FFFFFFFFFFFFFFFF", "M", false, "T", "", "QEV"));
  EXPECT_EQ(sentIds().back(), 538);
  EXPECT_TRUE(logged(R"("ID":538)"));  // the record itself is logged
}

// Each record is too long for one fragment, so two threads sending at once could mix their pieces.
// The parse check in sentIds would catch that, as would a missing ID.
TEST_F(EventTest, ConcurrentEventsAreBothDeliveredWhole) {
  qev::testing::markInventorySent();
  auto raise = [](int id) {
    Json::Value data(Json::objectValue);
    data["Padding"] = std::string(300, 'x');  // several fragments each
    qevEventHandler().generateEvent(
        qevEvent(id, "FFFFFFFFFFFFFFFF", "M", false, "T", "", data, "QEV"));
  };
  std::thread a(raise, 681), b(raise, 683);
  a.join();
  b.join();
  std::vector<int> ids = sentIds();
  // Either thread may send first, so only the set of IDs is compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{681, 683}));
}

TEST_F(EventTest, SendReportsTheTransportResult) {
  qevEventHandler handler;
  EXPECT_EQ(handler.sendEventToRMC(R"({"ID":1,"Source":"QEV-CLI"})"), 0);
  ASSERT_EQ(ipmi_.commands().size(), 1u);
  EXPECT_EQ(ipmi_.commands()[0].text, R"({"ID":1,"Source":"QEV-CLI"})");  // unchanged
  EXPECT_TRUE(logged("SUCCESS in delivering event to RMC"));

  // A nonzero IPMI completion code means the command failed, and the send must turn it into 1.
  ipmi_.script({FakeIPMIController::Step::completionCode(0xC3)});
  EXPECT_EQ(handler.sendEventToRMC(R"({"ID":2})"), 1);
  EXPECT_TRUE(logged("FAILURE in logging event to RMC"));
}

// generateEvent reports its own event's delivery, and a collector on the raising thread sees
// every event raised there (nested collectors included), and nothing from other threads.
TEST_F(EventTest, EachRaiseReportsItsOwnDelivery) {
  auto ev = [](int id) { return qevEvent(id, "FFFFFFFFFFFFFFFF", "M", false, "T", "", "QEV"); };
  qevEventHandler handler;
  // Collects over the whole test: 538, 434, 435 and 356 make four raised. 359 is not counted
  // because another thread raises it.
  qevEventOutcome outer;
  EXPECT_EQ(handler.generateEvent(ev(538)), 1) << "held back by the gate";
  EXPECT_EQ(handler.generateEvent(ev(434)), 0);
  // Leaves one request unanswered, which makes the next event fail; 356 further down gets through
  // again.
  ipmi_.script({FakeIPMIController::Step::silent()});
  {
    qevEventOutcome inner;
    EXPECT_EQ(handler.generateEvent(ev(435)), 1) << "not taken by the controller";
    EXPECT_EQ(inner.raised(), 1);
    EXPECT_FALSE(inner.delivered());
  }
  {
    qevEventOutcome inner;
    EXPECT_FALSE(inner.delivered()) << "nothing raised: nothing delivered";
    EXPECT_EQ(handler.generateEvent(ev(356)), 0);
    std::thread other([&] { qevEventHandler().generateEvent(ev(359)); });
    // Joined before the counts are read, so the other thread's event has certainly been raised by
    // then and is still not counted.
    other.join();
    EXPECT_EQ(inner.raised(), 1);
    EXPECT_TRUE(inner.delivered());
  }
  EXPECT_EQ(outer.raised(), 4);
  // One failure is enough: 434 and 356 arrived, but 538 and 435 did not.
  EXPECT_FALSE(outer.delivered());
}

}  // namespace
