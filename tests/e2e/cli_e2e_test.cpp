// Black-box scenarios of qevCli against the real daemon on the sample host, through the namespace
// runner: the client runs inside the daemon's namespace (qev-run --exec), so it meets the daemon
// only through the named pipes under "/var/run" and reads the run's configuration file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_texts.h"
#include "support/daemon_run.h"

#ifndef QEV_E2E_CLI
#error "QEV_E2E_CLI must name the client"
#endif

namespace {

using qeve2e::DaemonRun;
using qeve2e::Record;
using std::chrono::seconds;

using qevtest::kFailed;
using qevtest::kSent;

struct CliResult {
  int status = -1;  // -1: did not end in time
  std::string output;
};

// Runs argv with standard output and error captured, killing it after the time limit.
CliResult runCommand(const std::vector<std::string>& argv, seconds limit) {
  CliResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> c;
    for (auto& a : argv) c.push_back(const_cast<char*>(a.c_str()));
    c.push_back(nullptr);
    execv(c[0], c.data());
    _exit(127);
  }
  close(fds[1]);
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (std::chrono::steady_clock::now() < end || WIFEXITED(st))
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// qevCli with args, inside the namespace of the run's daemon.
CliResult cli(DaemonRun& run, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QEV_E2E_RUNNER, "--exec", "-q",       "-t",
                                   run.tree(),     "--",     QEV_E2E_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, seconds(150));
}

std::string usage(const std::string& text) {
  return std::string(QEV_E2E_CLI) + text + "\n";
}

// The "MPEventGen" records that the client caused: "Source" "QEV-CLI".
std::vector<Record> clientEvents(const DaemonRun& run) {
  std::vector<Record> out;
  for (auto& r : run.records())
    if (r.name == "MPEventGen" && r.json["Source"].asString() == "QEV-CLI") out.push_back(r);
  return out;
}

bool hasClientEvent(const DaemonRun& run, int id) {
  for (auto& r : clientEvents(run))
    if (r.json["ID"].asInt() == id) return true;
  return false;
}

// Every reply pipe is gone: only the daemon's request pipe and its instance lock are left under
// "/var/run".
void expectNoReplyPipes(const DaemonRun& run) {
  std::string cmd = "ls -A '" + run.tree() + "/fs/run' > '" + run.tree() + "/ls.txt'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(qeve2e::readFile(run.tree() + "/ls.txt"), "yoxqev\nyoxqev.lock\n");
}

std::string record(const std::string& id, const std::string& host) {
  return "{\"EventTime\": \"2026-01-05 09:03:07\", \"HostName\": \"" + host + "\", \"ID\": " + id +
         ", \"IPv4Addresses\": [\"10.0.0.9\"], \"OSType\": 104, \"OSVersion\": \"7.0.3\", "
         "\"Source\": \"Manual\", \"EventInfo\": \"injected\"}";
}

// Test mode (the default): test event 708 reaches the controller; everything else is refused.
TEST(ClientE2E, TestModeRaises708Only) {
  DaemonRun run({"--conf-text", DaemonRun::testConfig()});
  ASSERT_TRUE(run.start()) << run.describe();
  // Test events pass once the first inventory iteration is over.
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();

  CliResult r = cli(run, {"-t", "708"});
  EXPECT_EQ(r.status, 0) << r.output << run.describe();
  EXPECT_EQ(r.output, kSent);
  ASSERT_TRUE(DaemonRun::waitUntil([&] { return hasClientEvent(run, 708); }, seconds(30)))
      << run.describe();
  for (auto& e : clientEvents(run)) {
    if (e.json["ID"].asInt() != 708) continue;
    EXPECT_EQ(e.json["VariableData"]["Type"].asString(), "Test Event") << e.text;
    EXPECT_EQ(e.json["HostName"].asString(), "qev-sample") << e.text;
  }

  const struct {
    std::vector<std::string> args;
    std::string output;
  } refused[] = {
      {{"-t", "356"}, "Please provide valid EVENTID to qevCli.\n"},
      {{"-t", "708abc"}, "Please provide valid EVENTID to qevCli.\n"},
      {{"-p", record("708", "x")}, " option p is invalid: ignored\n"},
      {{"--json-file", "/etc/hostname"}, " option f is invalid: ignored\n"},
      {{"-v"}, " option v is invalid: ignored\n"},
      {{"-t"}, " option t requires an argument\n"},
      {{}, usage(" [-t|--test-event eventid] [-h]")},
  };
  for (auto& c : refused) {
    CliResult x = cli(run, c.args);
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(x.output, c.output);
  }
  sleep(1);
  EXPECT_EQ(clientEvents(run).size(), 1u) << run.describe();
  expectNoReplyPipes(run);
  // The client logs into the daemon's log (debug lines of the exchange).
  EXPECT_NE(run.log().find("QEV_MSGINFRA: Creation of Pipe /var/run/yoxqevcli"), std::string::npos);

  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

// Inject mode ("CliMode" in any letter case): the host manager's test events, and records from
// -p and -f, which reach the controller with "Source" "QEV-CLI"; files that cannot be sent.
TEST(ClientE2E, InjectModeEventsAndRecords) {
  DaemonRun run({"--conf-text", DaemonRun::testConfig("\"CliMode\": \"Inject\"")});
  ASSERT_TRUE(run.start()) << run.describe();
  ASSERT_TRUE(run.waitForRecord("WriteInventory", 1, seconds(90))) << run.describe();

  EXPECT_EQ(cli(run, {}).output,
            usage(" [-t|--test-event eventid] [-l|--physical-location physicallocation] "
                  "[-p|--json-packet jsonpacket] [-f|--json-file jsonfilename] [-h]"));
  for (int id : {356, 359, 360, 434, 435}) {
    CliResult r = cli(run, {"--test-event", std::to_string(id)});
    EXPECT_EQ(r.status, 0) << id << ": " << r.output;
    EXPECT_EQ(r.output, kSent) << id;
    EXPECT_TRUE(DaemonRun::waitUntil([&] { return hasClientEvent(run, id); }, seconds(30)))
        << id << "\n"
        << run.describe();
  }

  CliResult p = cli(run, {"-p", record("12345", "from-packet")});
  EXPECT_EQ(p.status, 0) << p.output;
  EXPECT_EQ(p.output, kSent);
  const std::string file = run.tree() + "/record.json";
  std::ofstream(file) << record("12346", "from-file");
  CliResult f = cli(run, {"--json-file", file});
  EXPECT_EQ(f.status, 0) << f.output;
  EXPECT_EQ(f.output, kSent);
  // An argument error after a delivered record: the run ends with 0, and without its reply pipe.
  CliResult pb = cli(run, {"-p", record("12347", "then-bad-option"), "-x"});
  EXPECT_EQ(pb.status, 0) << pb.output;
  EXPECT_EQ(pb.output, std::string(kSent) + " option x is invalid: ignored\n");
  for (const char* host : {"from-packet", "from-file", "then-bad-option"}) {
    bool found = DaemonRun::waitUntil(
        [&] {
          for (auto& e : clientEvents(run))
            if (e.json["HostName"].asString() == host) return true;
          return false;
        },
        seconds(30));
    EXPECT_TRUE(found) << host << "\n" << run.describe();
  }
  for (auto& e : clientEvents(run)) {
    if (e.json["ID"].asInt() < 12345) continue;
    EXPECT_EQ(e.json["EventInfo"].asString(), "injected") << e.text;  // sent as written
    EXPECT_EQ(e.json["IPv4Addresses"][0].asString(), "10.0.0.9") << e.text;
  }
  const size_t sent = clientEvents(run).size();

  const std::string big = run.tree() + "/big.json";
  std::ofstream(big) << "{\"Pad\": \"" << std::string(5000, 'x') << "\"}";
  const std::string notJson = run.tree() + "/text.json";
  std::ofstream(notJson) << "ID=708\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output;  // a prefix
  } failing[] = {
      // clang-format off
      {{"-f", big},                          1, std::string("qevCli: Json File is too big to process.\n") + kFailed},
      {{"-f", notJson},                      1, "qevCli: Unable to send TEST EVENT due to invalid format of json string.\nError: "},
      {{"-f", run.tree() + "/missing.json"}, 1, "qevCli: Open of JSON input File " + run.tree() + "/missing.json failed.\n" + kFailed},
      {{"-p", "{\"ID\": 680}"},              1, "qevCli: Unable to send TEST EVENT due to invalid format of json string.\nError: \n"},
      {{"-t", "999"},                        0, "qevCli: Please enter valid eventID.\n"},
      {{"-t", "538", "-l", "0123"},          0, "qevCli: invalid Physical Location. \n"},
      {{"-x"},                               0, " option x is invalid: ignored\n"},
      // clang-format on
  };
  for (auto& c : failing) {
    CliResult x = cli(run, c.args);
    EXPECT_EQ(x.status, c.status) << x.output;
    EXPECT_EQ(x.output.rfind(c.output, 0), 0u) << x.output;
  }
  sleep(1);
  EXPECT_EQ(clientEvents(run).size(), sent) << run.describe();
  expectNoReplyPipes(run);

  // A controller that takes nothing: the daemon answers status 1, the client says so and ends
  // with 0.
  ASSERT_TRUE(run.bmc("always silent"));
  CliResult silent = cli(run, {"-p", record("12348", "not-taken")});
  EXPECT_EQ(silent.status, 0) << silent.output;
  EXPECT_EQ(silent.output,
            "qevCli: Test Event couldn't be sent to RMC. Please check logs for details.\n");
  ASSERT_TRUE(run.bmc("normal"));

  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
}

// No daemon: the client says so at once and ends with status 1, leaving no reply pipe.
TEST(ClientE2E, DaemonNotRunning) {
  DaemonRun run({"--conf-text", DaemonRun::testConfig(), "--", QEV_E2E_CLI, "-t", "708"});
  ASSERT_TRUE(run.start()) << run.describe();
  EXPECT_EQ(run.waitExit(seconds(30)), 1) << run.describe();
  EXPECT_EQ(qeve2e::readFile(run.tree() + "/out.log"),
            std::string("qevCli: QEV is not running (no reader on /var/run/yoxqev).\n") + kFailed);
  std::string cmd = "ls -A '" + run.tree() + "/fs/run' > '" + run.tree() + "/ls.txt'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(qeve2e::readFile(run.tree() + "/ls.txt"), "");
  EXPECT_TRUE(run.records().empty());
}

// A stop signal while the client waits (here on a request pipe that nobody reads) still removes
// its reply pipe; the client ends by that signal.
TEST(ClientE2E, StopSignalRemovesTheReplyPipe) {
  const std::string script = std::string("mkfifo -m 600 /var/run/yoxqev; ") + QEV_E2E_CLI +
                             " -t 708 & sleep 1; ls -A /var/run; kill -TERM $!; wait $!; "
                             "echo status=$?; ls -A /var/run";
  DaemonRun run({"--conf-text", DaemonRun::testConfig(), "--", "/bin/sh", "-c", script});
  ASSERT_TRUE(run.start()) << run.describe();
  EXPECT_EQ(run.waitExit(seconds(30)), 0) << run.describe();
  const std::string out = qeve2e::readFile(run.tree() + "/out.log");
  EXPECT_NE(out.find("yoxqevcli"), std::string::npos) << out;  // made before the request
  EXPECT_NE(out.find("status=143\nyoxqev\n"), std::string::npos) << out;
  EXPECT_EQ(out.rfind("yoxqevcli"), out.find("yoxqevcli")) << out;
}

}  // namespace
