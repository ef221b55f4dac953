// The RAID library stand-in's control socket: the line protocol that qev-storelib-ctl speaks
// (sim/hosts/README.md), one thread per connection, for the runner and end-to-end tests out of
// process.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/storelib/qev_sim_storelib.h"
#include "sim/storelib/qev_sim_storelib_internal.h"

namespace qev_sim_storelib {
namespace {

// Takes two digits at a time, so "0a1f" gives 0x0a, 0x1f and an odd last digit is dropped: "0a1"
// gives just 0x0a.
std::vector<uint8_t> hexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

// "event ctrl=0 code=0x72 locale=0x2 class=0 argtype=1 args=<hex> status=0 seq=1 [nowait]
//  [desc=<text to the end of the line>]"
std::string eventCommand(const std::string& line) {
  // Keys left out of the line stay zero; a seq of 0 makes raiseEvent give the event its
  // controller's newest number plus one.
  _SL_EVENT_DETAIL_T e;
  memset(&e, 0, sizeof e);
  bool wait = true;
  std::string rest = line;
  // The description is cut off before the line is split into words, since it may itself contain
  // spaces and '='.
  size_t d = rest.find(" desc=");
  if (d != std::string::npos) {
    std::string desc = rest.substr(d + 6);
    putText(e.evt.description, sizeof e.evt.description - 1, desc);
    rest.resize(d);
  }
  std::istringstream words(rest);
  std::string w;
  words >> w;  // "event"
  while (words >> w) {
    if (w == "nowait") {
      wait = false;
      continue;
    }
    size_t eq = w.find('=');
    if (eq == std::string::npos) return "error bad word " + w;
    std::string k = w.substr(0, eq), v = w.substr(eq + 1);
    // Base 0 accepts both forms, so code=0x72 and code=114 are the same; a leading zero means
    // octal.
    uint64_t n = strtoull(v.c_str(), nullptr, 0);
    if (k == "ctrl")
      e.ctrlId = static_cast<uint32_t>(n);
    else if (k == "code")
      e.evt.code = static_cast<uint32_t>(n);
    else if (k == "locale")
      e.evt.locale = static_cast<uint16_t>(n);
    else if (k == "class")
      e.evt.eventClass = static_cast<int8_t>(strtol(v.c_str(), nullptr, 0));
    else if (k == "argtype")
      e.evt.argType = static_cast<uint8_t>(n);
    else if (k == "status")
      e.status = static_cast<uint16_t>(n);
    else if (k == "seq")
      e.evt.seqNum = static_cast<uint32_t>(n);
    else if (k == "args") {
      std::vector<uint8_t> b = hexBytes(v);
      // Bytes beyond the size of args are cut off; a shorter list leaves the rest zero.
      memcpy(e.evt.args, b.data(), b.size() < sizeof e.evt.args ? b.size() : sizeof e.evt.args);
    } else {
      return "error unknown key " + k;
    }
  }
  int result = raiseEvent(e, wait);
  // raiseEvent answers -1 at once when nothing is registered. With nowait that shows as "ok -1",
  // and a queued event as "ok 0".
  if (result == -1 && wait) return "none";
  return "ok " + std::to_string(result);
}

std::string controlCommand(const std::string& line) {
  State& s = state();
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "ping") return "ok";
  if (verb == "event") return eventCommand(line);
  if (verb == "drain") {
    drain();
    return "ok";
  }
  if (verb == "reload") {
    // The lock is taken per verb, not for the whole function: raiseEvent and drain lock the same
    // mutex themselves and would deadlock if it were already held.
    std::lock_guard<std::mutex> g(s.m);
    refresh(s, true);
    return "ok";
  }
  if (verb == "registered") {
    std::lock_guard<std::mutex> g(s.m);
    return "ok " + std::to_string(s.registrations.size());
  }
  if (verb == "count") {
    // Numbers missing from the line keep 255, which matches any: "count 3" counts type 3 with
    // every code.
    unsigned t = 255, c = 255;
    words >> t >> c;
    return "ok " + std::to_string(qevSimStorelibCommandCount(t, c));
  }
  return "error unknown command";
}

// A read may end mid-line or hold several lines, so buf keeps the unfinished tail: "ping\ndra"
// answers the ping and leaves "dra" for the next read.
void serve(int fd) {
  std::string buf;
  char chunk[512];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string reply = controlCommand(buf.substr(0, nl)) + "\n";
      buf.erase(0, nl + 1);
      if (write(fd, reply.data(), reply.size()) < 0) break;
    }
  }
  close(fd);
}

void controlLoop(int listener) {
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A thread per connection lets others be served while one blocks in "drain" or a waiting
    // "event".
    std::thread(serve, fd).detach();
  }
}

}  // namespace

void startControlThread(State& s) {
  if (s.controlThread) return;
  const char* path = getenv("QEV_SIM_STORELIB_CONTROL");
  if (path == nullptr || *path == '\0') return;
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path is refused too, as the copy below needs room for the terminating
  // null.
  if (strlen(path) >= sizeof addr.sun_path) return;
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A socket file left by an earlier process would make bind fail with EADDRINUSE.
  unlink(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return;
  }
  // Set only once the socket listens, so after a failure a later call tries again.
  s.controlThread = true;
  std::thread(controlLoop, fd).detach();
}

}  // namespace qev_sim_storelib
