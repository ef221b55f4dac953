// qev-qemu-bridge: puts the management-controller simulator behind a QEMU guest's KCS interface.
//
//   qev-qemu-bridge <chardev-socket> [<simulator-socket>]
//
// Listens on <chardev-socket> (a Unix stream socket) for QEMU's "ipmi-bmc-extern" device, e.g.
//   -chardev socket,id=ipmi0,path=<chardev-socket>,reconnect=1
//   -device ipmi-bmc-extern,id=bmc0,chardev=ipmi0 -device isa-ipmi-kcs,bmc=bmc0
// and forwards every request of the guest as one qev_sim_wire datagram to the simulator's
// SOCK_SEQPACKET socket (<simulator-socket>, else $QEV_SIM_IPMI_SOCKET), relaying its answers.
// The system-interface requests (global enables, message flags) are answered here, and the guest's
// interrupt is switched on as soon as its driver enables it. One line per step goes to stderr.
// Stops on SIGTERM or SIGINT.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/qemu/vm_link.h"

namespace {

volatile sig_atomic_t gStop = 0;
void onSignal(int) {
  gStop = 1;
}

void logLine(const std::string& s) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  fprintf(stderr, "%ld.%03ld qev-qemu-bridge: %s\n", static_cast<long>(ts.tv_sec),
          ts.tv_nsec / 1000000, s.c_str());
}

bool fillAddr(const char* path, sockaddr_un& a) {
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof a.sun_path) return false;
  strcpy(a.sun_path, path);
  return true;
}

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool writeAll(int fd, const std::vector<uint8_t>& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s <chardev-socket> [<simulator-socket>]\n", argv[0]);
    return 2;
  }
  const char* chardevPath = argv[1];
  const char* simPath = argc == 3 ? argv[2] : getenv(QEV_SIM_SOCKET_ENV);
  if (simPath == nullptr || *simPath == '\0') {
    fprintf(stderr, "%s: no simulator socket (argument or %s)\n", argv[0], QEV_SIM_SOCKET_ENV);
    return 2;
  }
  sockaddr_un listenAddr, simAddr;
  if (!fillAddr(chardevPath, listenAddr) || !fillAddr(simPath, simAddr)) {
    fprintf(stderr, "%s: socket path too long\n", argv[0]);
    return 2;
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;  // no SA_RESTART: poll returns EINTR
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Replace a stale socket of an earlier run, but never another kind of file.
  struct stat st;
  if (lstat(chardevPath, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      fprintf(stderr, "%s: %s exists and is not a socket\n", argv[0], chardevPath);
      return 1;
    }
    unlink(chardevPath);
  }
  Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.ok() ||
      bind(listener.get(), reinterpret_cast<sockaddr*>(&listenAddr), sizeof listenAddr) != 0 ||
      listen(listener.get(), 4) != 0) {
    fprintf(stderr, "%s: cannot listen on %s: %s\n", argv[0], chardevPath, strerror(errno));
    return 1;
  }
  logLine(std::string("listening on ") + chardevPath + ", simulator " + simPath);

  qevsim::QemuBridge bridge;
  Fd qemu, sim;
  auto emit = [&](const qevsim::QemuBridge::Output& out) {
    for (const std::string& l : out.log) logLine(l);
    if (!out.toQemu.empty() && qemu.ok() && !writeAll(qemu.get(), out.toQemu)) {
      logLine(std::string("write to QEMU failed: ") + strerror(errno));
      qemu.reset();
    }
    for (const qev_sim_wire& w : out.toSimulator) {
      if (!sim.ok()) {
        sim.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (sim.ok() &&
            connect(sim.get(), reinterpret_cast<const sockaddr*>(&simAddr), sizeof simAddr) != 0) {
          logLine(std::string("cannot reach the simulator: ") + strerror(errno));
          sim.reset();
        }
      }
      size_t len = QEV_SIM_WIRE_SIZE(w.data_len);
      if (!sim.ok() || send(sim.get(), &w, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) {
        if (sim.ok()) logLine(std::string("send to the simulator failed: ") + strerror(errno));
        sim.reset();
        bridge.simulatorLost();  // left unanswered: QEMU reports its own time-out to the guest
      }
    }
  };

  while (!gStop) {
    pollfd p[3];
    nfds_t n = 0;
    p[n++] = {listener.get(), POLLIN, 0};
    int qi = -1, si = -1;
    if (qemu.ok()) {
      qi = static_cast<int>(n);
      p[n++] = {qemu.get(), POLLIN, 0};
    }
    if (sim.ok()) {
      si = static_cast<int>(n);
      p[n++] = {sim.get(), POLLIN, 0};
    }
    // A stop signal that lands between the loop's check and the poll interrupts nothing: wake at
    // least once a second to look at the flag again.
    int r = poll(p, n, 1000);
    if (r < 0) {
      if (errno == EINTR) continue;
      logLine(std::string("poll failed: ") + strerror(errno));
      return 1;
    }
    if (p[0].revents & POLLIN) {
      int c = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        // QEMU reconnects after a drop; the newest connection is the live one.
        if (qemu.ok()) logLine("replacing the previous QEMU connection");
        qemu.reset(c);
        bridge.reset();
        logLine("QEMU connected");
        qi = -1;  // its revents belonged to the old descriptor
      }
    }
    if (qi >= 0 && (p[qi].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buf[1024];
      ssize_t got = read(qemu.get(), buf, sizeof buf);
      if (got <= 0 && !(got < 0 && errno == EINTR)) {
        logLine("QEMU disconnected");
        qemu.reset();
      } else if (got > 0) {
        emit(bridge.fromQemu(buf, static_cast<size_t>(got)));
      }
    }
    if (si >= 0 && sim.ok() && (p[si].revents & (POLLIN | POLLHUP | POLLERR))) {
      unsigned char buf[sizeof(qev_sim_wire) + 1];
      ssize_t got = recv(sim.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) {
        logLine("the simulator closed its socket");
        sim.reset();
        bridge.simulatorLost();
      } else if (got > 0) {
        emit(bridge.fromSimulator(buf, static_cast<size_t>(got)));
      }
    }
  }
  logLine("stopping");
  unlink(chardevPath);
  return 0;
}
