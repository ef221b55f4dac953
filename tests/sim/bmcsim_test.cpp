// qev-bmcsim through its own wire: text-command reassembly and tokens, the record file, scripted
// faults, the door bell, unknown commands, the control socket and its client mode, and a clean
// stop on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/include/qev_sim_wire.h"
#include "support/sim_process.h"

namespace {

using qevtest::SimProcess;

// A peer as the device stand-in is: one SOCK_SEQPACKET connection, one datagram per message.
class Peer {
 public:
  // A failed connect leaves fd_ at -1 instead of raising, so a test has to look at ok() or will
  // see its sends fail. A path longer than sun_path is cut by snprintf but stays terminated.
  explicit Peer(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Only the header and data_len bytes go out, as one datagram. data has to fit w.data, because
  // its size is not checked before the copy. The ASSERT ends just this method, so a caller carries
  // on after a failed send.
  void request(uint8_t netfn, uint8_t cmd, const std::vector<uint8_t>& data, int64_t msgid = 7) {
    qev_sim_wire w;
    memset(&w, 0, sizeof w);
    w.magic = QEV_SIM_WIRE_MAGIC;
    w.addr_type = 0x0C;
    w.channel = 0x0F;
    w.msgid = msgid;
    w.netfn = netfn;
    w.cmd = cmd;
    w.data_len = static_cast<uint16_t>(data.size());
    if (!data.empty()) memcpy(w.data, data.data(), data.size());
    ASSERT_EQ(send(fd_, &w, QEV_SIM_WIRE_SIZE(w.data_len), 0),
              static_cast<ssize_t>(QEV_SIM_WIRE_SIZE(w.data_len)));
  }
  // The response within timeoutMs, or false.
  bool response(qev_sim_wire& w, int timeoutMs = 3000) {
    pollfd p = {fd_, POLLIN, 0};
    // poll also reports a closed connection as readable; recv then returns 0 and the size test
    // below turns that into false.
    if (poll(&p, 1, timeoutMs) != 1) return false;
    memset(&w, 0, sizeof w);
    ssize_t n = recv(fd_, &w, sizeof w, 0);
    // The length and magic tests come first, so data_len is compared only once a whole header has
    // arrived. The datagram must then be exactly as long as data_len says.
    return n >= static_cast<ssize_t>(QEV_SIM_WIRE_SIZE(0)) && w.magic == QEV_SIM_WIRE_MAGIC &&
           n == static_cast<ssize_t>(QEV_SIM_WIRE_SIZE(w.data_len));
  }
  // An empty vector means that no valid response came in time. The msgid is not compared, so a
  // late answer to an earlier request would be taken for this one; keep one request outstanding at
  // a time.
  std::vector<uint8_t> exchange(uint8_t netfn, uint8_t cmd, const std::vector<uint8_t>& data) {
    request(netfn, cmd, data);
    qev_sim_wire w;
    if (!response(w)) return {};
    return std::vector<uint8_t>(w.data, w.data + w.data_len);
  }

  // Sends a text command as the transport cuts it; the responses (completion code first).
  std::vector<std::vector<uint8_t>> textCommand(const std::string& name, const std::string& text) {
    // The terminating NUL is part of the stream and of the announced length, so "{}" travels as 3
    // bytes.
    std::string stream = text + std::string(1, '\0');
    std::vector<std::vector<uint8_t>> answers;
    uint8_t token[2] = {0, 0};
    size_t off = 0;
    // Every fragment is 60 bytes, padded with zeros. The first has 27 bytes of header and carries
    // 33 of text, the later ones 3 and 57. A text of 140 characters makes 141 bytes and is cut
    // into 33, 57 and 51.
    for (bool first = true; off < stream.size(); first = false) {
      std::vector<uint8_t> f(60, 0);
      f[0] = token[0];
      f[1] = token[1];
      size_t at = 3;
      if (first) {
        // The name field runs from byte 3 to byte 22, padded with zeros. A longer name would run
        // into the length at byte 23.
        f[2] = 20;
        memcpy(&f[3], name.data(), name.size());
        uint32_t len = static_cast<uint32_t>(stream.size());
        memcpy(&f[23], &len, 4);
        at = 27;
      }
      size_t n = std::min(60 - at, stream.size() - off);
      memcpy(&f[at], stream.data() + off, n);
      off += n;
      // An answer holds the completion code, the transfer status, two token bytes and the exit
      // status, in that order.
      auto a = exchange(0x3A, 0x80, f);
      answers.push_back(a);
      // The answer is stored before this test, so the one that ended the transfer is the last the
      // caller sees. Status 2 does not stop the loop; 3 and above do, as does a bare completion
      // code.
      if (a.size() != 5 || a[0] != 0 || a[1] > 2) break;
      // The next fragment must bring back the token from this answer; the first one starts with
      // zeros.
      token[0] = a[2];
      token[1] = a[3];
    }
    return answers;
  }

 private:
  // Owned by this object and closed in the destructor, so a Peer must not be copied: both copies
  // would close the same number. -1 means not connected.
  int fd_ = -1;
};

TEST(BmcSim, TextCommandIsReassembledRecordedAndFlushed) {
  SimProcess sim;
  ASSERT_TRUE(sim.ready());
  Peer p(sim.socketPath());
  ASSERT_TRUE(p.ok());
  std::string doc = "{\"Name\":\"caf\xc3\xa9 \\\"x\\\"\",\"List\":[1,2,3]}\n\ttail";
  doc += std::string(300, 'z');
  auto answers = p.textCommand("WriteInventory", doc);
  ASSERT_EQ(answers.size(), 7u);  // 1 + ceil((363 - 33) / 57)
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].size(), 5u);
    EXPECT_EQ(answers[i][0], 0) << "completion code";
    // Status 1 asks for more fragments; 0 comes once, on the fragment that completes the text.
    EXPECT_EQ(answers[i][1], i + 1 < answers.size() ? 1 : 0) << "transfer status";
    EXPECT_EQ(answers[i][4], 0) << "exit status";
  }
  // The token must change from one answer to the next, otherwise a repeated fragment could not be
  // told from the expected one.
  EXPECT_NE(answers[0][2] | (answers[0][3] << 8), answers[1][2] | (answers[1][3] << 8));
  p.textCommand("MPEventGen", "{}");

  // Read while the simulator runs: every line is flushed at once.
  auto recs = sim.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["name"].asString(), "WriteInventory");
  EXPECT_EQ(recs[0]["text"].asString(), doc);
  EXPECT_EQ(recs[0]["seq"].asInt(), 1);
  EXPECT_EQ(recs[0]["fragments"].asInt(), 7);
  EXPECT_TRUE(recs[0]["time"].isString());
  EXPECT_EQ(recs[1]["name"].asString(), "MPEventGen");
  EXPECT_EQ(recs[1]["text"].asString(), "{}");
  EXPECT_EQ(recs[1]["seq"].asInt(), 2);
}

TEST(BmcSim, ResponseCarriesTheRequestBack) {
  SimProcess sim;
  ASSERT_TRUE(sim.ready());
  Peer p(sim.socketPath());
  // The id needs more than 32 bits, so a cut to a narrower type on the way would show.
  p.request(0x06, 0x01, {}, 0x1122334455LL);
  qev_sim_wire w;
  ASSERT_TRUE(p.response(w));
  EXPECT_EQ(w.recv_type, 1);
  EXPECT_EQ(w.addr_type, 0x0C);
  EXPECT_EQ(w.channel, 0x0F);
  EXPECT_EQ(w.msgid, 0x1122334455LL);
  // A response carries the request's netfn plus one: 0x06 comes back as 0x07.
  EXPECT_EQ(w.netfn, 0x07);
  EXPECT_EQ(w.cmd, 0x01);
  ASSERT_EQ(w.data_len, 16);
  EXPECT_EQ(w.data[0], 0);
  EXPECT_EQ(w.data[1], 0x20);
  EXPECT_EQ(w.data[5], 0x02);  // IPMI 2.0

  // An unknown command under a known netfn, then a known command number under another netfn: both
  // get the completion code alone.
  EXPECT_EQ(p.exchange(0x3A, 0x99, {}), std::vector<uint8_t>({0xC1}));
  EXPECT_EQ(p.exchange(0x30, 0x80, {}), std::vector<uint8_t>({0xC1}));
}

TEST(BmcSim, ProtocolErrorsAndLengthLimit) {
  SimProcess sim({"--max-length", "100"});
  ASSERT_TRUE(sim.ready());
  Peer p(sim.socketPath());
  // A later fragment without a transfer, or with a wrong token: transfer status 3.
  std::vector<uint8_t> later(60, 0);
  EXPECT_EQ(p.exchange(0x3A, 0x80, later).at(1), 3);
  std::vector<uint8_t> first(60, 0);
  first[2] = 20;
  memcpy(&first[3], "MPEventGen", 10);
  // The low byte of the length. 90 is more than the 33 bytes a first fragment carries, so the
  // transfer stays open with status 1.
  first[23] = 90;
  auto a = p.exchange(0x3A, 0x80, first);
  ASSERT_EQ(a.at(1), 1);
  // Flipping every bit of the low byte gives a wrong token whatever value the simulator chose.
  later[0] = static_cast<uint8_t>(a[2] ^ 0xFF);
  later[1] = a[3];
  EXPECT_EQ(p.exchange(0x3A, 0x80, later).at(1), 3);
  // A fragment that is not 60 bytes: 3.
  EXPECT_EQ(p.exchange(0x3A, 0x80, std::vector<uint8_t>(59, 0)).at(1), 3);
  // Longer than --max-length: 8 at once.
  first[23] = 101;
  EXPECT_EQ(p.exchange(0x3A, 0x80, first).at(1), 8);
  EXPECT_TRUE(sim.records().empty());
  // A malformed datagram is ignored; the simulator goes on.
  ASSERT_EQ(send(p.fd(), "x", 1, MSG_NOSIGNAL), 1);
  qev_sim_wire w;
  EXPECT_FALSE(p.response(w, 200));
  EXPECT_EQ(p.exchange(0x3A, 0x81, {}).at(0), 0);
  EXPECT_EQ(sim.control("ping"), "ok");
}

TEST(BmcSim, ScriptedFaultsPerFragmentAndAlways) {
  SimProcess sim;
  ASSERT_TRUE(sim.ready());
  Peer p(sim.socketPath());
  const std::string t(140, 'q');  // 3 fragments

  // Each "next" line is queued and used up by one request, so "next ok" lets the first fragment
  // through and the fault meets the second.
  EXPECT_EQ(sim.control("next ok"), "ok");
  EXPECT_EQ(sim.control("next status 4 9"), "ok");
  auto a = p.textCommand("WriteInventory", t);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1][1], 4);
  EXPECT_EQ(a[1][4], 9);
  EXPECT_TRUE(sim.records().empty());

  // Status 2 on the last fragment: taken and recorded.
  sim.control("next ok");
  sim.control("next ok");
  sim.control("next status 2");
  a = p.textCommand("WriteInventory", t);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[2][1], 2);
  EXPECT_EQ(sim.records().size(), 1u);

  // A completion code alone, for every request until "normal".
  EXPECT_EQ(sim.control("always cc 0xC3"), "ok");
  EXPECT_EQ(p.exchange(0x3A, 0x81, {}), std::vector<uint8_t>({0xC3}));
  // A one-byte answer ends textCommand after its first fragment, so at(0) is the only entry.
  EXPECT_EQ(p.textCommand("MPEventGen", "{}").at(0), std::vector<uint8_t>({0xC3}));
  EXPECT_EQ(sim.control("normal"), "ok");
  EXPECT_EQ(p.textCommand("MPEventGen", "{}").at(0).at(1), 0);

  // Silence, then a delay.
  sim.control("next silent");
  // Sent without exchange(), which would wait its full three seconds for the missing answer.
  p.request(0x3A, 0x80, std::vector<uint8_t>(60, 0));
  qev_sim_wire w;
  EXPECT_FALSE(p.response(w, 300));
  sim.control("always delay 400");
  p.request(0x3A, 0x81, {});
  // The first wait ends well before the 400 ms delay, the second well after it, so the answer is
  // shown to be late and not lost.
  EXPECT_FALSE(p.response(w, 100));
  EXPECT_TRUE(p.response(w, 2000));
  sim.control("normal");
  // The two are the transfer that ended with status 2 and the "{}" sent after "normal"; the
  // refused ones left nothing.
  EXPECT_EQ(sim.records().size(), 2u);
}

TEST(BmcSim, DoorBellArmsForCountedPolls) {
  SimProcess sim({"--idle-text", "Idle"});
  ASSERT_TRUE(sim.ready());
  Peer p(sim.socketPath());
  auto text = [&] {
    auto a = p.exchange(0x3A, 0x81, {});
    return a.empty() || a[0] != 0 ? std::string("?") : std::string(a.begin() + 1, a.end());
  };
  EXPECT_EQ(text(), "Idle");
  EXPECT_EQ(sim.control("doorbell"), "ok");
  EXPECT_EQ(text(), "WriteInventory");
  EXPECT_EQ(text(), "Idle");
  sim.control("doorbell 2");
  EXPECT_EQ(text(), "WriteInventory");
  EXPECT_EQ(text(), "WriteInventory");
  EXPECT_EQ(text(), "Idle");
  sim.control("doorbell 5");
  sim.control("doorbell off");
  EXPECT_EQ(text(), "Idle");
  // Each text() call above is one poll and one request, seven in all; control lines are not
  // counted.
  EXPECT_EQ(sim.control("stats"), "ok records=0 fragments=0 requests=7 polls=7");
}

TEST(BmcSim, ControlLinesAndClientMode) {
  SimProcess sim;
  ASSERT_TRUE(sim.ready());
  for (const char* bad : {"", "fly", "next", "next status", "next status 256", "next cc x",
                          "always delay -1", "doorbell -1", "doorbell 1 2", "next silent 1"}) {
    // rfind with position 0 matches only at the start, so the reply must begin with "error: ". 256
    // is refused as one more than a byte holds.
    EXPECT_EQ(sim.control(bad).rfind("error: ", 0), 0u) << bad;
  }
  auto run = [](const std::string& args) {
    std::string cmd = std::string(QEV_BMCSIM) + " " + args + " >/dev/null 2>&1";
    int st = system(cmd.c_str());
    // The exit code tells the cases apart: 1 when the simulator refuses the line, 2 when it cannot
    // be reached or the arguments are wrong. -1 stands for a shell that did not exit normally.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(run("--control " + sim.controlPath() + " doorbell"), 0);
  EXPECT_EQ(run("--control " + sim.controlPath() + " next status 5"), 0);
  EXPECT_EQ(run("--control " + sim.controlPath() + " bogus"), 1);
  EXPECT_EQ(run("--control " + sim.dir() + "/nothing ping"), 2);
  EXPECT_EQ(run("--help"), 0);
  EXPECT_EQ(run(""), 2);
  EXPECT_EQ(run("--socket " + sim.dir() + "/x.sock"), 2);  // no record file
  EXPECT_EQ(run("--frobnicate"), 2);
  Peer p(sim.socketPath());
  auto a = p.exchange(0x3A, 0x81, {});
  // The bell armed by the separate client process above is seen here, and the transfer status
  // queued after it leaves the poll's text as it was.
  EXPECT_EQ(std::string(a.begin() + 1, a.end()), "WriteInventory");
}

TEST(BmcSim, StopsCleanlyOnSigterm) {
  SimProcess sim;
  ASSERT_TRUE(sim.ready());
  {
    // The peer stays connected across the stop, so the simulator has to end with a client
    // attached.
    Peer p(sim.socketPath());
    p.textCommand("MPEventGen", "{\"ID\":1}");
    // A delayed answer still pending at the stop does not hold it up.
    sim.control("always delay 60000");
    p.request(0x3A, 0x81, {});
    EXPECT_EQ(sim.stop(), 0);
    qev_sim_wire w;
    EXPECT_FALSE(p.response(w, 100));
  }
  struct stat st;
  EXPECT_NE(stat(sim.socketPath().c_str(), &st), 0) << "socket removed";
  EXPECT_NE(stat(sim.controlPath().c_str(), &st), 0) << "control socket removed";
  // Read after the process has ended, so the record file must outlive it although both sockets are
  // gone.
  auto recs = sim.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["text"].asString(), "{\"ID\":1}");
}

}  // namespace
