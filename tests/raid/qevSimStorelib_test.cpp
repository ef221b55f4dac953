// The RAID library stand-in itself, as the event tests and the runner use it: registration and
// events raised on the library's own thread (in process and through the control socket),
// unregistration, and a fixture changed while the library is in use.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/storelib_fixture.h"

namespace {

// The control socket is opened by the first initialise command of the process.
const std::string& controlPath() {
  static const std::string path = [] {
    std::string p = "/tmp/qev-storelib-ctl-" + std::to_string(getpid()) + ".sock";
    setenv("QEV_SIM_STORELIB_CONTROL", p.c_str(), 1);
    return p;
  }();
  return path;
}
const bool kControlSet = !controlPath().empty();

std::atomic<int> calls{0};
std::atomic<uint32_t> lastCode{0};
std::atomic<uint32_t> lastSeq{0};
std::atomic<bool> otherThread{false};
std::thread::id testThread;

int callback(_SL_EVENT_DETAIL_T* e) {
  lastCode = e->evt.code;
  lastSeq = e->evt.seqNum;
  otherThread = std::this_thread::get_id() != testThread;
  ++calls;
  return e->evt.code == 0x99 ? 7 : 0;
}

std::string request(const std::string& line) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", controlPath().c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "no socket";
  }
  std::string out = line + "\n";
  EXPECT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  std::string reply;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  close(fd);
  return reply;
}

class SimStorelib : public qevtest::StoreLibTest {
 protected:
  int command(_SL_LIB_CMD_PARAM_T& cmd) { return qevtest::StoreLibStandIn::get().entry(&cmd); }
  uint32_t registerCallback(uint32_t ctrlId, uint32_t start = 0) {
    _SL_LIB_CMD_PARAM_T cmd{};
    cmd.cmdType = 0;
    cmd.cmd = 0;
    qevStoreLibCtrlList list{};
    cmd.pData = &list;
    cmd.dataSize = sizeof list;
    EXPECT_EQ(command(cmd), 0);
    _SL_REG_AEN_INPUT_T in{};
    in.count = 1;
    in.entry[0].ctrlId = ctrlId;
    in.entry[0].seqNum = start;
    in.callback = &callback;
    _SL_REG_AEN_OUTPUT_T out{};
    cmd = {};
    cmd.cmd = 1;
    cmd.ref.reg.input = &in;
    cmd.pData = &out;
    cmd.dataSize = sizeof out;
    EXPECT_EQ(command(cmd), 0);
    return out.registrationId;
  }
};

TEST_F(SimStorelib, EventsReachTheCallbackOnTheLibrarysThread) {
  ASSERT_TRUE(kControlSet);
  fixture(R"({"controllers": [{"id": 0}, {"id": 1}]})");
  testThread = std::this_thread::get_id();
  calls = 0;
  uint32_t id = registerCallback(1);
  _SL_EVENT_DETAIL_T e{};
  e.ctrlId = 1;
  e.evt.code = 0x99;
  EXPECT_EQ(qevtest::StoreLibStandIn::get().raise(&e, 1), 7);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(otherThread.load());
  e.ctrlId = 0;  // not registered for this controller
  EXPECT_EQ(qevtest::StoreLibStandIn::get().raise(&e, 1), -1);

  EXPECT_EQ(request("registered"), "ok 1");
  EXPECT_EQ(request("event ctrl=1 code=0x72 locale=0x2 argtype=1 args=0800 desc=PD inserted"),
            "ok 0");
  EXPECT_EQ(lastCode.load(), 0x72u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(request("event ctrl=1 code=0x10 nowait"), "ok 0");
  EXPECT_EQ(request("drain"), "ok");
  EXPECT_EQ(calls.load(), 22);
  EXPECT_EQ(request("frobnicate"), "error unknown command");

  _SL_LIB_CMD_PARAM_T cmd{};
  cmd.cmd = 2;
  cmd.ref.reg.id = id;
  EXPECT_EQ(command(cmd), 0);
  EXPECT_EQ(request("event ctrl=1 code=0x72"), "none");
  EXPECT_NE(command(cmd), 0) << "already unregistered";
}

// Events raised without a number get their controller's next one, which the event-log information
// answers; a replaying library delivers the logged events from a registration's start number to
// that registration alone, then every later event to both.
TEST_F(SimStorelib, EventsAreNumberedAndAReplayingLibraryReplaysFromTheStartNumber) {
  fixture(R"({"replayEvents": true, "controllers": [{"id": 0, "eventSequence": 40}, {"id": 1}]})");
  calls = 0;
  registerCallback(0);
  _SL_EVENT_DETAIL_T e{};
  std::vector<uint32_t> numbers;
  for (uint32_t given : {0u, 0u, 50u, 0u}) {
    e.evt.seqNum = given;
    EXPECT_EQ(qevtest::StoreLibStandIn::get().raise(&e, 1), 0);
    numbers.push_back(lastSeq.load());
  }
  EXPECT_EQ(numbers, std::vector<uint32_t>({41, 42, 50, 51}));
  _MR_EVT_LOG_INFO info{};
  _SL_LIB_CMD_PARAM_T cmd{};
  cmd.cmdType = 7;
  cmd.pData = &info;
  cmd.dataSize = sizeof info;
  ASSERT_EQ(command(cmd), 0);
  EXPECT_EQ(info.newestSeqNum, 51u);

  registerCallback(0, 42);
  qevtest::StoreLibStandIn::get().drain();
  EXPECT_EQ(calls.load(), 4 + 3) << "42, 50 and 51 replayed to the new registration";
  EXPECT_EQ(lastSeq.load(), 51u);
  e.evt.seqNum = 0;
  EXPECT_EQ(qevtest::StoreLibStandIn::get().raise(&e, 1), 0);
  EXPECT_EQ(calls.load(), 7 + 2);
  EXPECT_EQ(lastSeq.load(), 52u);
}

TEST_F(SimStorelib, FixtureChangesWhileInUse) {
  fixture(R"({"controllers": [{"id": 0, "drives": [{"deviceId": 1, "state": "Online"}]}]})");
  ASSERT_EQ(lib().qevStoreInit(), 1);
  lib().cacheBuild("All");
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[0].stateText, "Online");
  fixture(R"({"controllers": [{"id": 0, "drives": [{"deviceId": 1, "state": "Failed"}]}]})");
  lib().cacheBuild("PD_EVENT");
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[0].stateText, "Failed");
  // A file that does not parse leaves the last one in force.
  fixture(R"({"controllers": [)");
  lib().cacheBuild("PD_EVENT");
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[0].stateText, "Failed");
}

}  // namespace
