// qev-bmcsim: a management-controller simulator for tests and the demo.
//
// Usage:
//   qev-bmcsim --socket <path> --record <file> [--control <path>] [--idle-text <text>]
//              [--max-length <bytes>] [--quiet]
//       Serve: listen on the SOCK_SEQPACKET Unix socket <path> (the IPMI device stand-in and the
//       virtual-machine bridge connect there, one datagram of sim/include/qev_sim_wire.h per
//       request and per response), answer the requests, and append every completed text command
//       as one JSON line to <file> (flushed after every line):
//         {"fragments":N,"name":"WriteInventory","seq":1,"text":"...","time":"2026-12-21T14:00:00Z"}
//       With --control, also listen on the SOCK_STREAM Unix socket <path> for control lines.
//       --idle-text: the door-bell answer when not armed (default "NoRequest").
//       --max-length: the largest stream (text + NUL) accepted; a longer one is refused with
//       transfer status 8 (default 16777216).
//       Prints "qev-bmcsim: ready" on standard output once both sockets listen. Stops cleanly on
//       SIGTERM or SIGINT (exit status 0), removing the sockets it created.
//   qev-bmcsim --control <path> <command> [<argument>...]
//       Client: send one control line (the words joined by blanks) to a running simulator, print
//       its answer; exit status 0 when the answer starts with "ok", 1 otherwise, 2 when the
//       simulator cannot be reached.
//   qev-bmcsim --help
//
// Requests answered:
//   net function 0x3A command 0x80  text-command fragment (60 bytes) -> completion code 0 and 4
//   bytes:
//                                   transfer status (1: fragment taken, more expected; 0: the
//                                   command is complete and recorded; 3: fragment out of order,
//                                   bad token or empty stream; 8: stream longer than
//                                   --max-length), the 16-bit
//                                   token the next fragment must carry back, exit status 0
//   net function 0x3A command 0x81  door bell -> "WriteInventory" while armed, else the idle text
//   net function 0x06 command 0x01  Get Device ID -> 15 bytes (IPMI 2.0, no maker id)
//   anything else                   completion code 0xC1 alone
//
// Control lines (answer "ok ..." or "error: ..."):
//   doorbell [<count>]      arm the door bell for the next <count> polls (default 1)
//   doorbell off            disarm it
//   next <action>           queue <action> for the next text-command fragment (in order)
//   always <action>         apply <action> to every request until "normal"
//   normal                  clear "always" and the queue
//   stats                   "ok records=<n> fragments=<n> requests=<n> polls=<n>"
//   ping                    "ok"
//   quit                    stop the simulator
// Actions:
//   ok                      the normal answer
//   status <n> [<exit>]     text-command fragment: transfer status <n> and exit status <exit>
//                           (default 0); the transfer is abandoned when <n> is above 2
//   cc <code>               the completion code alone (e.g. 0xC3), as the driver answers a
//                           controller time-out
//   silent                  no answer at all
//   delay <ms>              the normal answer after <ms> milliseconds
#include <errno.h>
#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/ipmi/IPMITextCommand.h"
#include "sim/include/qev_sim_wire.h"

namespace {

const char kUsage[] =
    "usage: qev-bmcsim --socket <path> --record <file> [--control <path>] [--idle-text <text>]\n"
    "                  [--max-length <bytes>] [--quiet]\n"
    "       qev-bmcsim --control <path> <command> [<argument>...]\n"
    "       qev-bmcsim --help\n"
    "control commands: doorbell [<count>|off], next <action>, always <action>, normal, stats,\n"
    "                  ping, quit\n"
    "actions: ok, status <n> [<exit>], cc <code>, silent, delay <ms>\n";

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t gStop = 0;
int gWakeFd = -1;  // write end of the self-pipe

void onSignal(int) {
  gStop = 1;
  if (gWakeFd >= 0) {
    char c = 1;
    ssize_t r = write(gWakeFd, &c, 1);
    (void)r;
  }
}

struct Action {
  enum Kind { kOk, kStatus, kCc, kSilent, kDelay } kind = kOk;
  int value = 0;  // status, completion code or delay
  int exit = 0;
};

// Parses "ok", "status <n> [<exit>]", "cc <code>", "silent", "delay <ms>".
std::optional<Action> parseAction(const std::vector<std::string>& w, size_t from) {
  if (from >= w.size()) return std::nullopt;
  auto num = [](const std::string& s, long lo, long hi, int& out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 0);
    if (errno || end == s.c_str() || *end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
  };
  Action a;
  const std::string& k = w[from];
  size_t n = w.size() - from;
  if (k == "ok" && n == 1) {
    a.kind = Action::kOk;
  } else if (k == "silent" && n == 1) {
    a.kind = Action::kSilent;
  } else if (k == "status" && (n == 2 || n == 3)) {
    a.kind = Action::kStatus;
    if (!num(w[from + 1], 0, 255, a.value)) return std::nullopt;
    if (n == 3 && !num(w[from + 2], 0, 255, a.exit)) return std::nullopt;
  } else if (k == "cc" && n == 2) {
    a.kind = Action::kCc;
    if (!num(w[from + 1], 0, 255, a.value)) return std::nullopt;
  } else if (k == "delay" && n == 2) {
    a.kind = Action::kDelay;
    if (!num(w[from + 1], 0, 600000, a.value)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return a;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

std::string utcNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  gmtime_r(&ts.tv_sec, &t);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

// One peer (an open device of the stand-in, or the bridge): its transfer in progress.
struct Peer {
  int fd = -1;
  ipmi::TextCommandDecoder decoder;
  std::string controlIn;  // control connections: bytes of the line so far
};

struct Pending {
  Clock::time_point due;
  int fd;
  qev_sim_wire msg;
};

class Simulator {
 public:
  // The stream limit (--max-length) is each peer's decoder's own (runServer).
  Simulator(std::string recordPath, std::string idleText)
      : recordPath_(std::move(recordPath)), idleText_(std::move(idleText)) {}

  bool openRecord() {
    record_ = fopen(recordPath_.c_str(), "a");
    if (!record_) {
      fprintf(stderr, "qev-bmcsim: cannot open %s: %s\n", recordPath_.c_str(), strerror(errno));
      return false;
    }
    return true;
  }
  ~Simulator() {
    if (record_) fclose(record_);
  }

  // Handles one request datagram from peer p; queues or sends the answer.
  void onRequest(Peer& p, const qev_sim_wire& req) {
    ++requests_;
    qev_sim_wire rsp;
    memset(&rsp, 0, sizeof rsp);
    rsp.magic = QEV_SIM_WIRE_MAGIC;
    rsp.recv_type = 1;
    rsp.addr_type = req.addr_type;
    rsp.channel = req.channel;
    rsp.lun = req.lun;
    rsp.msgid = req.msgid;
    rsp.netfn = static_cast<uint8_t>(req.netfn + 1);
    rsp.cmd = req.cmd;

    bool isText = req.netfn == 0x3A && req.cmd == 0x80;
    Action a;
    if (always_) {
      a = *always_;
    } else if (isText && !next_.empty()) {
      a = next_.front();
      next_.pop_front();
    }
    if (a.kind == Action::kSilent) return;
    if (a.kind == Action::kCc) {
      rsp.data[0] = static_cast<uint8_t>(a.value);
      rsp.data_len = 1;
      if (isText) p.decoder.abandon();
    } else if (isText) {
      textFragment(p, req, a, rsp);
    } else if (req.netfn == 0x3A && req.cmd == 0x81) {
      ++polls_;
      std::string text = idleText_;
      if (doorbell_ > 0) {
        --doorbell_;
        text = "WriteInventory";
      }
      rsp.data[0] = 0;
      size_t n = std::min<size_t>(text.size(), 254);
      memcpy(rsp.data + 1, text.data(), n);
      rsp.data_len = static_cast<uint16_t>(1 + n);
    } else if (req.netfn == 0x06 && req.cmd == 0x01) {
      // Device id 0x20, revision 1, firmware 1.00, IPMI 2.0, sensor/SDR/SEL/FRU/chassis support,
      // manufacturer 0 (unspecified), product 1, no auxiliary revision.
      static const uint8_t id[16] = {0x00, 0x20, 0x01, 0x01, 0x00, 0x02, 0x9F, 0x00,
                                     0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
      memcpy(rsp.data, id, sizeof id);
      rsp.data_len = sizeof id;
    } else {
      rsp.data[0] = 0xC1;
      rsp.data_len = 1;
    }
    Clock::time_point due = Clock::now();
    if (a.kind == Action::kDelay) due += std::chrono::milliseconds(a.value);
    pending_.push_back({due, p.fd, rsp});
  }

  // Sends the answers that are due; returns the poll time-out until the next one (-1: none).
  int flushDue() {
    Clock::time_point now = Clock::now();
    int timeout = -1;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due <= now) {
        ssize_t r = send(it->fd, &it->msg, QEV_SIM_WIRE_SIZE(it->msg.data_len), MSG_NOSIGNAL);
        (void)r;  // a peer that went away, or reads nothing, misses its answer; never block
        it = pending_.erase(it);
      } else {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1;
        if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
        ++it;
      }
    }
    return timeout;
  }

  void forget(int fd) {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->fd == fd)
        it = pending_.erase(it);
      else
        ++it;
    }
  }

  // One control line; returns the answer (without newline). Sets quit on "quit".
  std::string control(const std::string& line, bool& quit) {
    std::vector<std::string> w = words(line);
    if (w.empty()) return "error: empty command";
    const std::string& c = w[0];
    if (c == "ping" && w.size() == 1) return "ok";
    if (c == "quit" && w.size() == 1) {
      quit = true;
      return "ok";
    }
    if (c == "doorbell") {
      if (w.size() == 1) {
        doorbell_ = 1;
        return "ok";
      }
      if (w.size() == 2 && w[1] == "off") {
        doorbell_ = 0;
        return "ok";
      }
      char* end = nullptr;
      long v = w.size() == 2 ? strtol(w[1].c_str(), &end, 10) : -1;
      if (w.size() != 2 || !end || *end || v < 0 || v > 1000000) return "error: bad count";
      doorbell_ = static_cast<int>(v);
      return "ok";
    }
    if (c == "next" || c == "always") {
      auto a = parseAction(w, 1);
      if (!a) return "error: bad action";
      if (c == "next")
        next_.push_back(*a);
      else
        always_ = *a;
      return "ok";
    }
    if (c == "normal" && w.size() == 1) {
      always_.reset();
      next_.clear();
      return "ok";
    }
    if (c == "stats" && w.size() == 1) {
      return "ok records=" + std::to_string(seq_) + " fragments=" + std::to_string(fragments_) +
             " requests=" + std::to_string(requests_) + " polls=" + std::to_string(polls_);
    }
    return "error: unknown command";
  }

 private:
  // The reassembly is the controller side of the shared codec (core/ipmi/IPMITextCommand.h);
  // the actions and the tokens are the simulator's own.
  void textFragment(Peer& p, const qev_sim_wire& req, const Action& a, qev_sim_wire& rsp) {
    using Decoder = ipmi::TextCommandDecoder;
    ++fragments_;
    Decoder::Outcome o = p.decoder.feed(req.data, req.data_len);
    uint8_t status = o == Decoder::kRejected ? 3 : o == Decoder::kTooLong ? 8 : 1;
    uint8_t exitStatus = 0;
    bool refused = false;
    if (status == 1 && a.kind == Action::kStatus) {
      status = static_cast<uint8_t>(a.value);
      exitStatus = static_cast<uint8_t>(a.exit);
      if (status > 2) {
        p.decoder.abandon();
        refused = true;
      }
    }
    if (o == Decoder::kComplete && !refused) {
      if (a.kind != Action::kStatus) status = 0;
      writeRecord(p.decoder.command());
    }
    token_ = static_cast<uint16_t>(token_ * 31u + 0x2B1u + fragments_);
    p.decoder.expectToken(token_);
    rsp.data[0] = 0;  // completion code
    ipmi::encodeTextStatus({status, token_, exitStatus}, rsp.data + 1);
    rsp.data_len = 1 + ipmi::kTextStatusSize;
  }

  void writeRecord(const ipmi::TextCommandDecoder::Command& c) {
    Json::Value v(Json::objectValue);
    v["seq"] = Json::UInt64(++seq_);
    v["time"] = utcNow();
    v["name"] = c.name;
    v["text"] = c.text;
    v["fragments"] = c.fragments;
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    std::string line = Json::writeString(b, v);
    fprintf(record_, "%s\n", line.c_str());
    fflush(record_);
  }

  std::string recordPath_;
  std::string idleText_;
  FILE* record_ = nullptr;
  int doorbell_ = 0;
  std::deque<Action> next_;
  std::optional<Action> always_;
  std::vector<Pending> pending_;
  uint64_t seq_ = 0, fragments_ = 0, requests_ = 0, polls_ = 0;
  uint16_t token_ = 0;
};

int listenOn(const std::string& path, int type) {
  sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) {
    fprintf(stderr, "qev-bmcsim: socket path too long: %s\n", path.c_str());
    return -1;
  }
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
    fprintf(stderr, "qev-bmcsim: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

int connectTo(const std::string& path, int type) {
  sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return -1;
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int runClient(const std::string& path, const std::vector<std::string>& cmd) {
  std::string line;
  for (const auto& w : cmd) line += (line.empty() ? "" : " ") + w;
  line += "\n";
  int fd = connectTo(path, SOCK_STREAM);
  if (fd < 0) {
    fprintf(stderr, "qev-bmcsim: cannot reach %s: %s\n", path.c_str(), strerror(errno));
    return 2;
  }
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return 2;
  }
  std::string answer;
  char buf[512];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, n);
    if (answer.find('\n') != std::string::npos) break;
  }
  close(fd);
  if (answer.empty()) return 2;
  fputs(answer.c_str(), stdout);
  if (answer.back() != '\n') fputc('\n', stdout);
  return answer.compare(0, 2, "ok") == 0 ? 0 : 1;
}

int runServer(const std::string& sockPath, const std::string& ctlPath, const std::string& record,
              const std::string& idle, uint32_t maxLength, bool quiet) {
  Simulator sim(record, idle);
  if (!sim.openRecord()) return 1;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  gWakeFd = wake[1];
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int lfd = listenOn(sockPath, SOCK_SEQPACKET);
  if (lfd < 0) return 1;
  int cfd = -1;
  if (!ctlPath.empty()) {
    cfd = listenOn(ctlPath, SOCK_STREAM);
    if (cfd < 0) {
      close(lfd);
      unlink(sockPath.c_str());
      return 1;
    }
  }
  if (!quiet) {
    printf("qev-bmcsim: ready\n");
    fflush(stdout);
  }

  std::map<int, Peer> peers, controls;
  bool quit = false;
  while (!gStop && !quit) {
    std::vector<pollfd> pfds;
    pfds.push_back({wake[0], POLLIN, 0});
    pfds.push_back({lfd, POLLIN, 0});
    if (cfd >= 0) pfds.push_back({cfd, POLLIN, 0});
    for (auto& [fd, p] : peers) pfds.push_back({fd, POLLIN, 0});
    for (auto& [fd, p] : controls) pfds.push_back({fd, POLLIN, 0});
    // At most a second's sleep: a stop signal that lands between the loop's check and the poll
    // may have its handler run only at the next library call (seen under ThreadSanitizer, which
    // defers handlers), so the stop flag is looked at again at least once a second.
    int timeout = sim.flushDue();
    if (timeout < 0 || timeout > 1000) timeout = 1000;
    int r = poll(pfds.data(), pfds.size(), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& q : pfds) {
      if (!q.revents) continue;
      if (q.fd == wake[0]) {
        char c[16];
        while (read(wake[0], c, sizeof c) > 0) {
        }
      } else if (q.fd == lfd) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          peers[fd].fd = fd;
          peers[fd].decoder = ipmi::TextCommandDecoder(maxLength);
        }
      } else if (q.fd == cfd) {
        int fd = accept4(cfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) controls[fd].fd = fd;
      } else if (peers.count(q.fd)) {
        qev_sim_wire req;
        memset(&req, 0, sizeof req);
        ssize_t n = recv(q.fd, &req, sizeof req, 0);
        if (n <= 0) {
          if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
          sim.forget(q.fd);
          close(q.fd);
          peers.erase(q.fd);
          continue;
        }
        if (static_cast<size_t>(n) < QEV_SIM_WIRE_SIZE(0) || req.magic != QEV_SIM_WIRE_MAGIC ||
            req.data_len > QEV_SIM_WIRE_MAX_DATA ||
            static_cast<size_t>(n) < QEV_SIM_WIRE_SIZE(req.data_len)) {
          fprintf(stderr, "qev-bmcsim: malformed datagram of %zd bytes ignored\n", n);
          continue;
        }
        sim.onRequest(peers[q.fd], req);
      } else if (controls.count(q.fd)) {
        Peer& c = controls[q.fd];
        char buf[512];
        ssize_t n = read(q.fd, buf, sizeof buf);
        if (n <= 0) {
          if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
          close(q.fd);
          controls.erase(q.fd);
          continue;
        }
        c.controlIn.append(buf, n);
        size_t nl;
        bool drop = c.controlIn.size() > 4096;
        while (!drop && (nl = c.controlIn.find('\n')) != std::string::npos) {
          std::string line = c.controlIn.substr(0, nl);
          c.controlIn.erase(0, nl + 1);
          std::string answer = sim.control(line, quit) + "\n";
          ssize_t w = send(q.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
          (void)w;
        }
        if (drop) {
          close(q.fd);
          controls.erase(q.fd);
        }
      }
    }
  }
  sim.flushDue();
  for (auto& [fd, p] : peers) close(fd);
  for (auto& [fd, p] : controls) close(fd);
  close(lfd);
  unlink(sockPath.c_str());
  if (cfd >= 0) {
    close(cfd);
    unlink(ctlPath.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sock, ctl, record, idle = "NoRequest";
  uint32_t maxLength = 16u << 20;
  bool quiet = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        fprintf(stderr, "qev-bmcsim: %s needs a value\n%s", a.c_str(), kUsage);
        exit(2);
      }
      out = argv[++i];
    };
    if (!rest.empty()) {
      rest.push_back(a);
    } else if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--socket") {
      value(sock);
    } else if (a == "--control") {
      value(ctl);
    } else if (a == "--record") {
      value(record);
    } else if (a == "--idle-text") {
      value(idle);
    } else if (a == "--max-length") {
      std::string v;
      value(v);
      char* end = nullptr;
      unsigned long n = strtoul(v.c_str(), &end, 10);
      if (!*v.c_str() || *end || n == 0 || n > 0xFFFFFFFFul) {
        fprintf(stderr, "qev-bmcsim: bad --max-length %s\n", v.c_str());
        return 2;
      }
      maxLength = static_cast<uint32_t>(n);
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a.compare(0, 2, "--") == 0) {
      fprintf(stderr, "qev-bmcsim: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      rest.push_back(a);
    }
  }
  if (!rest.empty()) {
    if (ctl.empty() || !sock.empty() || !record.empty()) {
      fputs(kUsage, stderr);
      return 2;
    }
    return runClient(ctl, rest);
  }
  if (sock.empty() || record.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  return runServer(sock, ctl, record, idle, maxLength, quiet);
}
