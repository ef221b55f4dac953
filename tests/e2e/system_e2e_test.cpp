// The whole daemon on the sample host, through the namespace runner: every manager enabled
// ("All": host, RAID storage, Fibre Channel, Ethernet) in one process. The first inventory
// document holds every member, test event 708 finds all four kinds running, and the stop takes
// the ordered path. Then one manager at a time meets a fault of its platform while the others
// run (the RAID library failing its initialisation, no Fibre Channel library that loads, the
// network listing failing): it shows as such, and neither the others, the push nor the stop wait
// for it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::firstEvent;
using qeve2e::HostCopy;
using qeve2e::Record;
using std::chrono::seconds;

// The host manager's first build follows its 20-s boot check: nine readiness checks 5 s apart
// give every manager the time to be ready for the first document.
std::string config() {
  std::string c = DaemonRun::testConfig();
  const std::string from = "\"InventoryQueryIntervalInSeconds\": \"1\"";
  c.replace(c.find(from), from.size(), "\"InventoryQueryIntervalInSeconds\": \"5\"");
  return c;
}

// The storage members of the sample host's RAID controllers. The RAID controllers report no
// enclosures of their own, so the document never holds "StorageEnclosures" there.
const std::vector<std::string> kStorage = {"StorageControllers", "Drives", "Volumes"};
// 708 lists the kinds in the order of ids 1, 2, 3, 0.
const std::vector<std::string> kKinds = {"HostOSInfo", "StorageControllers", "EthernetDevices",
                                         "FibreChannelDevices"};

const Record* firstNamed(const std::vector<Record>& records, const std::string& name) {
  for (const Record& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

std::vector<std::string> texts(const Json::Value& list) {
  std::vector<std::string> out;
  for (const Json::Value& v : list) out.push_back(v.asString());
  return out;
}

// Raises test event 708 with qevCli inside the daemon's namespace; its record. Events pass once
// the first push is over, its closing pause included: the simulator has the document before that.
Json::Value testEvent708(DaemonRun& run) {
  EXPECT_TRUE(
      run.waitForLog("JSON_AGGR: Success in delivering inventory string to RMC!", seconds(30)))
      << run.describe();
  std::this_thread::sleep_for(seconds(1));
  std::string out;
  EXPECT_EQ(run.execInside({QEV_E2E_CLI, "-t", "708"}, &out), 0) << out;
  EXPECT_TRUE(
      DaemonRun::waitUntil([&] { return firstEvent(run.records(), 708) != nullptr; }, seconds(90)))
      << run.describe();
  const std::vector<Record> records = run.records();
  const Record* r = firstEvent(records, 708);
  return r ? r->json["VariableData"] : Json::Value();
}

// SIGTERM: the ordered stop within a bound, event 435 the last record.
void expectOrderedStop(DaemonRun& run, seconds bound) {
  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_EQ(run.waitExit(bound), 0) << run.describe();
  const std::vector<Record> records = run.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().name, "MPEventGen");
  EXPECT_EQ(records.back().json["ID"].asInt(), 435) << records.back().text;
  EXPECT_NE(run.log().find("QEVExecutive received shutdown notification. Stopping..."),
            std::string::npos);
}

TEST(SystemE2E, AllManagersInOneDocumentAllRunningAndTheOrderedStop) {
  HostCopy host;
  ASSERT_FALSE(host.dir().empty());
  DaemonRun run({"-H", host.dir(), "--netns", "--conf-text", config()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(120))) << run.describe();

  const std::vector<Record> records = run.records();
  const Record* first = firstNamed(records, "WriteInventory");
  ASSERT_NE(first, nullptr);
  const Json::Value& body = first->json["HostDataCollection"];
  ASSERT_TRUE(body.isObject()) << first->text;
  EXPECT_TRUE(body["Oem"].isObject()) << first->text;
  EXPECT_FALSE(body["Oem"].empty());
  std::vector<std::string> members = kStorage;
  members.push_back("FibreChannelDevices");
  members.push_back("EthernetDevices");
  std::vector<std::string> missing;
  for (const std::string& m : members)
    if (!body[m].isArray() || body[m].empty()) missing.push_back(m);
  EXPECT_TRUE(missing.empty()) << missing.front() << " and " << missing.size() - 1
                               << " more missing in " << first->text;
  EXPECT_FALSE(body.isMember("StorageEnclosures"));
  EXPECT_EQ(body.getMemberNames().size(), members.size() + 1) << first->text;

  const Json::Value data = testEvent708(run);
  EXPECT_EQ(texts(data["EnabledResourceType"]), kKinds) << data.toStyledString();
  EXPECT_EQ(texts(data["OperationalResourceType"]), kKinds) << data.toStyledString();

  expectOrderedStop(run, seconds(60));
}

// One manager's platform failing while the others run.
struct Fault {
  const char* name;
  std::function<void(HostCopy&)> arrange;
  std::vector<std::string> absent;  // members the first document must not hold
  std::string kind;                 // the manager's kind in test event 708
  bool operational;                 // whether 708 still finds it running
  std::string logText;              // what the daemon's log must show
};

// gtest prints the scenario by its name.
void PrintTo(const Fault& f, std::ostream* os) {
  *os << f.name;
}

class SystemFaultE2E : public ::testing::TestWithParam<Fault> {};

TEST_P(SystemFaultE2E, ShowsAndHoldsUpNothing) {
  const Fault& f = GetParam();
  HostCopy host;
  ASSERT_FALSE(host.dir().empty());
  f.arrange(host);
  DaemonRun run({"-H", host.dir(), "--netns", "--conf-text", config()});
  ASSERT_TRUE(run.start()) << run.describe();
  // The first document comes as without the fault: nine checks 5 s apart at the latest.
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(120))) << run.describe();

  const std::vector<Record> records = run.records();
  const Json::Value& body = firstNamed(records, "WriteInventory")->json["HostDataCollection"];
  std::vector<std::string> present = {"Oem", "FibreChannelDevices", "EthernetDevices"};
  present.insert(present.end(), kStorage.begin(), kStorage.end());
  for (const std::string& m : present) {
    bool absent = false;
    for (const std::string& a : f.absent) absent = absent || a == m;
    EXPECT_EQ(body.isMember(m), !absent) << m;
  }
  EXPECT_TRUE(run.waitForLog(f.logText, seconds(30))) << f.logText << "\n" << run.describe();

  const Json::Value data = testEvent708(run);
  EXPECT_EQ(texts(data["EnabledResourceType"]), kKinds) << data.toStyledString();
  std::vector<std::string> operational;
  for (const std::string& k : kKinds)
    if (k != f.kind || f.operational) operational.push_back(k);
  EXPECT_EQ(texts(data["OperationalResourceType"]), operational) << data.toStyledString();

  expectOrderedStop(run, seconds(60));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    PerManager, SystemFaultE2E,
    ::testing::Values(
        Fault{"RaidLibraryInitialisationFails",
              [](HostCopy& h) {
                // The initialise command (type 0, code 0) always answers "init failed".
                std::string raid = h.read("raid.json");
                const size_t at = raid.find('{');
                raid.insert(at + 1, R"("failures": [{"command": "0/0", "status": "0x8002"}], )");
                h.write("raid.json", raid);
              },
              // With no controller to ask, the storage manager counts as running.
              kStorage, "StorageControllers", true, "InitLib failed for MegaRAID SAS Controller!!"},
        // A library that does not load lists no adapter: the manager is ready, with none.
        Fault{"NoFibreChannelLibraryLoads",
              [](HostCopy& h) { h.write("hba.conf", "qev-sim-hba\t/nonexistent/libqev_sim_hba.so\n"); },
              {"FibreChannelDevices"}, "FibreChannelDevices", true, "FC_RM: No FCA Entries Found! Cache build terminating!!!"},
        Fault{"NetworkListingFails",
              [](HostCopy& h) { h.write("nics.json", "not a listing"); },
              {"EthernetDevices"}, "EthernetDevices", false, "NIC_RM: Error occurred in gathering network interface information."}),
    [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });
// clang-format on

}  // namespace
