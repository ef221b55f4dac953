// The interface queries' socket requests: first against a fake kernel (the socket seam), for
// the request fields, the socket's life and every failure path; then against real kernel
// interfaces: a child process gets a network namespace of its own with veth and tap interfaces,
// and a fresh sysfs of that namespace; the results are compared with what Debian's `ip` and
// `ethtool` report for the same interfaces.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>

#include "nic_fixture.h"
#include "support/nic_socket_fakes.h"

namespace {

using qevtest::FakeNicSockets;
using qevtest::NicFixture;

// Runs the queries against a fake kernel that knows two interfaces. A request for another name,
// such as vmnic9, fails with "No such device".
class NicSocketQueriesTest : public NicFixture {
 protected:
  void SetUp() override {
    NicFixture::SetUp();
    kernel_.interfaces["vmnic0"] = {
        {0x3c, 0xec, 0xef, 0x0a, 0xb4, 0x05}, "16.31.1014", "0000:86:00.0"};
    // A name of exactly 15 characters, and driver texts that fill their 32-byte fields.
    kernel_.interfaces["vmnic0123456789"] = {
        {0, 1, 2, 3, 4, 0xff}, std::string(32, 'f'), std::string(32, 'b')};
  }
  // The file doubles as a probe for the status step: when the step runs, it turns the cable type
  // DA into Running and OK and removes the file; when it is skipped, the file is still there.
  std::string detailsWithCable() {
    std::ofstream(detailsFile()) << "   Cable Type: DA\n";
    return detailsFile();
  }
  // Declared before scoped_, which holds its address: members are destroyed in reverse order, so
  // the fake outlives the object that points to it.
  FakeNicSockets kernel_;
  qevtest::ScopedNicSockets scoped_{&kernel_};
  NICPhysicalAdapter nic_;
};

TEST_F(NicSocketQueriesTest, MacAddressFromOneShortLivedSocket) {
  // Bytes are printed as two upper-case digits, so 0x0a must come out as "0A" and not as "A".
  EXPECT_EQ(nic_.getMACAddress("vmnic0"), "3C:EC:EF:0A:B4:05");
  // Fifteen characters plus the terminating zero fill the 16 bytes of IFNAMSIZ, the longest name a
  // request can carry.
  EXPECT_EQ(nic_.getMACAddress("vmnic0123456789"), "00:01:02:03:04:FF") << "15 characters, whole";
  ASSERT_EQ(kernel_.sockets.size(), 2u) << "a socket per query";
  for (const auto& sock : kernel_.sockets) {
    EXPECT_EQ(sock.domain, AF_INET);
    // SOCK_CLOEXEC keeps the descriptor from being inherited by the commands the daemon starts
    // while a query is running.
    EXPECT_EQ(sock.type, SOCK_DGRAM | SOCK_CLOEXEC);
    EXPECT_EQ(sock.protocol, 0);
    EXPECT_FALSE(FakeNicSockets::isOpen(sock.fd)) << "closed when the query returns";
  }
  ASSERT_EQ(kernel_.calls.size(), 2u);
  EXPECT_EQ(kernel_.calls[0].code, static_cast<unsigned long>(SIOCGIFHWADDR));
  EXPECT_EQ(kernel_.calls[0].name, "vmnic0");
  EXPECT_EQ(kernel_.calls[0].family, AF_INET);
  EXPECT_EQ(kernel_.calls[1].name, "vmnic0123456789");
}

TEST_F(NicSocketQueriesTest, MacAddressSocketThatCannotOpen) {
  kernel_.openErrno = EMFILE;
  EXPECT_EQ(nic_.getMACAddress("vmnic0"), "");
  EXPECT_TRUE(
      log_.logged("Socket call to obtain MAC address of the ethernet device failed: "
                  "Too many open files"));
  // Without a socket there is nothing to send a request on, so the query must stop after logging
  // and return an empty address.
  EXPECT_TRUE(kernel_.calls.empty());
}

TEST_F(NicSocketQueriesTest, MacAddressRequestThatFails) {
  EXPECT_EQ(nic_.getMACAddress("vmnic9"), "");
  EXPECT_TRUE(
      log_.logged("ioctl call failed while obtaining MAC address of the ethernet device: "
                  "No such device"));
  ASSERT_EQ(kernel_.sockets.size(), 1u);
  EXPECT_FALSE(FakeNicSockets::isOpen(kernel_.sockets[0].fd)) << "closed on the failure path too";
}

TEST_F(NicSocketQueriesTest, DriverInformationOnOneSocketKeptForTheProcess) {
  // The order is firmware version, state, health, bus address. With no details file the state and
  // health fall back to Other and Unknown.
  std::vector<std::string> first = {"16.31.1014", "Other", "Unknown", "0000:86:00.0"};
  EXPECT_EQ(nic_.get_ethtool_info("vmnic0"), first);
  // Texts that fill their fields end at the field, not past it.
  std::vector<std::string> full = {std::string(32, 'f'), "Other", "Unknown", std::string(32, 'b')};
  // A second, temporary adapter object makes this request, so the single socket checked below
  // belongs to the process and not to one object.
  EXPECT_EQ(NICPhysicalAdapter().get_ethtool_info("vmnic0123456789"), full);

  ASSERT_EQ(kernel_.sockets.size(), 1u) << "the second request reuses the first one's socket";
  const int fd = kernel_.sockets[0].fd;
  EXPECT_EQ(kernel_.sockets[0].domain, AF_INET);
  EXPECT_EQ(kernel_.sockets[0].type, SOCK_DGRAM | SOCK_CLOEXEC);
  ASSERT_EQ(kernel_.calls.size(), 2u);
  for (const auto& call : kernel_.calls) {
    EXPECT_EQ(call.fd, fd);
    EXPECT_EQ(call.code, static_cast<unsigned long>(SIOCETHTOOL));
    EXPECT_EQ(call.command, static_cast<uint32_t>(ETHTOOL_GDRVINFO));
  }
  EXPECT_EQ(kernel_.calls[1].name, "vmnic0123456789");
  EXPECT_TRUE(FakeNicSockets::isOpen(fd));
  qev::testing::resetNICPhysicalAdapter();
  EXPECT_FALSE(FakeNicSockets::isOpen(fd)) << "the reset closes the kept socket";
}

TEST_F(NicSocketQueriesTest, DriverSocketThatCannotOpenIsTriedAgain) {
  const std::string details = detailsWithCable();
  kernel_.openErrno = EMFILE;
  std::vector<std::string> none = {"", "", "", ""};
  // A socket failure ends the query at once: even state and health stay empty, unlike a failed
  // request, which leaves them to the status step.
  EXPECT_EQ(nic_.get_ethtool_info("vmnic0"), none);
  EXPECT_TRUE(
      log_.logged("Socket call to obtain ethtool information failed : Too many open files"));
  EXPECT_TRUE(kernel_.calls.empty());
  EXPECT_TRUE(exists(details)) << "no status step";

  // The failed open must not be remembered as the kept socket. Once opening works again, the next
  // call gets a socket and a full result, and the fake then holds one socket.
  kernel_.openErrno = 0;
  std::vector<std::string> found = {"16.31.1014", "Running", "OK", "0000:86:00.0"};
  EXPECT_EQ(nic_.get_ethtool_info("vmnic0"), found) << "the cable type of the details file";
  EXPECT_EQ(kernel_.sockets.size(), 1u);
}

TEST_F(NicSocketQueriesTest, DriverRequestThatFailsStillRunsTheStatusStep) {
  const std::string details = detailsWithCable();
  // Firmware version and bus address come from the failed request and stay empty; state and health
  // come from the details file, which is read and removed all the same.
  std::vector<std::string> expected = {"", "Running", "OK", ""};
  EXPECT_EQ(nic_.get_ethtool_info("vmnic9"), expected);
  EXPECT_TRUE(log_.logged(
      "ioctl call failed while obtaining firmware_version and bus_info : No such device"));
  EXPECT_FALSE(exists(details));
}

TEST_F(NicSocketQueriesTest, LongNamesReachNoSocket) {
  // Sixteen characters leave no room for the terminating zero. Cutting the name to fit would give
  // vmnic0123456789, which exists in the fake kernel, and the query would answer for the wrong
  // interface.
  const std::string name16 = "vmnic0123456789X";
  EXPECT_EQ(nic_.getMACAddress(name16), "");
  std::vector<std::string> none = {"", "", "", ""};
  EXPECT_EQ(nic_.get_ethtool_info(name16.c_str()), none);
  EXPECT_TRUE(kernel_.sockets.empty());
  EXPECT_TRUE(kernel_.calls.empty());
}

constexpr int kSkip = 77;  // the child could not build its namespace

// Returns what the command writes to standard output. The exit status is dropped, so a command
// that fails or is not installed looks like empty output, which callers test for.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The value after "key: " in `ethtool -i` output.
std::string field(const std::string& text, const std::string& key) {
  // The leading newline ties the key to the start of a line, so "version" cannot match inside
  // "firmware-version"; the next line covers a key on the very first line. For "driver:
  // tun\nbus-info: tap\n" and bus-info, the match is at 11, the value starts at 22 and ends before
  // the newline at 25, giving "tap". An empty value gives an empty string, not "<missing>".
  size_t at = text.find("\n" + key + ":");
  if (at == std::string::npos) at = text.rfind(key + ":", 0) == 0 ? 0 : std::string::npos;
  if (at == std::string::npos) return "<missing>";
  size_t start = text.find(':', at) + 1;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start, text.find('\n', start) - start);
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and char may be signed.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Opens without O_CREAT, so the path must exist. The text goes out in one write because the kernel
// takes an id map in a single write; a short write counts as failure.
bool writeFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A network and mount namespace for this (single-threaded) child; as an ordinary user through a
// user namespace of its own.
bool enterNamespaces() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) == 0) return true;
  // The ids are read before unshare: inside a new user namespace without a map, getuid and getgid
  // return the overflow id instead of the real one.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  // An unprivileged process may write gid_map only after setgroups is denied, so this comes first.
  // The maps then hold one id each: "0 1000 1" makes outside user 1000 root inside.
  writeFile("/proc/self/setgroups", "deny");
  return writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds. They
// are the same on each call, so compare two results rather than reading one as an exact number.
int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

class NicQueriesTest : public NicFixture {
 protected:
  // Runs body in the child; its failures fail this test, a namespace it cannot make skips it.
  void inNamespace(const std::function<void()>& body) {
    // Output still in the buffer would be copied by fork and printed by both processes.
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child leaves through _exit on each path, so it does not return into the test runner or
      // run the parent's destructors and exit handlers.
      if (!enterNamespaces()) _exit(kSkip);
      // Makes the mounts private first, so that the sysfs mounted next does not propagate out of
      // this namespace.
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
      const std::string sys = log_.dir() + "/netns-sys";
      if (system(("mkdir -p " + sys).c_str()) != 0 ||
          mount("sysfs", sys.c_str(), "sysfs", 0, nullptr) != 0)
        _exit(kSkip);
      // The pair vmnic0 and vmnic0p is up at both ends and so has a link; vmnic1 is left down. The
      // tap interface vmnic2 brings a second driver with its own bus text.
      const char* setup =
          "ip link add vmnic0 address 3c:ec:ef:12:34:50 type veth peer name vmnic0p && "
          "ip link add vmnic1 address 3c:ec:ef:12:34:51 type veth peer name vmnic1p && "
          "ip link add vmnic0123456789 type veth peer name p15 && "
          "ip link set vmnic0 up && ip link set vmnic0p up && ip link set vmnic0123456789 up && "
          "ip tuntap add dev vmnic2 mode tap";
      if (system(setup) != 0) _exit(kSkip);
      qev::Layout l = qev::layout();
      // Replacing the layout affects the child's copy of the process alone; the parent keeps its
      // own system root.
      l.sysRoot = sys;
      qevtest::replaceLayout(l);
      body();
      // _exit does not flush stdio, so without this the failure messages printed in the child
      // could be lost.
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status, so a crash in the body fails here instead of
    // passing for a skip.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no network namespace with veth here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in the namespace, printed above";
  }
  NICPhysicalAdapter nic_;
};

TEST_F(NicQueriesTest, MacAddressAndSpeedAsTheKernelReports) {
  // The body runs in the forked child, where this points to the child's copy of the fixture. A
  // failing ASSERT returns from the lambda only; HasFailure then turns it into exit status 1.
  inNamespace([this] {
    for (const char* name : {"vmnic0", "vmnic1", "vmnic2", "vmnic0123456789"}) {
      std::string ip = run(std::string("ip -o link show dev ") + name);
      size_t at = ip.find("link/ether ");
      ASSERT_NE(at, std::string::npos) << ip;
      // "link/ether " is 11 characters long, and an address is 17: six pairs of digits and five
      // colons. ip prints lower case, the query upper case.
      EXPECT_EQ(nic_.getMACAddress(name), upper(ip.substr(at + 11, 17))) << name;
    }
    EXPECT_EQ(nic_.getMACAddress("vmnic0"), "3C:EC:EF:12:34:50");
    // The 16-character name is refused, although its first 15 characters name an interface.
    EXPECT_EQ(nic_.getMACAddress("vmnic0123456789X"), "");
    EXPECT_EQ(nic_.getMACAddress("vmnic9"), "");
    EXPECT_TRUE(
        log_.logged("ioctl call failed while obtaining MAC address of the ethernet "
                    "device: No such device"));

    const std::string speed = run("cat " + qev::layout().sysRoot + "/class/net/vmnic0/speed");
    EXPECT_EQ(speed, "10000\n") << "a veth pair that is up";
    EXPECT_EQ(nic_.getSpeedMbps("vmnic0"), 10000u);
    EXPECT_EQ(nic_.getSpeedMbps("vmnic1"), 0u) << "a link that is down has no speed";
    EXPECT_EQ(nic_.getSpeedMbps("nosuch"), 0u);
    std::string tool = run("ethtool vmnic0 2>/dev/null");
    if (!tool.empty()) {
      EXPECT_NE(tool.find("Speed: 10000Mb/s"), std::string::npos) << tool;
    }
  });
}

TEST_F(NicQueriesTest, DriverInformationAsEthtoolReports) {
  inNamespace([this] {
    // A missing ethtool does not skip the test: the loop passes over the comparisons when the
    // tool's output is empty, and the fixed expectations still apply.
    if (system("command -v ethtool >/dev/null") != 0) {
      printf("ethtool is missing: only the driver requests themselves are checked\n");
    }
    for (const char* name : {"vmnic0", "vmnic2"}) {
      std::vector<std::string> info = nic_.get_ethtool_info(name);
      ASSERT_EQ(info.size(), 4u);
      // No details file: the name itself is the link status, neither "down", "unknown" nor "up".
      EXPECT_EQ(info[1], "Other") << name;
      EXPECT_EQ(info[2], "Unknown") << name;
      std::string tool = run(std::string("ethtool -i ") + name + " 2>/dev/null");
      if (tool.empty()) continue;
      EXPECT_EQ(info[0], field(tool, "firmware-version")) << name << "\n" << tool;
      EXPECT_EQ(info[3], field(tool, "bus-info")) << name << "\n" << tool;
    }
    EXPECT_EQ(nic_.get_ethtool_info("vmnic2")[3], "tap");
    // The calls above have already opened the kept socket, so it is part of this first count; a
    // count taken before them would differ by one.
    int before = openDescriptors();
    nic_.get_ethtool_info("vmnic0");
    EXPECT_EQ(openDescriptors(), before) << "the driver-request socket is reused";

    std::vector<std::string> failed = nic_.get_ethtool_info("vmnic9");
    std::vector<std::string> expected = {"", "Other", "Unknown", ""};
    EXPECT_EQ(failed, expected);
    EXPECT_TRUE(
        log_.logged("ioctl call failed while obtaining firmware_version and bus_info : "
                    "No such device"));
  });
}

}  // namespace
