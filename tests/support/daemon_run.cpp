/*
 * Runs the daemon end to end through the program QEV_E2E_RUNNER names, and lets tests steer it and
 * read what it left behind. DaemonRun makes a temporary folder, and start() forks the runner on
 * the tree inside it. After that, state passes through files in that tree: the pid file, logs and
 * records, which are read afresh on each call, so the waits simply poll them. The runner's exit
 * status is collected once, by running(), and kept in status_, which the destructor checks before
 * stopping anything.
 */
#include "support/daemon_run.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/sync.h"

#ifndef QEV_E2E_RUNNER
#error "QEV_E2E_RUNNER must name the runner"
#endif

namespace qeve2e {

// The result points into the caller's vector and is valid only while that is alive and unchanged.
// A record whose text was not JSON holds a null value, whose ID reads as 0.
const Record* firstEvent(const std::vector<Record>& records, int id) {
  for (const Record& r : records)
    if (r.name == "MPEventGen" && r.json["ID"].asInt() == id) return &r;
  return nullptr;
}

HostCopy::HostCopy() {
  if (!tmp_.ok()) return;
  std::error_code ec;
  // Without options, copy takes the files directly in the folder and does not descend into
  // subfolders. dir_ is set only on success.
  std::filesystem::copy(QEV_E2E_SOURCE_DIR "/sim/hosts/sample", tmp_.path(), ec);
  if (!ec) dir_ = tmp_.path();
}

void HostCopy::write(const std::string& file, const std::string& text) const {
  std::ofstream(dir_ + "/" + file, std::ios::trunc) << text;
}

// A missing or unreadable file gives "", which daemonPid() and the log polls rely on before the
// files exist.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Returns -1 both when the shell cannot be started and when it ends by a signal; in the first case
// out is left as it was.
int runCommand(const std::string& cmd, std::string* out) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string tail(const std::string& text, size_t lines) {
  auto l = splitLines(text);
  std::string out;
  // The comparison keeps the unsigned subtraction from wrapping: 50 lines with a limit of 40 start
  // at 10, 5 lines start at 0.
  for (size_t i = l.size() > lines ? l.size() - lines : 0; i < l.size(); ++i) {
    out += l[i].substr(0, 300) + "\n";
  }
  return out;
}

}  // namespace

// Returns the index of the first text not found after its predecessor's line, or texts.size() when
// all are in order. Lines "a", "b" with texts "b", "a" give 1.
size_t firstOutOfOrder(const std::vector<std::string>& lines,
                       const std::vector<std::string>& texts) {
  size_t at = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    while (at < lines.size() && lines[at].find(texts[i]) == std::string::npos) ++at;
    if (at == lines.size()) return i;
    // Moving past the matched line makes each text need a line of its own, so two equal texts need
    // two lines.
    ++at;
  }
  return texts.size();
}

DaemonRun::DaemonRun(std::vector<std::string> runnerArgs) : args_(std::move(runnerArgs)) {
  char tmpl[] = "/tmp/qev-e2e-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) {
    base_ = tmpl;
    tree_ = base_ + "/tree";
  }
}

DaemonRun::~DaemonRun() {
  // Holds only for a runner that was started and whose exit has not been collected; after
  // collection its pid may belong to another process.
  if (runner_ > 0 && status_ < 0) {
    pid_t pid = daemonPid();
    if (pid > 0) ::kill(pid, SIGKILL);
    ::kill(runner_, SIGTERM);
    int st;
    // Reaps the child and holds back the removal of the tree until the runner has ended.
    waitpid(runner_, &st, 0);
  }
  // Any value of QEV_E2E_KEEP, even an empty one, keeps the folder.
  if (!base_.empty() && getenv("QEV_E2E_KEEP") == nullptr) {
    std::system(("rm -rf '" + base_ + "'").c_str());
  }
}

namespace {

// testConfig's text with the given resources (a JSON list's members) and refresh period.
std::string configText(const std::string& resources, int refreshSeconds,
                       const std::string& extraMembers) {
  std::string c =
      "{\n"
      "  \"EnableResources\": [" +
      resources +
      "],\n"
      "  \"LoggingLevel\": \"Info\",\n"
      "  \"EnableDebugLog\": \"true\",\n"
      "  \"QEVLogLocation\": \"/scratch/log/yoxqev/qev.log\",\n"
      "  \"DebugLogLocation\": \"/scratch/log/yoxqev/qev.log\",\n"
      "  \"CacheRefreshInSeconds\": {\"Global\": \"" +
      std::to_string(refreshSeconds) +
      "\"},\n"
      "  \"IPMIDoorBellMonitorInterval\": \"1\",\n"
      "  \"InventoryQueryIntervalInSeconds\": \"1\"";
  // The comma is added here, so extraMembers must come without a leading or trailing one.
  if (!extraMembers.empty()) c += ",\n  " + extraMembers;
  return c + "\n}\n";
}

}  // namespace

std::string DaemonRun::testConfig(const std::string& extraMembers) {
  return configText("\"All\"", 30, extraMembers);
}

std::string DaemonRun::storageConfig(int refreshSeconds) {
  return configText("\"StorageControllers\", \"HostOSInfo\"", refreshSeconds, "");
}

bool DaemonRun::start() {
  if (base_.empty()) return false;
  std::vector<std::string> argv = {QEV_E2E_RUNNER, "-q", "-t", tree_};
  argv.insert(argv.end(), args_.begin(), args_.end());
  std::string out = base_ + "/runner.log";
  runner_ = fork();
  if (runner_ < 0) return false;
  if (runner_ == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process. The parent's
    // running() then sees 127 and ends the wait early.
    _exit(127);
  }
  // The wait also ends when the runner exits, hence the second look at the pid.
  return waitUntil([this] { return daemonPid() > 0 || !running(); }, std::chrono::seconds(30)) &&
         daemonPid() > 0;
}

pid_t DaemonRun::daemonPid() {
  std::string s = readFile(tree_ + "/daemon.pid");
  return s.empty() ? 0 : static_cast<pid_t>(atol(s.c_str()));
}

bool DaemonRun::signal(int sig) {
  pid_t pid = daemonPid();
  // The check for a positive pid matters: kill with pid 0 would signal the test's own process
  // group.
  return pid > 0 && ::kill(pid, sig) == 0;
}

bool DaemonRun::running() {
  if (runner_ <= 0 || status_ >= 0) return false;
  int st;
  pid_t r = waitpid(runner_, &st, WNOHANG);
  if (r == runner_) {
    // Death by a signal becomes 128 plus its number, so SIGKILL gives 137. Both forms are
    // non-negative, which is how status_ marks the exit as collected.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int DaemonRun::waitExit(std::chrono::seconds timeout) {
  if (!waitUntil([this] { return !running(); }, timeout)) return -1;
  return status_;
}

std::string DaemonRun::log() const {
  return readFile(tree_ + "/fs" + kLogInside);
}
std::string DaemonRun::syslog() const {
  return readFile(tree_ + "/syslog.log");
}
std::vector<std::string> DaemonRun::logLines() const {
  return splitLines(log());
}

std::vector<Record> DaemonRun::records() const {
  std::vector<Record> out;
  Json::CharReaderBuilder b;
  for (auto& line : splitLines(readFile(tree_ + "/sim/records.jsonl"))) {
    Json::Value v;
    std::string errs;
    std::istringstream in(line);
    // Also skips a last line caught half written; a later call reads it whole.
    if (!Json::parseFromStream(b, in, &v, &errs) || !v.isObject()) continue;
    Record r;
    r.name = v["name"].asString();
    r.text = v["text"].asString();
    std::istringstream t(r.text);
    // The record is kept when its text is not JSON, with json null.
    if (!Json::parseFromStream(b, t, &r.json, &errs)) r.json = Json::Value();
    out.push_back(std::move(r));
  }
  return out;
}

int DaemonRun::execInside(const std::vector<std::string>& argv, std::string* output) {
  std::string cmd = std::string(QEV_E2E_RUNNER) + " --exec -t '" + tree_ + "' --";
  // The quotes keep spaces and shell characters literal; an argument must not contain a single
  // quote itself.
  for (auto& a : argv) cmd += " '" + a + "'";
  const std::string out = base_ + "/exec.out";
  cmd += " >'" + out + "' 2>&1";
  int st = std::system(cmd.c_str());
  if (output) *output = readFile(out);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// line goes in unquoted, so the shell splits it into separate arguments, whereas storelib() passes
// its line as one.
bool DaemonRun::bmc(const std::string& line) {
  std::string cmd =
      std::string(QEV_E2E_RUNNER) + " --bmc -t '" + tree_ + "' " + line + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool DaemonRun::storelib(const std::string& line, std::string* reply) {
  std::string out;
  if (runCommand(std::string(QEV_E2E_RUNNER) + " --storelib -t '" + tree_ + "' '" + line + "'",
                 &out) != 0)
    out.clear();
  if (reply != nullptr) *reply = out;
  // Success needs both exit status 0 and a reply starting with "ok", since a failed command's
  // output was cleared above.
  return out.compare(0, 2, "ok") == 0;
}

bool DaemonRun::raidFixture(const std::string& op, const std::string& path,
                            const std::string& value) {
  return runCommand(std::string(QEV_E2E_BUILD_DIR) + "/sim/bin/qev-storelib-ctl " + op + " '" +
                    tree_ + "/sim/raid.json' " + path +
                    (value.empty() ? "" : " '" + value + "'")) == 0;
}

bool DaemonRun::waitUntil(const std::function<bool()>& pred, std::chrono::seconds timeout) {
  return qevtest::eventually(pred, timeout, std::chrono::milliseconds(100));
}

bool DaemonRun::waitForLog(const std::string& text, std::chrono::seconds timeout) {
  // Searches the whole log, so text from an earlier event satisfies the wait at once.
  return waitUntil([&] { return log().find(text) != std::string::npos; }, timeout);
}

// count is the total since the records began, not the number of new ones: with 2 already there,
// pass 3 to wait for another.
bool DaemonRun::waitForRecord(const std::string& name, size_t count, std::chrono::seconds timeout) {
  return waitUntil(
      [&] {
        size_t n = 0;
        for (auto& r : records()) n += (r.name == name);
        return n >= count;
      },
      timeout);
}

bool DaemonRun::waitReady(std::chrono::seconds timeout) {
  return waitForLog("QEV_EXEC: QEV ready. Waiting for a SIGTERM or SIGINT", timeout);
}

std::string DaemonRun::describe() const {
  return "tree " + tree_ + "\n--- log (tail)\n" + tail(log(), 40) + "--- syslog (tail)\n" +
         tail(syslog(), 20) + "--- runner\n" + tail(readFile(base_ + "/runner.log"), 20) +
         "--- program output\n" + tail(readFile(tree_ + "/out.log"), 20);
}

}  // namespace qeve2e
