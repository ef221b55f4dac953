// The IPMI device stand-in (preload library) against a running qev-bmcsim: the driver's rules on
// the descriptor, the transport's real open/ioctl/poll path end to end, and Debian's ipmitool as a
// cross-check. The test re-executes itself with the library preloaded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/ipmi/IPMIUtils.h"
#include "support/fakes.h"
#include "support/sim_process.h"

// Entry points that glibc's fortified headers may call in place of open. They take no mode
// argument and are declared here so that the test can call each one directly.
extern "C" int __open_2(const char*, int);
extern "C" int __openat_2(int, const char*, int);
extern "C" int __open64_2(const char*, int);
extern "C" int __openat64_2(int, const char*, int);
extern "C" int open64(const char*, int, ...);
extern "C" int openat64(int, const char*, int, ...);

namespace {

using qevtest::SimProcess;

class IpmiDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready());
    setenv("QEV_SIM_IPMI_SOCKET", sim_.socketPath().c_str(), 1);
  }
  // Removed again so that the next test cannot open the device with the socket path of a simulator
  // that is gone.
  void TearDown() override { unsetenv("QEV_SIM_IPMI_SOCKET"); }

  static int openDevice(int flags = O_RDWR) { return open("/dev/ipmi0", flags); }

  // Returns what ioctl returns and leaves errno for the caller to check at once. addrLen and
  // channel can be set to wrong values on purpose; the address buffer itself keeps its real size.
  static int sendRequest(int fd, uint8_t netfn, uint8_t cmd, std::vector<uint8_t> data,
                         long msgid = 1, unsigned addrLen = sizeof(ipmi_system_interface_addr),
                         short channel = IPMI_BMC_CHANNEL) {
    ipmi_system_interface_addr bmc;
    memset(&bmc, 0, sizeof bmc);
    bmc.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    bmc.channel = channel;
    ipmi_req req;
    memset(&req, 0, sizeof req);
    req.addr = reinterpret_cast<unsigned char*>(&bmc);
    req.addr_len = addrLen;
    req.msgid = msgid;
    req.msg.netfn = netfn;
    req.msg.cmd = cmd;
    // An empty request passes a null pointer together with length 0.
    req.msg.data = data.empty() ? nullptr : data.data();
    req.msg.data_len = static_cast<unsigned short>(data.size());
    return ioctl(fd, IPMICTL_SEND_COMMAND, &req);
  }

  // True also at end-of-file, since poll counts a hangup as an event; a message is proved only by
  // the receive that follows.
  static bool readable(int fd, int ms = 3000) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }

  // Read the results through addr and data here. The pointers inside recv were set to the buffers
  // of the object local to receive(), and copying a Received does not move them.
  struct Received {
    int rc = 0, err = 0;
    ipmi_recv recv;
    uint8_t addr[40];
    uint8_t data[IPMI_MAX_MSG_LENGTH];
  };
  // addrLen and dataLen are the sizes announced to the driver. They may be smaller than the real
  // buffers, which is how the too-small cases are provoked without overrunning anything.
  static Received receive(int fd, unsigned long request, unsigned addrLen = 40,
                          unsigned short dataLen = IPMI_MAX_MSG_LENGTH) {
    Received r;
    memset(&r.recv, 0, sizeof r.recv);
    memset(r.addr, 0, sizeof r.addr);
    memset(r.data, 0, sizeof r.data);
    r.recv.addr = r.addr;
    r.recv.addr_len = addrLen;
    r.recv.msg.data = r.data;
    r.recv.msg.data_len = dataLen;
    // Cleared so that an old error is not taken for one from this call, and saved right after it
    // before anything else can change it.
    errno = 0;
    r.rc = ioctl(fd, request, &r.recv);
    r.err = errno;
    return r;
  }

  SimProcess sim_;
};

TEST_F(IpmiDeviceTest, EveryOpenVariantGivesTheDeviceAndHonoursTheFlags) {
  struct Opener {
    const char* name;
    int (*open)(int flags);
  };
  // Lambdas without captures convert to plain function pointers, so each row reaches exactly one
  // library symbol with flags known only at run time.
  const Opener openers[] = {
      {"open", [](int f) { return open("/dev/ipmi0", f); }},
      {"open64", [](int f) { return open64("/dev/ipmi0", f); }},
      {"openat", [](int f) { return openat(AT_FDCWD, "/dev/ipmi0", f); }},
      {"openat64", [](int f) { return openat64(AT_FDCWD, "/dev/ipmi0", f); }},
      {"__open_2", [](int f) { return __open_2("/dev/ipmi0", f); }},
      {"__open64_2", [](int f) { return __open64_2("/dev/ipmi0", f); }},
      {"__openat_2", [](int f) { return __openat_2(AT_FDCWD, "/dev/ipmi0", f); }},
      {"__openat64_2", [](int f) { return __openat64_2(AT_FDCWD, "/dev/ipmi0", f); }},
  };
  for (const Opener& o : openers) {
    // Neither flag, then both: the checks below catch a descriptor that always has them as well as
    // one that never does.
    for (int flags : {O_RDWR, O_RDWR | O_CLOEXEC | O_NONBLOCK}) {
      SCOPED_TRACE(std::string(o.name) + " flags " + std::to_string(flags));
      int fd = o.open(flags);
      ASSERT_GE(fd, 0) << strerror(errno);
      EXPECT_EQ((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, (flags & O_CLOEXEC) != 0);
      EXPECT_EQ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, (flags & O_NONBLOCK) != 0);
      ASSERT_EQ(sendRequest(fd, 0x06, 0x01, {}), 0);
      ASSERT_TRUE(readable(fd));
      // A full exchange proves that the descriptor is connected and not merely a valid number. The
      // 16 bytes are the completion code and 15 bytes of device data.
      Received r = receive(fd, IPMICTL_RECEIVE_MSG_TRUNC);
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.recv.msg.data_len, 16);
      close(fd);
    }
  }
  // Other paths are left alone.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sendRequest(fd, 0x06, 0x01, {}), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(fd);
}

TEST_F(IpmiDeviceTest, ReceiveFollowsTheDriverRules) {
  int fd = openDevice();
  ASSERT_GE(fd, 0);
  // Empty queue: EAGAIN at once, even on a blocking descriptor.
  Received r = receive(fd, IPMICTL_RECEIVE_MSG_TRUNC);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, EAGAIN);

  // This one message serves the next three receives. Their order matters: the first two must leave
  // it queued, and the truncating one takes it.
  ASSERT_EQ(sendRequest(fd, 0x3A, 0x81, {}, 0x55AA), 0);
  ASSERT_TRUE(readable(fd));
  // Address buffer too small: EINVAL, the message stays.
  r = receive(fd, IPMICTL_RECEIVE_MSG_TRUNC, 4);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, EINVAL);
  // Data buffer too small without truncation: EMSGSIZE, the message stays.
  r = receive(fd, IPMICTL_RECEIVE_MSG, 40, 3);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, EMSGSIZE);
  // Truncating receive: filled, consumed, EMSGSIZE.
  r = receive(fd, IPMICTL_RECEIVE_MSG_TRUNC, 40, 3);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, EMSGSIZE);
  EXPECT_EQ(r.recv.msg.data_len, 3);
  // The completion code 0 and the first two letters of "NoRequest". The explicit length is needed
  // because the expected text starts with a NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data), 3), std::string("\0No", 3));
  EXPECT_EQ(r.recv.recv_type, IPMI_RESPONSE_RECV_TYPE);
  EXPECT_EQ(r.recv.msgid, 0x55AA);
  EXPECT_EQ(r.recv.msg.netfn, 0x3B);
  EXPECT_EQ(r.recv.msg.cmd, 0x81);
  // The call replaces the announced 40 with the size actually written.
  EXPECT_EQ(r.recv.addr_len, sizeof(ipmi_system_interface_addr));
  EXPECT_EQ(reinterpret_cast<ipmi_system_interface_addr*>(r.addr)->addr_type,
            IPMI_SYSTEM_INTERFACE_ADDR_TYPE);
  EXPECT_EQ(reinterpret_cast<ipmi_system_interface_addr*>(r.addr)->channel, IPMI_BMC_CHANNEL);
  // EAGAIN again shows that the truncating receive removed the message although it returned an
  // error.
  r = receive(fd, IPMICTL_RECEIVE_MSG_TRUNC);
  EXPECT_EQ(r.err, EAGAIN);

  // The non-truncating receive with room takes the message whole.
  ASSERT_EQ(sendRequest(fd, 0x3A, 0x81, {}), 0);
  ASSERT_TRUE(readable(fd));
  r = receive(fd, IPMICTL_RECEIVE_MSG);
  EXPECT_EQ(r.rc, 0);
  // data_len counts the completion code too: 10 bytes, less 1, leave the 9 of "NoRequest".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data) + 1, r.recv.msg.data_len - 1), "NoRequest");
  close(fd);
}

TEST_F(IpmiDeviceTest, SendChecksAndOtherRequests) {
  int fd = openDevice();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sendRequest(fd, 0x06, 0x01, {}, 1, 4), -1);  // address too short
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(sendRequest(fd, 0x06, 0x01, {}, 1, sizeof(ipmi_addr) + 1), -1);
  EXPECT_EQ(errno, EINVAL);
  // The length 8 is valid here, so only channel 3 can be the reason for the refusal.
  EXPECT_EQ(sendRequest(fd, 0x06, 0x01, {}, 1, 8, 3), -1);  // not the controller's channel
  EXPECT_EQ(errno, EINVAL);
  // One byte over the limit, so the check has to sit exactly at IPMI_MAX_MSG_LENGTH.
  EXPECT_EQ(sendRequest(fd, 0x06, 0x01, std::vector<uint8_t>(IPMI_MAX_MSG_LENGTH + 1)), -1);
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_FALSE(readable(fd, 200)) << "nothing reached the simulator";

  int events = 1;
  EXPECT_EQ(ioctl(fd, IPMICTL_SET_GETS_EVENTS_CMD, &events), 0);
  unsigned addr = 0;
  EXPECT_EQ(ioctl(fd, IPMICTL_GET_MY_ADDRESS_CMD, &addr), 0);
  EXPECT_EQ(addr, 0x20u);
  EXPECT_EQ(ioctl(fd, IPMICTL_REGISTER_FOR_CMD, &addr), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(ioctl(fd, FIONREAD, &addr), -1);
  EXPECT_EQ(errno, ENOTTY);
  // The simulator's own count confirms that the refused sends and the local ioctls never crossed
  // the socket.
  EXPECT_EQ(sim_.control("stats"), "ok records=0 fragments=0 requests=0 polls=0");
  close(fd);
}

TEST_F(IpmiDeviceTest, ReusedDescriptorNumberIsNotTakenForTheDevice) {
  int fd = openDevice();
  ASSERT_GE(fd, 0);
  close(fd);
  int pair[2];
  // The kernel hands out the lowest free number, so one end of the pair should take over the one
  // just closed. It has the same socket type as the simulator connection, so a mistaken send would
  // succeed and be noticed.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  int reused = pair[0] == fd ? pair[0] : pair[1] == fd ? pair[1] : -1;
  ASSERT_NE(reused, -1) << "the descriptor number was not reused";
  EXPECT_EQ(sendRequest(reused, 0x06, 0x01, {}), -1);
  // The exact code comes from the real ioctl on a socket, so only its presence is checked.
  EXPECT_NE(errno, 0);
  // Watches the opposite end of the pair, where a datagram wrongly sent on the reused number would
  // arrive.
  EXPECT_FALSE(readable(reused == pair[0] ? pair[1] : pair[0], 100)) << "a datagram went out";
  close(pair[0]);
  close(pair[1]);
}

TEST_F(IpmiDeviceTest, SimulatorGoneGivesEioAndNoDevice) {
  int fd = openDevice();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(sim_.stop(), 0);
  ASSERT_TRUE(readable(fd, 2000)) << "end-of-file makes the descriptor readable";
  Received r = receive(fd, IPMICTL_RECEIVE_MSG_TRUNC);
  EXPECT_EQ(r.rc, -1);
  // EIO and not EAGAIN: a caller must be able to tell a lost controller from an empty queue.
  EXPECT_EQ(r.err, EIO);
  EXPECT_EQ(sendRequest(fd, 0x06, 0x01, {}), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  // With the variable set but nobody listening the error is ENXIO; without the variable it is
  // ENOENT, as for a missing file.
  EXPECT_EQ(openDevice(), -1);
  EXPECT_EQ(errno, ENXIO);
  unsetenv("QEV_SIM_IPMI_SOCKET");
  EXPECT_EQ(openDevice(), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The transport's own open/ioctl/poll path, end to end.
class TransportThroughStandInTest : public IpmiDeviceTest {
 protected:
  qevtest::FakeClock clock_;          // the 500 ms pause costs nothing; the poll bound stays real
  qevtest::FakeCommandRunner shell_;  // never the real modprobe
  // Declared after the clock and runner they point to, so they are destroyed first and the fakes
  // outlive their use.
  qevtest::ScopedClock scopedClock_{&clock_};
  qevtest::ScopedCommands scopedShell_{&shell_};
};

TEST_F(TransportThroughStandInTest, TextCommandIsRecorded) {
  std::string doc = "{\"Inventory\":\"" + std::string(5000, 'i') + "\"}";
  ipmi::IPMIUtils caller;
  ASSERT_GE(caller.fd(), 0);
  EXPECT_EQ(caller.RMC_CLI_Cmd_Execution("WriteInventory", doc), 0);
  EXPECT_EQ(caller.RMC_CLI_Cmd_Execution("MPEventGen", "{\"ID\":356}"), 0);
  auto recs = sim_.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["name"].asString(), "WriteInventory");
  EXPECT_EQ(recs[0]["text"].asString(), doc);
  // The text has 5016 characters, 5017 bytes with the NUL. 33 go in the first fragment and 4984
  // remain; adding 56 before dividing by 57 rounds up to 88, so 89 in all.
  EXPECT_EQ(recs[0]["fragments"].asInt(), 1 + (doc.size() + 1 - 33 + 56) / 57);
  EXPECT_EQ(recs[1]["text"].asString(), "{\"ID\":356}");
  // The device opened directly, so no fallback command was run.
  EXPECT_TRUE(shell_.commands().empty());
}

TEST_F(TransportThroughStandInTest, ScriptedFaultsFailTheSend) {
  ipmi::IPMIUtils caller;
  sim_.control("next ok");
  sim_.control("next status 4 2");
  // 201 bytes need four fragments; the fault meets the second, so the text is never complete and
  // must not be recorded.
  EXPECT_EQ(caller.RMC_CLI_Cmd_Execution("WriteInventory", std::string(200, 'x')), 1);
  sim_.control("always cc 0xC3");
  EXPECT_EQ(caller.RMC_CLI_Cmd_Execution("MPEventGen", "{}"), 1);
  EXPECT_FALSE(caller.checkIPMIDBRequest());
  sim_.control("normal");
  sim_.control("next delay 300");
  // A 300 ms delay is within the transport's wait, so a slow answer still counts as success.
  EXPECT_EQ(caller.RMC_CLI_Cmd_Execution("MPEventGen", "{\"after\":1}"), 0);
  auto recs = sim_.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["text"].asString(), "{\"after\":1}");
}

TEST_F(TransportThroughStandInTest, SilentControllerIsBoundedToFiveSeconds) {
  ipmi::IPMIUtils caller;
  sim_.control("always silent");
  // Taken from the real steady clock, because the fake one does not move with the time spent in
  // poll. The lower bound leaves 100 ms for rounding, the upper one room for a loaded machine.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(caller.RMC_CLI_Cmd_Execution("MPEventGen", "{}"), 1);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::milliseconds(8000));
  sim_.control("normal");
  EXPECT_TRUE(sim_.records().empty());
  // A late answer to the abandoned request never reaches a later exchange: each has its own
  // descriptor.
  EXPECT_EQ(caller.RMC_CLI_Cmd_Execution("MPEventGen", "{}"), 0);
}

TEST_F(TransportThroughStandInTest, DoorBellAndQueries) {
  ipmi::IPMIUtils poller;
  EXPECT_FALSE(poller.checkIPMIDBRequest());
  sim_.control("doorbell");
  // The bell is armed for a single poll, so the first check uses it up and the next one finds it
  // idle.
  EXPECT_TRUE(poller.checkIPMIDBRequest());
  EXPECT_FALSE(poller.checkIPMIDBRequest());
  ipmi::_GET_DEVICE_ID id;
  EXPECT_TRUE(ipmi::GetDeviceIdInfo(&id));
  EXPECT_EQ(id.deviceId, 0x20);
  ipmi::_GET_BMC_CAPABILITIES caps;
  EXPECT_FALSE(ipmi::GetCapabilities(&caps));  // 0xC1 from the simulator
}

TEST_F(TransportThroughStandInTest, MissingSimulatorRunsTheFallbackThroughTheRunner) {
  // Stopped before the object is built, because its constructor does the opening and, when that
  // fails, runs the fallback commands.
  sim_.stop();
  ipmi::IPMIUtils u;
  EXPECT_EQ(u.fd(), -1);
  EXPECT_EQ(shell_.commands().size(), 12u);
}

TEST(IpmiTool, GetDeviceIdWorksUnchanged) {
  if (access("/usr/bin/ipmitool", X_OK) != 0) GTEST_SKIP() << "ipmitool is not installed";
  SimProcess sim;
  ASSERT_TRUE(sim.ready());
  // The socket path is set for this one command; LD_PRELOAD is inherited from the environment that
  // main prepared. timeout keeps a hanging tool from blocking the test run.
  std::string cmd = "QEV_SIM_IPMI_SOCKET=" + sim.socketPath() +
                    " timeout 20 /usr/bin/ipmitool -I open raw 0x06 0x01 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int st = pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 0) << out;
  // ipmitool strips the completion code, so 15 of the 16 bytes are printed.
  EXPECT_EQ(out, " 20 01 01 00 02 9f 00 00 00 01 00 00 00 00 00\n");
  cmd = "QEV_SIM_IPMI_SOCKET=" + sim.socketPath() +
        " timeout 20 /usr/bin/ipmitool -I open raw 0x3a 0x99 >/dev/null 2>&1";
  EXPECT_NE(WEXITSTATUS(system(cmd.c_str())), 0) << "0xC1 is reported as a failure";
}

}  // namespace

// Re-executes the test with the device stand-in preloaded (once), then runs the tests.
int main(int argc, char** argv) {
  // The marker survives execv, so the second run skips this block; without it the program would
  // start itself forever.
  if (!getenv("QEV_SIM_TEST_PRELOADED")) {
    setenv("QEV_SIM_TEST_PRELOADED", "1", 1);
    // The dynamic loader reads LD_PRELOAD only when a process starts, so setting it has no effect
    // until the execv below.
    setenv("LD_PRELOAD", QEV_SIM_IPMI_LIB, 1);
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    // AddressSanitizer stops at startup if a preloaded library comes before its runtime. Its check
    // is switched off here, unless the caller already set that option, and other options are kept.
    if (asan.find("verify_asan_link_order") == std::string::npos) {
      asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
      setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
    // argv is passed on before InitGoogleTest removes its flags from it, so filters reach the
    // second run. execv returns only on failure.
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
