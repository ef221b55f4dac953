// SimProcess: runs qev-bmcsim in a private temporary directory for one test, talks to its control
// socket and reads its record file.
#ifndef QEV_TESTS_SUPPORT_SIM_PROCESS_H
#define QEV_TESTS_SUPPORT_SIM_PROCESS_H

#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Spawns the simulator as a child process and blocks the constructor until it prints its ready
// line or its output ends. The paths built there go to the child as arguments, and the control and
// record readers use the same paths later, so both sides meet in one temporary directory. The
// destructor ends the child before the members go, so the directory is removed only after the
// process has been reaped.
extern char** environ;

namespace qevtest {

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> extraArgs = {}) {
    socket_ = dir_ + "/ipmi.sock";
    control_ = dir_ + "/ctl";
    record_ = dir_ + "/records.jsonl";
    std::vector<std::string> args = {QEV_BMCSIM, "--socket", socket_, "--control",
                                     control_,   "--record", record_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must not grow or change from here
    // until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The simulator never needs the device stand-in.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A failed spawn leaves the pid unspecified; -1 keeps stop() from signalling an unrelated
    // process.
    if (posix_spawn(&pid_, QEV_BMCSIM, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's write end still open, the read below would never see end of file if the
    // child died early.
    close(out[1]);
    // Ready once it says so.
    std::string said;
    char buf[256];
    ssize_t n;
    while (said.find("ready\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
      said.append(buf, n);
    // The loop ends on any "ready\n", but only the full line counts: "not ready\n" stops the
    // reading and leaves ready_ false.
    ready_ = said.find("qev-bmcsim: ready\n") != std::string::npos;
    // The read end stays open until destruction, so later output of the child does not meet a
    // broken pipe.
    stdout_ = out[0];
  }
  ~SimProcess() {
    stop();
    if (stdout_ >= 0) close(stdout_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ready() const { return ready_ && pid_ > 0; }
  const std::string& socketPath() const { return socket_; }
  const std::string& controlPath() const { return control_; }
  const std::string& recordPath() const { return record_; }
  const std::string& dir() const { return tmp_.path(); }
  pid_t pid() const { return pid_; }

  // Sends one control line, returns the answer without its newline ("" when unreachable).
  std::string control(const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", control_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      return "";
    }
    std::string l = line + "\n";
    if (write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
      close(fd);
      return "";
    }
    std::string answer;
    char buf[256];
    ssize_t n;
    // An answer may arrive in pieces; "o" then "k\n" gives "ok". End of file also ends it, and
    // what came so far is returned.
    while (answer.find('\n') == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0)
      answer.append(buf, n);
    close(fd);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  // The record file's lines, parsed.
  std::vector<Json::Value> records() const {
    std::vector<Json::Value> out;
    std::ifstream in(record_);
    std::string line;
    Json::CharReaderBuilder b;
    while (std::getline(in, line)) {
      Json::Value v;
      std::string errs;
      std::istringstream s(line);
      if (Json::parseFromStream(b, s, &v, &errs))
        out.push_back(v);
      else
        out.push_back(Json::Value("unparsable: " + line));
    }
    return out;
  }

  // SIGTERM and wait; the exit status (-1 when it was not running or did not exit normally).
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t r = waitpid(pid_, &status, 0);
    // Once reaped, the pid may be reused; clearing it makes a second stop(), such as the
    // destructor's, return -1 without a signal.
    pid_ = -1;
    return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  TempDir tmp_{"qev-bmcsim-test"};
  // Bound to tmp_'s path, so it must be declared after tmp_.
  const std::string& dir_ = tmp_.path();
  std::string socket_, control_, record_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool ready_ = false;
};

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_SIM_PROCESS_H
