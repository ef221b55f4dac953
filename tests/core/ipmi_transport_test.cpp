// The IPMI transport against the in-process controller: the exact request bytes, the text-command
// fragments and their cut, the token carried back, every failure path, the door bell and the
// queries nothing calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ipmi/IPMIUtils.h"
#include "foundation/qevSyslog.h"
#include "support/fake_ipmi.h"
#include "support/fakes.h"
#include "support/test_log.h"

namespace {

using qevtest::FakeIPMIController;
using Step = FakeIPMIController::Step;

class IpmiTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Default settings (no configuration file): errors go to syslog, which the test captures.
    log_.configureDefaults(false);
    log_.capture();
  }

  // Callers give the text without the prefix that the transport's log lines carry.
  bool logged(const std::string& text) { return log_.logged("IPMI: " + text); }
  size_t logLines() { return log_.size(); }
  long long elapsedMillis() {
    timespec now = clock_.realtime();
    // The nanosecond difference may be negative and the signed sum evens it out: 1 s and
    // -500000000 ns give 500 ms.
    return (now.tv_sec - start_.tv_sec) * 1000LL + (now.tv_nsec - start_.tv_nsec) / 1000000;
  }

  // One send as the senders make it: a caller's instance, and the service on it.
  int send(const std::string& name, const std::string& text) {
    ipmi::IPMIUtils caller;
    return caller.RMC_CLI_Cmd_Execution(name, text);
  }

  // Members are built in this order and destroyed in reverse. The scoped objects take pointers to
  // the fakes, so they must stay below them and go first, and start_ needs a finished clock_.
  qevtest::TestLog log_{"qev-ipmi"};
  qevtest::FakeClock clock_;
  qevtest::FakeCommandRunner shell_;
  FakeIPMIController bmc_;
  qevtest::ScopedClock scopedClock_{&clock_};
  qevtest::ScopedCommands scopedShell_{&shell_};
  qevtest::ScopedIPMIDevice scopedDevice_{&bmc_};
  timespec start_ = clock_.realtime();
};

// Each letter follows from its position, so bytes that are lost, doubled or moved between
// fragments change the reassembled text.
std::string text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

uint32_t le32(const std::vector<uint8_t>& f, size_t at) {
  // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
  // otherwise reach the sign bit of an int.
  return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (uint32_t(f[at + 3]) << 24);
}

// Every request goes to the system interface: address type 0x0C, channel 0x0F, LUN 0, 8 bytes.
void expectSystemInterfaceAddress(const FakeIPMIController::Request& r) {
  // A failed ASSERT leaves just this helper, not the test that called it. It still keeps the
  // copies below inside the buffer.
  ASSERT_EQ(r.addr.size(), 8u);
  int32_t type;
  int16_t channel;
  memcpy(&type, r.addr.data(), 4);
  memcpy(&channel, r.addr.data() + 4, 2);
  EXPECT_EQ(type, 0x0C);
  EXPECT_EQ(channel, 0x0F);
  EXPECT_EQ(r.addr[6], 0);
}

TEST_F(IpmiTransportTest, FragmentsCutTheStreamAndCarryTheTokenBack) {
  struct Case {
    size_t textLength;
    size_t fragments;
  };
  // The lengths sit on both sides of each cut: 33, 90 and 147 bytes of stream fit in one, two and
  // three fragments, and the NUL takes one of them. So 89 characters need two fragments and 90
  // need three.
  const Case cases[] = {{0, 1},  {32, 1},  {33, 2},  {40, 2},  {89, 2},
                        {90, 3}, {100, 3}, {146, 3}, {147, 4}, {1000, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textLength);
    // A controller for each case keeps the request, token and open counts starting from zero.
    FakeIPMIController bmc;
    qevtest::ScopedIPMIDevice dev(&bmc);
    timespec before = clock_.realtime();
    std::string t = text(c.textLength);
    EXPECT_EQ(send("WriteInventory", t), 0);

    auto reqs = bmc.requests();
    auto tokens = bmc.tokens();
    ASSERT_EQ(reqs.size(), c.fragments);
    std::string stream;
    for (size_t i = 0; i < reqs.size(); ++i) {
      const auto& r = reqs[i];
      EXPECT_EQ(r.netfn, 0x3A);
      EXPECT_EQ(r.cmd, 0x80);
      expectSystemInterfaceAddress(r);
      ASSERT_EQ(r.data.size(), 60u);
      const auto& f = r.data;
      size_t at = i == 0 ? 27 : 3;
      if (i == 0) {
        EXPECT_EQ(f[0], 0);
        EXPECT_EQ(f[1], 0);
        EXPECT_EQ(f[2], 20);
        // The whole field of 20 bytes is compared, so the padding after the name must be zero as
        // well.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[3]), 20),
                  std::string("WriteInventory\0\0\0\0\0\0", 20));
        EXPECT_EQ(le32(f, 23), c.textLength + 1);
      } else {
        // A later fragment returns the token that the controller gave in its answer to the
        // fragment before, low byte first.
        EXPECT_EQ(f[0], tokens[i - 1] & 0xFF);
        EXPECT_EQ(f[1], tokens[i - 1] >> 8);
        EXPECT_EQ(f[2], 0);
      }
      size_t room = 60 - at;
      // The last fragment holds what is left: with 40 characters the stream has 41 bytes, 33 go
      // first and 8 remain of the 57 that would fit. The bytes after them must be zero.
      size_t n = std::min(room, c.textLength + 1 - stream.size());
      stream.append(reinterpret_cast<const char*>(&f[at]), n);
      for (size_t k = at + n; k < 60; ++k) EXPECT_EQ(f[k], 0) << "byte " << k << " of " << i;
    }
    EXPECT_EQ(stream, t + std::string(1, '\0'));
    ASSERT_EQ(bmc.commands().size(), 1u);
    EXPECT_EQ(bmc.commands()[0].name, "WriteInventory");
    EXPECT_EQ(bmc.commands()[0].text, t);
    // The caller's instance and the service's own: both opened, both closed.
    EXPECT_EQ(bmc.opens(), 2);
    EXPECT_EQ(bmc.openDescriptors(), 0);
    timespec after = clock_.realtime();
    // A successful send pauses for half a second on the test clock; failed ones do not.
    EXPECT_EQ((after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000,
              500);
  }
}

TEST_F(IpmiTransportTest, FortyCharacterTextInTwoFragmentsByteForByte) {
  std::string t = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(send("MPEventGen", t), 0);
  auto f = bmc_.fragments();
  ASSERT_EQ(f.size(), 2u);
  std::vector<uint8_t> first(60, 0), second(60, 0);
  first[2] = 20;
  memcpy(&first[3], "MPEventGen", 10);
  // The stream length: 40 characters and the NUL.
  first[23] = 41;
  memcpy(&first[27], t.data(), 33);
  // The controller picks the token, so the expected bytes are taken from its record.
  uint16_t token = bmc_.tokens()[0];
  second[0] = token & 0xFF;
  second[1] = token >> 8;
  memcpy(&second[3], t.data() + 33, 7);  // 7 characters, then the NUL at byte 10
  EXPECT_EQ(f[0], first);
  EXPECT_EQ(f[1], second);
}

TEST_F(IpmiTransportTest, FailedExchangesEndTheTransferAndTheVerdictIsOne) {
  const std::string err = "Error occurred while executing RMC_CLI_Exec";
  struct Case {
    const char* what;
    // 200 characters need four fragments, so a failure at the first or second leaves some unsent.
    // A non-zero completion code ends the transfer even when the status bytes after it would read
    // as success. An answer must bring four bytes after the completion code, and the short one
    // brings two.
    std::vector<Step> script;  // steps for fragments 1, 2, ...
    size_t fragmentsSent;
    std::string line;
  };
  const Case cases[] = {
      // clang-format off
      {"send fails",                        {Step::sendFails()},                                 1, err},
      {"silent controller",                 {Step::ok(), Step::silent()},                        2, "No response from the RMC within 5000 ms"},
      {"wait fails",                        {Step::ok(), Step::waitFails()},                     2, err},
      {"receive fails",                     {Step::receiveFails()},                              1, "Error occurred while executing"},
      {"completion code alone",             {Step::ok(), Step::completionCode(0xC3)},            2, err},
      {"completion code with status bytes", {Step::rawResponse({0xC0, 0, 0, 0, 0})},             1, err},
      {"short response",                    {Step::ok(), Step::rawResponse({0x00, 0x00, 0x12})}, 2, err},
      {"no completion code",                {Step::rawResponse({})},                             1, err},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeIPMIController bmc;
    qevtest::ScopedIPMIDevice dev(&bmc);
    bmc.script(c.script);
    timespec before = clock_.realtime();
    EXPECT_EQ(send("WriteInventory", text(200)), 1);
    EXPECT_EQ(bmc.fragments().size(), c.fragmentsSent);
    EXPECT_TRUE(bmc.commands().empty());
    EXPECT_TRUE(logged(c.line));
    // The general line is written in each case, also after a more specific one.
    EXPECT_TRUE(logged(err));
    EXPECT_EQ(bmc.openDescriptors(), 0);
    timespec after = clock_.realtime();
    EXPECT_EQ(after.tv_sec, before.tv_sec) << "no pause after a failed transfer";
    // Not even the silent controller moves the test clock, so any difference here would come from
    // a pause in the transport.
    EXPECT_EQ(after.tv_nsec, before.tv_nsec);
  }
}

TEST_F(IpmiTransportTest, TransferStatusAboveTwoStopsTheTransferWithItsLine) {
  struct Case {
    uint8_t status;
    std::string line;
  };
  // Four fragments, so a refusal of the second leaves two that must not go out. The payload size
  // in the line for status 8 is this text's 200 characters, without the NUL.
  const std::string big = text(200);
  const Case cases[] = {
      // clang-format off
      {3, "Transfer Status is 0x3[Error in index] and Cmd Exit Status is 0x9"},
      {4, "Transfer Status is 0x4[Cli entries full] and Cmd Exit Status is 0x9"},
      {5, "Transfer Status is 0x5[Provided command not supported] and Cmd Exit Status is 0x9"},
      {6, "Transfer Status is 0x6[Memory could not be allocated] and Cmd Exit Status is 0x9"},
      {8, "Transfer Status is 0x8[Request command length exceeded] and Cmd Exit Status is 0x9. Payload size:200"},
      {7, "RMC Cli Command Execution failed"},
      {9, "RMC Cli Command Execution failed"},
      {0xff, "RMC Cli Command Execution failed"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.status));
    FakeIPMIController bmc;
    qevtest::ScopedIPMIDevice dev(&bmc);
    // A middle fragment (the second of four) is refused: nothing more is sent.
    bmc.script({Step::ok(), Step::transferStatus(c.status, 9)});
    EXPECT_EQ(send("WriteInventory", big), 1);
    EXPECT_EQ(bmc.fragments().size(), 2u);
    EXPECT_TRUE(logged(c.line));
    // The exchange itself worked and the controller refused the content, so the line for failed
    // exchanges must not appear.
    EXPECT_FALSE(logged("Error occurred while executing RMC_CLI_Exec"));
  }
}

TEST_F(IpmiTransportTest, StatusesOneAndTwoOnTheLastFragmentCountAsTaken) {
  // Statuses up to 2 let a transfer go on, and on the last of the two fragments they must not turn
  // the verdict into a failure.
  for (uint8_t s : {1, 2}) {
    FakeIPMIController bmc;
    qevtest::ScopedIPMIDevice dev(&bmc);
    bmc.script({Step::ok(), Step::transferStatus(s)});
    EXPECT_EQ(send("MPEventGen", text(40)), 0);
    EXPECT_EQ(bmc.commands().size(), 1u);
  }
}

// RMC_CLI_Exec returns 1 when the transfer ran to its end and 0 when it broke off, the reverse of
// RMC_CLI_Cmd_Execution, where 0 is success. The two outputs are written just in the broken case,
// so a caller must not read them after a 1.
TEST_F(IpmiTransportTest, ExecWritesTheStatusesOnlyWhenTheTransferDidNotRunToItsEnd) {
  ipmi::IPMIUtils u;
  // A value that no answer here contains, so an untouched output can be told from a written one.
  uint8_t ts = 0x77, es = 0x77;
  EXPECT_EQ(u.RMC_CLI_Exec("WriteInventory", text(100), &ts, &es), 1);
  EXPECT_EQ(ts, 0x77);
  EXPECT_EQ(es, 0x77);

  // Fragment 2 fails: the statuses of the last full response (fragment 1) are reported.
  bmc_.script({Step::rawResponse({0, 2, 0x11, 0x22, 0x05}), Step::completionCode(0xFF)});
  // The scripted answer reads as completion code 0, status 2, token bytes 0x11 and 0x22, exit
  // status 5. The failed second exchange does not overwrite these, and its request already carried
  // that token.
  EXPECT_EQ(u.RMC_CLI_Exec("WriteInventory", text(100), &ts, &es), 0);
  EXPECT_EQ(ts, 2);
  EXPECT_EQ(es, 5);
  EXPECT_EQ(bmc_.fragments().back()[0], 0x11);
  EXPECT_EQ(bmc_.fragments().back()[1], 0x22);

  // The first fragment fails: both statuses 0.
  bmc_.script({Step::sendFails()});
  EXPECT_EQ(u.RMC_CLI_Exec("WriteInventory", "x", &ts, &es), 0);
  // Both outputs held 2 and 5 from the call before, so the zeros are really written.
  EXPECT_EQ(ts, 0);
  EXPECT_EQ(es, 0);
}

// A controller that asks the transport to stop while it answers a chosen text fragment.
class StoppingController : public FakeIPMIController {
 public:
  explicit StoppingController(int stopAt) : stopAt_(stopAt) {}
  int send(int fd, ipmi_req& req) override {
    int rc = FakeIPMIController::send(fd, req);
    // The stop comes after the base class has taken the fragment, as if it arrived during the
    // exchange. Polls use another command and are not counted. The counter runs on over later
    // commands, so it meets stopAt just once and the next command is not stopped.
    if (req.msg.cmd == 0x80 && ++texts_ == stopAt_) ipmi::IPMIUtils::stopTransfers();
    return rc;
  }

 private:
  int stopAt_, texts_ = 0;
};

TEST_F(IpmiTransportTest, StopEndsATextCommandAfterItsCurrentFragment) {
  for (int stopAt : {1, 3, 18}) {
    SCOPED_TRACE(stopAt);
    StoppingController bmc(stopAt);
    qevtest::ScopedIPMIDevice dev(&bmc);
    const std::string t = text(1000);  // 18 fragments
    int verdict = send("WriteInventory", t);
    // The stop is looked at between fragments. At 1 and 3 there is more to send, so the transfer
    // ends there; at 18 nothing is left and the command stands as complete.
    if (stopAt < 18) {
      EXPECT_EQ(verdict, 1) << "a command cut short by a stop counts as failed";
      EXPECT_EQ(bmc.fragments().size(), size_t(stopAt));
      EXPECT_TRUE(bmc.commands().empty());
      EXPECT_TRUE(logged("Text command WriteInventory ended by a stop after " +
                         std::to_string(stopAt) + " of 18 fragments"));
    } else {
      EXPECT_EQ(verdict, 0) << "the last fragment was answered: the command is complete";
      EXPECT_EQ(bmc.commands().size(), 1u);
    }
    // The stop ends what was in progress only: the next command (event 435) goes out whole.
    EXPECT_EQ(send("MPEventGen", t), 0);
    ASSERT_FALSE(bmc.commands().empty());
    EXPECT_EQ(bmc.commands().back().name, "MPEventGen");
  }
}

TEST_F(IpmiTransportTest, InvalidArgumentsSendNothing) {
  ipmi::IPMIUtils u;
  uint8_t ts = 0, es = 0;
  // A null output pointer also gives 1, with nothing sent, so this return value alone does not
  // prove that a command went out.
  EXPECT_EQ(u.RMC_CLI_Exec("WriteInventory", "{}", nullptr, &es), 1);
  EXPECT_TRUE(logged("Provided command / arguments is not valid"));
  // A name of 20 characters does not fit the name field: refused, never cut or overrun.
  EXPECT_EQ(u.RMC_CLI_Exec("ABCDEFGHIJKLMNOPQRST", "{}", &ts, &es), 0);
  EXPECT_EQ(u.RMC_CLI_Cmd_Execution("ABCDEFGHIJKLMNOPQRST", "{}"), 1);
  EXPECT_TRUE(bmc_.requests().empty());
  // 19 characters fit.
  EXPECT_EQ(u.RMC_CLI_Cmd_Execution("ABCDEFGHIJKLMNOPQRS", "{}"), 0);
  EXPECT_EQ(bmc_.commands().at(0).name, "ABCDEFGHIJKLMNOPQRS");
}

TEST_F(IpmiTransportTest, MissingDeviceLoadsTheDriverTwiceThenGivesUp) {
  // One round of driver loading, compared in this order. The node's major number is looked up in
  // /proc/devices because it is assigned when the driver loads.
  const std::vector<std::string> round = {
      "modprobe ipmi_msghandler > /dev/null 2>&1",
      "modprobe ipmi_si > /dev/null 2>&1",
      "modprobe ipmi_devintf > /dev/null 2>&1",
      "modprobe ipmi_watchdog > /dev/null 2>&1",
      "modprobe ipmi_ssif > /dev/null 2>&1",
      "mknod -m 0600 /dev/ipmi0 c `cat /proc/devices | grep ipmidev |cut -d \" \" -f 1` 0 > "
      "/dev/null 2>&1",
  };
  // Two failed opens use up the tries: open, round, 3 seconds, open, round, 3 seconds. The second
  // round is not followed by a third open, which is why two paths and 6000 ms are expected.
  bmc_.failOpens(2);
  {
    ipmi::IPMIUtils u;
    EXPECT_EQ(u.fd(), -1);
    std::vector<std::string> twice = round;
    twice.insert(twice.end(), round.begin(), round.end());
    EXPECT_EQ(shell_.commands(), twice);
    EXPECT_EQ(elapsedMillis(), 6000);
    EXPECT_EQ(bmc_.openedPaths(), std::vector<std::string>({"/dev/ipmi0", "/dev/ipmi0"}));
    uint8_t len = 0, cap = 4;
    uint8_t resp[4];
    // An instance without a device stays usable: its calls return false instead of working on
    // descriptor -1, and the poll also logs its line.
    EXPECT_FALSE(u.execute(0x3A, 0x80, 0, nullptr, len, resp, cap));
    EXPECT_FALSE(u.checkIPMIDBRequest());
    EXPECT_TRUE(logged("An error occurred in checking RMC request via IPMI"));
  }
  EXPECT_EQ(bmc_.closes(), 0);  // nothing to close

  // The device appears after the first round: one round, 3 seconds.
  FakeIPMIController bmc;
  qevtest::ScopedIPMIDevice dev(&bmc);
  qevtest::FakeCommandRunner shell;
  qevtest::ScopedCommands cmds(&shell);
  bmc.failOpens(1);
  timespec before = clock_.realtime();
  {
    ipmi::IPMIUtils u;
    EXPECT_GE(u.fd(), 0);
  }
  EXPECT_EQ(shell.commands(), round);
  EXPECT_EQ(clock_.realtime().tv_sec - before.tv_sec, 3);
  EXPECT_EQ(bmc.closes(), 1);

  // A send with no device at all: the service's own instance fails as well.
  bmc.failOpens(4);
  EXPECT_EQ(send("MPEventGen", "{}"), 1);
  EXPECT_TRUE(logged("Error occurred while executing RMC_CLI_Exec"));
  EXPECT_TRUE(bmc.requests().empty());
}

// The poll looks for "WriteInventory" anywhere in the answer, read as text that ends at the first
// zero byte or after 254 bytes.
TEST_F(IpmiTransportTest, DoorBell) {
  struct Case {
    const char* what;
    std::vector<Step> script;
    bool armed;
    std::string idle;
    bool expected;
  };
  std::vector<uint8_t> noNul(1, 0);  // completion code, then 254 bytes, "WriteInventory" last
  // 240 characters and the 14 of the word end exactly at byte 254. The match must work there
  // without a NUL to stop at.
  noNul.resize(1 + 240, 'x');
  noNul.insert(noNul.end(), {'W', 'r', 'i', 't', 'e', 'I', 'n', 'v', 'e', 'n', 't', 'o', 'r', 'y'});
  std::vector<uint8_t> beyond(1, 0);  // "WriteInventory" beyond the 254 bytes read
  // After 250 characters just the first four letters fall within the 254 bytes, so there is no
  // match.
  beyond.resize(1 + 250, 'x');
  beyond.insert(beyond.end(),
                {'W', 'r', 'i', 't', 'e', 'I', 'n', 'v', 'e', 'n', 't', 'o', 'r', 'y'});
  std::vector<uint8_t> afterNul = {0,   'a', 0,   'W', 'r', 'i', 't', 'e', 'I',
                                   'n', 'v', 'e', 'n', 't', 'o', 'r', 'y'};
  // The completion code and silent rows are armed on purpose: their false comes from the failed
  // exchange and not from a missing request. A scripted answer takes the place of the door bell
  // text.
  const Case cases[] = {
      {"armed", {}, true, "NoRequest", true},
      {"idle", {}, false, "NoRequest", false},
      {"between other characters", {}, false, "--WriteInventory--", true},
      {"empty", {}, false, "", false},
      {"254 bytes without NUL", {Step::rawResponse(noNul)}, false, "", true},
      {"beyond the capacity", {Step::rawResponse(beyond)}, false, "", false},
      {"after a zero byte", {Step::rawResponse(afterNul)}, false, "", false},
      {"completion code", {Step::completionCode(0xC0)}, true, "", false},
      {"silent", {Step::silent()}, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeIPMIController bmc;
    qevtest::ScopedIPMIDevice dev(&bmc);
    bmc.setDoorBellText(c.idle);
    if (c.armed) bmc.armDoorBell();
    bmc.script(c.script);
    ipmi::IPMIUtils u;
    EXPECT_EQ(u.checkIPMIDBRequest(), c.expected);
    auto reqs = bmc.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].fd, u.fd()) << "the poll uses the instance's own descriptor";
    EXPECT_EQ(reqs[0].netfn, 0x3A);
    EXPECT_EQ(reqs[0].cmd, 0x81);
    EXPECT_TRUE(reqs[0].data.empty());
    expectSystemInterfaceAddress(reqs[0]);
    // The constructor's open is the only one; the poll does not open the device again.
    EXPECT_EQ(bmc.opens(), 1);
  }
  // The log covers all cases, and the rows with failed exchanges are the ones that leave this
  // line.
  EXPECT_TRUE(logged("An error occurred in checking RMC request via IPMI"));
}

TEST_F(IpmiTransportTest, ExecuteCopiesWithinTheCapacity) {
  ipmi::IPMIUtils u;
  // The buffer is larger than either capacity used, and the 0xEE behind it shows any write past
  // the end.
  uint8_t buf[8];
  // Shorter than the capacity: the bytes after the completion code, then one zero byte.
  memset(buf, 0xEE, sizeof buf);
  bmc_.script({Step::rawResponse({0, 1, 2, 3})});
  uint8_t len = 0, cap = 6;
  size_t got = 99;
  ASSERT_TRUE(u.execute(0x06, 0x01, 0, nullptr, len, buf, cap, &got));
  // The count covers the bytes 1, 2, 3, without the completion code before them or the zero put
  // after them. That zero is written only where the capacity leaves room, so a caller cannot rely
  // on it.
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8),
            std::vector<uint8_t>({1, 2, 3, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
  // Longer than the capacity: cut to it, no trailing zero, nothing beyond it written.
  memset(buf, 0xEE, sizeof buf);
  bmc_.script({Step::rawResponse({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})});
  cap = 4;
  ASSERT_TRUE(u.execute(0x06, 0x01, 0, nullptr, len, buf, cap, &got));
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8),
            std::vector<uint8_t>({1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
  // Request data goes out as given; an absent buffer with a length is refused.
  uint8_t data[3] = {7, 8, 9};
  len = 3;
  bmc_.script({Step::rawResponse({0, 0})});
  ASSERT_TRUE(u.execute(0x2C, 0x00, 0, data, len, buf, cap));
  EXPECT_EQ(bmc_.requests().back().data, std::vector<uint8_t>({7, 8, 9}));
  EXPECT_EQ(bmc_.requests().back().netfn, 0x2C);
  EXPECT_FALSE(u.execute(0x2C, 0x00, 0, nullptr, len, buf, cap));
  // The refused call does not add a request: the arguments are checked before anything is sent.
  EXPECT_EQ(bmc_.requests().size(), 3u);
}

TEST_F(IpmiTransportTest, GenericDoorBellAndBufferCheck) {
  // Kind 1 looks for the word and gives 1 or 0. Kind 2 reads a number and gives 1 when it is 1 and
  // 2 otherwise. Kind 3 gives 0.
  ipmi::IPMIUtils u;
  uint8_t b[254];
  memset(b, '-', sizeof b);  // no NUL at all: read within its 254 bytes
  memcpy(b + 240, "WriteInventory", 14);
  EXPECT_EQ(u.checkIPMIBuffer(1, b), 1);
  EXPECT_EQ(u.checkIPMIBuffer(2, b), 2);
  EXPECT_EQ(u.checkIPMIBuffer(3, b), 0);
  uint8_t one[254] = {1, 0, 0, 0};
  EXPECT_EQ(u.checkIPMIBuffer(2, one), 1);
  EXPECT_EQ(u.checkIPMIBuffer(1, one), 0);
  // The first byte alone would read as 1. The fourth belongs to the number too, so the answer is
  // 2.
  uint8_t high[254] = {1, 0, 0, 1};
  EXPECT_EQ(u.checkIPMIBuffer(2, high), 2);

  bmc_.armDoorBell();
  EXPECT_EQ(u.checkIPMIDBGenericRequest(1), 1);
  // Kind 2 needs four bytes after the completion code. The later answer with two is treated as no
  // request and gives 0, not 2.
  bmc_.script({Step::rawResponse({0, 1, 0, 0, 0})});
  EXPECT_EQ(u.checkIPMIDBGenericRequest(2), 1);
  EXPECT_EQ(bmc_.requests().back().cmd, 0x82);
  bmc_.script({Step::rawResponse({0, 1, 0})});  // too short for the number
  EXPECT_EQ(u.checkIPMIDBGenericRequest(2), 0);
  EXPECT_EQ(u.checkIPMIDBGenericRequest(7), 0);
  // Three requests for four calls: kind 7 is turned down without asking the controller.
  EXPECT_EQ(bmc_.requests().size(), 3u);
}

// These free functions take no instance, and no descriptor may be left open after them, whether
// the exchange worked or not.
TEST_F(IpmiTransportTest, QueriesNothingCalls) {
  ipmi::_GET_DEVICE_ID id;
  memset(&id, 0, sizeof id);
  EXPECT_TRUE(ipmi::GetDeviceIdInfo(&id));
  EXPECT_EQ(id.deviceId, 0x20);
  EXPECT_EQ(id.ipmiVersion, 0x02);
  EXPECT_EQ(bmc_.requests().back().netfn, 0x06);
  EXPECT_EQ(bmc_.requests().back().cmd, 0x01);

  ipmi::_GET_BMC_CAPABILITIES caps;
  EXPECT_FALSE(ipmi::GetCapabilities(&caps));  // the fake does not know the command: 0xC1
  EXPECT_EQ(bmc_.requests().back().cmd, 0x36);
  // After the completion code come the five bytes of the answer, the last of which ends up in
  // retries.
  bmc_.script({Step::rawResponse({0, 1, 0x40, 0x40, 10, 3})});
  EXPECT_TRUE(ipmi::GetCapabilities(&caps));
  EXPECT_EQ(caps.inputBufferSize, 0x40);
  EXPECT_EQ(caps.retries, 3);

  bmc_.script({Step::rawResponse({0, 0x01})});
  // The result is a yes or no and not the number itself: 0x01 gives true and 0x02 false. A failed
  // exchange gives false as well, so the two cannot be told apart by the caller.
  EXPECT_TRUE(ipmi::GetPartitionId(0));
  EXPECT_EQ(bmc_.requests().back().netfn, 0x34);
  EXPECT_EQ(bmc_.requests().back().cmd, 0x08);
  bmc_.script({Step::rawResponse({0, 0x02})});
  EXPECT_FALSE(ipmi::GetPartitionId(0));
  EXPECT_FALSE(ipmi::GetPartitionId(0));  // 0xC1
  EXPECT_EQ(bmc_.openDescriptors(), 0);
}

TEST_F(IpmiTransportTest, ConcurrentSendersAndPollsNeverInterleave) {
  constexpr int kThreads = 4, kSends = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads still run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kSends; ++i) {
        // The prefix, such as "2:", makes 302 characters and a stream of 303 bytes: 33 in the
        // first fragment and 270 over five more. That is the 6 used in the walk below.
        EXPECT_EQ(send("MPEventGen", std::to_string(t) + ":" + text(300)), 0);
        ipmi::IPMIUtils poller;
        // The poll comes from a separate instance, so door bell requests compete with the other
        // threads' text commands. Its answer does not matter here.
        poller.checkIPMIDBRequest();
      }
    });
  }
  // Joining first means the records below are complete and no longer change.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bmc_.commands().size(), size_t(kThreads * kSends));
  // Each command's 6 fragments come one after another on one descriptor.
  auto reqs = bmc_.requests();
  // A poll is a single request and is stepped over. Anything else must start a block of six text
  // fragments on one descriptor, so a poll or another sender's fragment inside the block fails the
  // check.
  for (size_t i = 0; i < reqs.size();) {
    if (reqs[i].cmd == 0x81) {
      ++i;
      continue;
    }
    // Keeps the inner loop within the list when the last block is incomplete.
    ASSERT_LE(i + 6, reqs.size());
    for (size_t k = 1; k < 6; ++k) {
      EXPECT_EQ(reqs[i + k].fd, reqs[i].fd);
      EXPECT_EQ(reqs[i + k].cmd, 0x80);
    }
    i += 6;
  }
}

}  // namespace
