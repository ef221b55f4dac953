// DaemonRun: one run of the real qevExecutive on a simulated host, through the namespace runner
// (sim/run/qev-run), for black-box tests.
//
// Each run gets a fresh temporary directory holding the runner's test tree, so runs in parallel
// never see each other. The test reads what the management-controller simulator recorded, the log
// files, the system log and the working files from outside the namespace, sends signals to the
// daemon, scripts the simulator, and waits for the exit status (128 + N when signal N ended it).
// The destructor kills a run that is still going and removes the directory (kept when the
// environment variable QEV_E2E_KEEP is set, for a look after a failure).
//
// Thread-safety: one run per test, used from the test's thread.
#ifndef QEV_TESTS_SUPPORT_DAEMON_RUN_H
#define QEV_TESTS_SUPPORT_DAEMON_RUN_H

#include <json/json.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace qeve2e {

// One command the simulator completed.
struct Record {
  std::string name;  // "WriteInventory", "MPEventGen"
  std::string text;  // the JSON text as sent
  Json::Value json;  // the text parsed (null when it does not parse)
};

class DaemonRun {
 public:
  // Runner arguments beyond the tree, e.g. {"--conf-text", "{...}"} or {"--no-conf"}.
  explicit DaemonRun(std::vector<std::string> runnerArgs = {});
  ~DaemonRun();
  DaemonRun(const DaemonRun&) = delete;
  DaemonRun& operator=(const DaemonRun&) = delete;

  // A configuration for tests: file logging of every level into one file (main and debug lines
  // in their order), short intervals; extra members (JSON "key": value pairs) are added.
  static std::string testConfig(const std::string& extraMembers = "");
  // testConfig's settings with the storage and host managers only, and the refresh period.
  static std::string storageConfig(int refreshSeconds = 30);
  // The one log file of testConfig(), as the daemon names it and as seen from outside.
  static constexpr const char* kLogInside = "/scratch/log/yoxqev/qev.log";

  bool start();       // false when the runner could not be started
  pid_t daemonPid();  // 0 until the daemon runs (and after it ended)
  bool signal(int sig);
  // Waits for the runner to end; the daemon's exit status, or -1 on time-out.
  int waitExit(std::chrono::seconds timeout);
  bool running();

  std::string tree() const { return tree_; }
  std::string installDir() const { return tree_ + "/fs/opt/yoxqev"; }
  std::string log() const;     // testConfig's log file
  std::string syslog() const;  // the system log of the run
  std::vector<Record> records() const;
  std::vector<std::string> logLines() const;

  // Runs a program inside the daemon's namespace (the runner's --exec); its exit status.
  int execInside(const std::vector<std::string>& argv, std::string* output = nullptr);

  // Sends a control line to the simulator ("doorbell 1", "always silent", ...); true on "ok".
  bool bmc(const std::string& line);
  // Sends a request to the run's RAID library stand-in (the runner's --storelib: "event ...",
  // "count 1 4", "drain"); true on a reply starting "ok". *reply receives the reply ("" when the
  // stand-in could not be asked).
  bool storelib(const std::string& line, std::string* reply = nullptr);
  // Edits the run's RAID fixture with qev-storelib-ctl: op "set" (path, JSON value), "remove"
  // (path) and the tool's others; true when the tool succeeded. The stand-in reads it again.
  bool raidFixture(const std::string& op, const std::string& path, const std::string& value = "");

  // Polls until pred holds or the time-out passes (support/sync.h's eventually, 100 ms apart).
  static bool waitUntil(const std::function<bool()>& pred, std::chrono::seconds timeout);
  bool waitForLog(const std::string& text, std::chrono::seconds timeout);
  bool waitForRecord(const std::string& name, size_t count, std::chrono::seconds timeout);
  // Waits until the daemon is in its wait loop (the debug line of its step 13).
  bool waitReady(std::chrono::seconds timeout = std::chrono::seconds(60));

  // A description of the run for failure messages: the tail of the logs and the runner's output.
  std::string describe() const;

 private:
  std::vector<std::string> args_;
  std::string base_, tree_;
  pid_t runner_ = -1;
  int status_ = -1;
};

// The index of the first of texts that is not found after the one before it in lines, each
// searched as a substring; texts.size() when all are in order.
size_t firstOutOfOrder(const std::vector<std::string>& lines,
                       const std::vector<std::string>& texts);

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Runs a shell command; its exit status (-1 when it did not exit), its output and error output
// in *out when given.
int runCommand(const std::string& cmd, std::string* out = nullptr);

// The first "MPEventGen" record with the id, or null.
const Record* firstEvent(const std::vector<Record>& records, int id);

// A copy of the sample host (sim/hosts/sample) that a test may change before or during a run
// (the runner's -H); removed with the object. dir() is empty when it could not be made.
class HostCopy {
 public:
  HostCopy();
  const std::string& dir() const { return dir_; }
  // Replaces the host file `file` with `text`.
  void write(const std::string& file, const std::string& text) const;
  std::string read(const std::string& file) const { return readFile(dir_ + "/" + file); }
  // The host file `file` parsed (null when it does not parse), and a value written as that file.
  Json::Value readJson(const std::string& file) const {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(read(file));
    Json::parseFromStream(b, in, &v, &errors);
    return v;
  }
  void writeJson(const std::string& file, const Json::Value& v) const {
    write(file, Json::writeString(Json::StreamWriterBuilder(), v));
  }

 private:
  qevtest::TempDir tmp_{"qev-e2e-host"};
  std::string dir_;
};

// The first inventory push is done: events pass the gate from now on.
inline bool firstPushDone(DaemonRun& run) {
  if (!run.waitForRecord("WriteInventory", 1, std::chrono::seconds(90)) ||
      !run.waitForLog("JSON_AGGR: Success in delivering inventory string to RMC!",
                      std::chrono::seconds(30)))
    return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flag follows the line
  return true;
}

// The records of one name, in the order sent.
inline std::vector<Record> named(const std::vector<Record>& all, const std::string& name) {
  std::vector<Record> out;
  for (const Record& r : all)
    if (r.name == name) out.push_back(r);
  return out;
}
inline std::vector<Record> events(const DaemonRun& r) {
  return named(r.records(), "MPEventGen");
}
inline std::vector<Record> inventories(const DaemonRun& r) {
  return named(r.records(), "WriteInventory");
}

}  // namespace qeve2e

#endif  // QEV_TESTS_SUPPORT_DAEMON_RUN_H
