// Black-box scenarios of qevExecutive on the sample host, through the namespace runner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/daemon_run.h"

namespace {

using qeve2e::DaemonRun;
using qeve2e::Record;
using std::chrono::seconds;

const seconds kStop(30);  // from a stop signal to the end of the process

std::string str(const std::vector<std::string>& v, size_t i) {
  return i < v.size() ? v[i] : "-";
}

const Record* firstNamed(const std::vector<Record>& records, const std::string& name) {
  for (auto& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

void expectDaemonEvent(const Record& r, int id) {
  EXPECT_EQ(r.name, "MPEventGen");
  EXPECT_EQ(r.json["ID"].asInt(), id) << r.text;
  EXPECT_EQ(r.json["Source"].asString(), "QEV") << r.text;
  EXPECT_EQ(r.json["HostName"].asString(), "qev-sample") << r.text;
  EXPECT_TRUE(r.json.isMember("EventTime")) << r.text;
  EXPECT_TRUE(r.json.isMember("IPv4Addresses")) << r.text;
  EXPECT_FALSE(r.json.isMember("PhysicalLocation")) << r.text;  // "NotApplicable" is left out
}

// Start-up in its order, event 434, the first inventory document, then SIGTERM: the ordered stop,
// event 435, the stop record and status 0.
TEST(DaemonE2E, StartupFirstInventoryAndOrderedStop) {
  DaemonRun run({"--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  const pid_t pid = run.daemonPid();
  // A document sent before the host manager's first build (after the readiness iterations,
  // carrying only the adapters) is followed by one with the host member.
  auto withHost = [](const std::vector<Record>& rs) -> const Record* {
    for (auto& r : rs)
      if (r.name == "WriteInventory" && r.json["HostDataCollection"].isMember("Oem")) return &r;
    return nullptr;
  };
  ASSERT_TRUE(DaemonRun::waitUntil([&] { return withHost(run.records()) != nullptr; }, seconds(90)))
      << run.describe();

  auto records = run.records();
  ASSERT_FALSE(records.empty());
  expectDaemonEvent(records[0], 434);
  const Record* inv = withHost(records);
  ASSERT_NE(inv, nullptr);
  ASSERT_TRUE(inv->json.isObject()) << inv->text;
  ASSERT_TRUE(inv->json["HostDataCollection"].isObject()) << inv->text;
  EXPECT_EQ(inv->text.find('\n'), std::string::npos);  // written compactly
  // The first document may leave after the nine readiness iterations, before the host's first
  // build (20 s after start); the host element then comes with the push that build requests.
  auto hostDocument = [&run] {
    for (const Record& r : run.records()) {
      const Json::Value& body = r.json["HostDataCollection"];
      if (r.name == "WriteInventory" && body["Oem"]["HostOSInfo"].isObject()) return true;
    }
    return false;
  };
  EXPECT_TRUE(DaemonRun::waitUntil(hostDocument, seconds(60))) << run.describe();

  auto lines = run.logLines();
  const std::vector<std::string> startup = {
      "QEV_EXEC: [" + std::to_string(pid) + "] *** Started Qevora (QEV) - Version-3.2.3.1 ***",
      "QEV_EXEC: initializing resourcemanager",
      "QEV_EXEC: QEV ready. Waiting for a SIGTERM or SIGINT"};
  ASSERT_FALSE(lines.empty());
  // The banner is an `always` line: the prefix "[INFO]" and one blank before the line number.
  size_t at = lines[0].find(" [INFO] ");
  EXPECT_TRUE(at != std::string::npos && at + 8 < lines[0].size() && isdigit(lines[0][at + 8]))
      << lines[0];
  size_t bad = qeve2e::firstOutOfOrder(lines, startup);
  EXPECT_EQ(bad, startup.size()) << "missing or out of order: " << str(startup, bad) << "\n"
                                 << run.describe();
  EXPECT_EQ(run.log().find("Resorting to default settings"), std::string::npos);

  const std::string pciList = run.installDir() + "/tmp/qev_hwlist.txt";
  const std::string stateFile = run.installDir() + "/vital/yoxQEVStartStop.txt";
  EXPECT_TRUE(qeve2e::fileExists(pciList));
  EXPECT_FALSE(qeve2e::readFile(pciList).empty());
  EXPECT_NE(qeve2e::readFile(stateFile).find("current_start "), std::string::npos);
  EXPECT_EQ(qeve2e::readFile(stateFile).find("current_start 0\n"), std::string::npos);

  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_EQ(run.waitExit(kStop), 0) << run.describe();

  records = run.records();
  expectDaemonEvent(records.back(), 435);
  lines = run.logLines();
  const std::vector<std::string> shutdown = {
      "QEV_EXEC: Sending order to various modules to terminate. (Signal: 15; Sender PID: " +
          std::to_string(getpid()) + ")",
      "QEV_EXEC: Received signal to stop QEV",
      "QEV_EXEC: Sending order to various modules to terminate.",
      "IPMI_DB: Stopping qevIPMIDBService",
      "JSON_AGGR: Stopping qevJsonAggr",
      "JOB_MGR: stopping all the RM",
      "JOB_MGR: QEV Exiting Gracefully!",
      "QEV_EXEC: QEVExecutive received shutdown notification. Stopping..."};
  bad = qeve2e::firstOutOfOrder(lines, shutdown);
  EXPECT_EQ(bad, shutdown.size()) << "missing or out of order: " << str(shutdown, bad) << "\n"
                                  << run.describe();
  EXPECT_FALSE(qeve2e::fileExists(pciList));  // removed by the OS interface at shutdown
  std::string state = qeve2e::readFile(stateFile);
  EXPECT_NE(state.find("current_start 0"), std::string::npos) << state;
  EXPECT_NE(state.find("last_stop "), std::string::npos) << state;
  EXPECT_EQ(state.find("last_stop 0"), std::string::npos) << state;
}

// SIGINT and SIGPIPE stop the daemon exactly like SIGTERM.
class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, GivesTheOrderedStopEvent435AndStatusZero) {
  const int sig = GetParam();
  DaemonRun run({"--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitReady()) << run.describe();
  ASSERT_TRUE(run.signal(sig));
  ASSERT_EQ(run.waitExit(kStop), 0) << run.describe();
  EXPECT_NE(run.log().find("(Signal: " + std::to_string(sig) +
                           "; Sender PID: " + std::to_string(getpid()) + ")"),
            std::string::npos)
      << run.describe();
  EXPECT_NE(run.log().find("QEVExecutive received shutdown notification. Stopping..."),
            std::string::npos);
  auto records = run.records();
  ASSERT_GE(records.size(), 2u) << run.describe();
  expectDaemonEvent(records.front(), 434);
  expectDaemonEvent(records.back(), 435);
}

INSTANTIATE_TEST_SUITE_P(DaemonE2E, StopSignal, ::testing::Values(SIGINT, SIGPIPE),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == SIGINT ? "SIGINT" : "SIGPIPE";
                         });

TEST(DaemonE2E, HangupIsLoggedAndIgnored) {
  DaemonRun run({"--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitReady()) << run.describe();
  ASSERT_TRUE(run.signal(SIGHUP));
  ASSERT_TRUE(run.waitForLog(
      "QEV_EXEC: Ignoring signal [1] received from PID [" + std::to_string(getpid()) + "].",
      seconds(10)))
      << run.describe();
  sleep(2);
  EXPECT_TRUE(run.running());
  EXPECT_EQ(run.log().find("Sending order to various modules"), std::string::npos);
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(kStop), 0) << run.describe();
}

// The controller rings the door bell: the next poll (one minute after start) asks for a push.
TEST(DaemonE2E, DoorBellRequestCausesAPush) {
  DaemonRun run({"--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  ASSERT_TRUE(run.bmc("doorbell 1"));
  EXPECT_TRUE(run.waitForRecord("WriteInventory", 2, seconds(100))) << run.describe();
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(kStop), 0) << run.describe();
}

// A log directory that cannot be made ends the process before anything is sent.
struct LogDirCase {
  const char* name;
  const char* members;
  int status;
  const char* syslogText;
};

void PrintTo(const LogDirCase& c, std::ostream* os) {
  *os << c.name;
}

class LogDirectory : public ::testing::TestWithParam<LogDirCase> {};

TEST_P(LogDirectory, EndsWithItsStatus) {
  const LogDirCase& c = GetParam();
  // vital/qev.conf is a file, so no directory can be made below it.
  std::string conf = std::string("{\"LoggingLevel\": \"Info\", ") + c.members + "}";
  DaemonRun run({"--conf-text", conf});
  ASSERT_TRUE(run.start()) << run.describe();
  EXPECT_EQ(run.waitExit(seconds(30)), c.status) << run.describe();
  EXPECT_NE(run.syslog().find(c.syslogText), std::string::npos) << run.describe();
  EXPECT_TRUE(run.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    DaemonE2E, LogDirectory,
    ::testing::Values(
        LogDirCase{"MainLog", "\"QEVLogLocation\": \"/opt/yoxqev/vital/qev.conf/log/qev.log\"", 246,
                   "Failed to create directory path for QEV log file "
                   "[/opt/yoxqev/vital/qev.conf/log/qev.log]: 20 - Not a directory"},
        LogDirCase{"DebugLog",
                   "\"QEVLogLocation\": \"/scratch/log/yoxqev/qev.log\", "
                   "\"DebugLogLocation\": \"/opt/yoxqev/vital/qev.conf/log/debug.log\"",
                   245,
                   "Failed to create directory path for QEV debug log file "
                   "[/opt/yoxqev/vital/qev.conf/log/debug.log]: 20 - Not a directory"}),
    [](const ::testing::TestParamInfo<LogDirCase>& i) { return i.param.name; });

// A configuration that cannot be used: built-in defaults (logging to syslog) and the warning
// after the start banner.
struct ConfCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const ConfCase& c, std::ostream* os) {
  *os << c.name;
}

class UnusableConfiguration : public ::testing::TestWithParam<ConfCase> {};

TEST_P(UnusableConfiguration, GivesTheDefaultsLine) {
  DaemonRun run(GetParam().args);
  ASSERT_TRUE(run.start()) << run.describe();
  const std::string warning =
      "QEV_EXEC: An error occurred in reading the configuration file /opt/yoxqev/vital/qev.conf. "
      "Resorting to default settings.";
  ASSERT_TRUE(DaemonRun::waitUntil([&] { return run.syslog().find(warning) != std::string::npos; },
                                   seconds(30)))
      << run.describe();
  std::string sys = run.syslog();
  size_t banner = sys.find("*** Started Qevora (QEV) - Version-3.2.3.1 ***");
  ASSERT_NE(banner, std::string::npos) << sys;
  EXPECT_LT(banner, sys.find(warning));
  EXPECT_NE(sys.find("<12>"), std::string::npos);  // the warning's priority: LOG_USER | 4
  ASSERT_TRUE(run.waitForRecord("MPEventGen", 1, seconds(30))) << run.describe();
  expectDaemonEvent(run.records()[0], 434);
  // The handlers come last in start-up and nothing here logs that they are in: give it time.
  sleep(3);
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(kStop), 0) << run.describe();
}

INSTANTIATE_TEST_SUITE_P(
    DaemonE2E, UnusableConfiguration,
    ::testing::Values(ConfCase{"Missing", {"--no-conf"}},
                      ConfCase{"NotJson", {"--conf-text", "{\"LoggingLevel\": \"Info\", "}},
                      ConfCase{"OneMember", {"--conf-text", "{\"LoggingLevel\": \"Info\"}"}}),
    [](const ::testing::TestParamInfo<ConfCase>& i) { return i.param.name; });

// A crash during start-up (the job manager's simulated failure): with capture on, the report in
// the log and the end by the same signal; with capture off, the signal's default action alone.
struct CrashCase {
  const char* name;
  int simulate;
  bool capture;
  const char* header;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
  *os << c.name;
}

class Crash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(Crash, EndsByTheSignal) {
  const CrashCase& c = GetParam();
  std::string extra = "\"SimulateUnhandledException\": \"" + std::to_string(c.simulate) +
                      "\", \"CaptureUnhandledExceptionStack\": \"" +
                      (c.capture ? "true" : "false") + "\"";
  DaemonRun run({"--conf-text", DaemonRun::testConfig(extra)});
  ASSERT_TRUE(run.start()) << run.describe();
  const pid_t pid = run.daemonPid();
  const int status = run.waitExit(seconds(60));
#ifdef QEV_SANITIZED
  // Without our handler the sanitizer runtime's own takes the fault and ends the process with
  // its own status.
  if (!c.capture && status > 0 && status != 128 + c.simulate) {
    EXPECT_EQ(run.log().find("Encountered unhandled exception."), std::string::npos);
    return;
  }
#endif
  EXPECT_EQ(status, 128 + c.simulate) << run.describe();
  std::string log = run.log();
  EXPECT_NE(log.find("Simulating unhandled exception"), std::string::npos) << run.describe();
  if (!c.capture) {
    EXPECT_EQ(log.find("Encountered unhandled exception."), std::string::npos) << log;
    return;
  }
  auto lines = run.logLines();
  const std::vector<std::string> report = {
      "QEV_EXEC: Encountered unhandled exception.",
      "QEV_EXEC: *** [PID " + std::to_string(pid) + "] Signal " + c.header, "    [bt]: (0) "};
  size_t bad = qeve2e::firstOutOfOrder(lines, report);
  EXPECT_EQ(bad, report.size()) << "missing or out of order: " << str(report, bad) << "\n"
                                << run.describe();
  for (auto& l : lines) {
    if (l.find("QEV_EXEC: Encountered unhandled exception.") != std::string::npos) {
      EXPECT_NE(l.find(" [ERROR]   "), std::string::npos) << l;  // an error line
    }
  }
  size_t frames = 0;
  for (auto& l : lines) frames += l.rfind("    [bt]: (", 0) == 0;
  EXPECT_GE(frames, 1u);
  EXPECT_LE(frames, 50u);
  auto records = run.records();
  for (auto& r : records) EXPECT_NE(r.json["ID"].asInt(), 435) << r.text;
}

INSTANTIATE_TEST_SUITE_P(
    DaemonE2E, Crash,
    ::testing::Values(CrashCase{"SegvCaptured", 11, true, "11 Segmentation fault, address is "},
                      CrashCase{"AbortCaptured", 6, true, "6 Aborted, address is "},
                      CrashCase{"SegvNotCaptured", 11, false, ""}),
    [](const ::testing::TestParamInfo<CrashCase>& i) { return i.param.name; });

// A controller that rejects every request or stays silent: SIGTERM still stops the daemon within
// seconds, while pushes and events fail.
struct ControllerCase {
  const char* name;
  const char* action;
};

void PrintTo(const ControllerCase& c, std::ostream* os) {
  *os << c.name;
}

class FailingController : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(FailingController, StillStopsOnSigterm) {
  DaemonRun run({"--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitReady()) << run.describe();
  ASSERT_TRUE(run.bmc(std::string("always ") + GetParam().action));
  // Let the first inventory push meet the failing controller.
  ASSERT_TRUE(run.waitForLog("Command to be executed on RMC : WriteInventory", seconds(90)))
      << run.describe();
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(kStop), 0) << run.describe();
  EXPECT_EQ(firstNamed(run.records(), "WriteInventory"), nullptr);
  EXPECT_NE(run.log().find("QEVExecutive received shutdown notification. Stopping..."),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(DaemonE2E, FailingController,
                         ::testing::Values(ControllerCase{"Rejects", "cc 0xC3"},
                                           ControllerCase{"Silent", "silent"}),
                         [](const ::testing::TestParamInfo<ControllerCase>& i) {
                           return i.param.name;
                         });

}  // namespace

namespace {

// The client raises test event 708 through the daemon's request pipe: it passes the event gate
// after the first push and reaches the controller with the client's source.
TEST(DaemonE2E, ClientTestEventReachesTheController) {
#ifndef QEV_E2E_CLI
  GTEST_SKIP() << "qevCli is not part of this build";
#else
  DaemonRun run({"--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  std::string out;
  EXPECT_EQ(run.execInside({QEV_E2E_CLI, "-t", "708"}, &out), 0) << out << run.describe();
  ASSERT_TRUE(DaemonRun::waitUntil(
      [&] {
        for (auto& r : run.records())
          if (r.name == "MPEventGen" && r.json["ID"].asInt() == 708) return true;
        return false;
      },
      seconds(30)))
      << out << run.describe();
  for (auto& r : run.records()) {
    if (r.json["ID"].asInt() == 708) {
      EXPECT_EQ(r.json["Source"].asString(), "QEV-CLI") << r.text;
    }
  }
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(kStop), 0) << run.describe();
#endif
}

}  // namespace

namespace {

// A stop signal before the handlers are installed (here while event 434 waits for a device that
// is not there) takes its default action: no shutdown, no event 435, no stop record.
TEST(DaemonE2E, StopSignalBeforeTheHandlersEndsAtOnce) {
  DaemonRun run({"--no-sim", "--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  // The driver's module loading runs (only as the stand-in that records it) and waits 3 s.
  ASSERT_TRUE(DaemonRun::waitUntil(
      [&] {
        return qeve2e::readFile(run.tree() + "/calls.log").find("modprobe ipmi_si") !=
               std::string::npos;
      },
      seconds(30)))
      << run.describe();
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(10)), 128 + SIGTERM) << run.describe();
  EXPECT_EQ(run.log().find("Sending order to various modules"), std::string::npos);
  EXPECT_EQ(run.log().find("QEVExecutive received shutdown notification"), std::string::npos);
  EXPECT_EQ(qeve2e::readFile(run.installDir() + "/vital/yoxQEVStartStop.txt").find("last_stop"),
            std::string::npos);
}

// "LoggingLevel" "Error" without the debug log: of the daemon's own lines only the start banner.
TEST(DaemonE2E, ErrorLevelKeepsOnlyTheBannerOfTheDaemonsLines) {
  DaemonRun run(
      {"--conf-text",
       "{\"LoggingLevel\": \"Error\", \"QEVLogLocation\": \"/scratch/log/yoxqev/qev.log\","
       " \"InventoryQueryIntervalInSeconds\": \"1\"}"});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();
  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_EQ(run.waitExit(kStop), 0) << run.describe();
  expectDaemonEvent(run.records().back(), 435);
  size_t own = 0;
  for (auto& l : run.logLines()) {
    if (l.find(" QEV_EXEC: ") == std::string::npos) continue;
    ++own;
    EXPECT_NE(l.find("*** Started Qevora (QEV) - Version-3.2.3.1 ***"), std::string::npos) << l;
  }
  EXPECT_EQ(own, 1u) << run.log();
}

}  // namespace
