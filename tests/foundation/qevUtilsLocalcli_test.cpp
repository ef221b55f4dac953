// The utilities against the localcli stand-in of the sample host, through the real shell: the
// stand-in's formats must be what the readers parse.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "foundation/qevOSInterface.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "support/host_fakes.h"
#include "support/layout.h"

namespace {

// Finds the build directory from the path of the running test, so it does not depend on the
// working directory. /b/tests/foundation/x loses its last part three times and becomes /b. An
// unreadable link gives an empty string.
std::string buildDir() {
  char exe[PATH_MAX] = "";
  // readlink adds no terminating NUL, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string p(exe, static_cast<size_t>(n));
  for (int i = 0; i < 3; ++i) p = p.substr(0, p.rfind('/'));  // <build>/tests/foundation/x
  return p;
}

class LocalcliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bin = buildDir() + "/sim/bin";
    const char* src = getenv("QEV_SOURCE_DIR");
    struct stat st;
    // Skipping leaves SetUp at once, before the environment is touched and with active_ still
    // false.
    if (stat((bin + "/localcli").c_str(), &st) != 0 || src == nullptr)
      GTEST_SKIP() << "localcli stand-in not built";
    savedPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + savedPath_).c_str(), 1);
    setenv("QEV_SIM_HOST", (std::string(src) + "/sim/hosts/sample").c_str(), 1);
    active_ = true;
  }
  void TearDown() override {
    // TearDown runs after a skip too; without this check it would set PATH to the empty
    // savedPath_.
    if (!active_) return;
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("QEV_SIM_HOST");
  }
  qevtest::ScopedLayout paths_{"qev_lcli"};
  qevtest::FakeHostSystem host;
  qevtest::ScopedHostSystem scoped{&host};
  std::string savedPath_;
  bool active_ = false;
};

TEST_F(LocalcliTest, SampleHostThroughTheReaders) {
  qevOSInterface* os = qevSystemInterfaceFactory::getSystemInterface();
  // Writes the PCI listing to a file that the id look-ups below read, so it has to come first.
  ASSERT_EQ(os->populateHardwarePCIDetails(), 0);
  struct Ids {
    const char* address;
    const char *vendor, *device, *subVendor, *subDevice;
  } ids[] = {
      {"0000:3b:00.0", " 0x1077\n", " 0x2261\n", " 0x7305\n", " 0x029b\n"},
      {"0000:3b:00.1", " 0x1077\n", " 0x2261\n", " 0x7305\n", " 0x029b\n"},
      {"0000:5e:00.0", " 0x10df\n", " 0xe300\n", " 0x7305\n", " 0xe310\n"},
      {"0000:18:00.1", " 0x8086\n", " 0x1563\n", " 0x7305\n", " 0x35d4\n"},
      {"0000:86:00.0", " 0x15b3\n", " 0x1017\n", " 0x7305\n", " 0x0020\n"},
      {"0000:af:00.0", " 0x1000\n", " 0x10e2\n", " 0x1000\n", " 0x4000\n"},
  };
  for (const auto& i : ids) {
    // The values are the raw text after the colon, with the leading blank and the newline still on
    // them.
    auto vd = qevUtils::get_vendor_device(i.address);
    auto sub = qevUtils::get_subvendor_subdevice(i.address);
    EXPECT_EQ(vd.first, i.vendor) << i.address;
    EXPECT_EQ(vd.second, i.device) << i.address;
    EXPECT_EQ(sub.first, i.subVendor) << i.address;
    EXPECT_EQ(sub.second, i.subDevice) << i.address;
  }
  // Removes the listing file. The readers below run their own commands and do not need it.
  os->UnInitialize();

  EXPECT_EQ(qevUtils::readHostOSVersion(), "7.0.3");
  EXPECT_EQ(qevUtils::readHostOSName(), "VMwareESXi");

  // The order matters: the name map accepts just those adapters that the info map already knows.
  qevUtils::initFcInfoMap();
  qevUtils::initFcNameMap();
  EXPECT_EQ(qevUtils::getFcPciStr("vmhba2"), "0000:3b:00.0");
  EXPECT_EQ(qevUtils::getFcPciStr("vmhba4"), "0000:5e:00.0");
  // A network port resolves here as well, because the map takes VMkernel names that begin with
  // 'v', not just vmhba ones.
  EXPECT_EQ(qevUtils::getFcPciStr("vmnic0"), "0000:18:00.0");
  EXPECT_EQ(qevUtils::fcNameMap,
            (std::map<std::string, std::string>{{"20:00:00:24:ff:7e:1a:00", "vmhba2"},
                                                {"20:00:00:24:ff:7e:1a:01", "vmhba3"},
                                                {"20:00:00:10:9b:5c:3d:10", "vmhba4"}}));
  using Names = std::pair<std::string, std::string>;
  EXPECT_EQ(qevUtils::fcPortNameMap,
            (std::map<Names, std::string>{
                {{"20:00:00:24:ff:7e:1a:00", "21:00:00:24:ff:7e:1a:00"}, "vmhba2"},
                {{"20:00:00:24:ff:7e:1a:01", "21:00:00:24:ff:7e:1a:01"}, "vmhba3"},
                {{"20:00:00:10:9b:5c:3d:10", "10:00:00:10:9b:5c:3d:10"}, "vmhba4"}}));

  std::string description;
  EXPECT_EQ(qevUtils::getPCIString("vmhba4", description), 1);
  EXPECT_EQ(description, "0000:5e:00.0");
}

// Guards the column positions, since the columns are picked by number and a shifted one would give
// wrong values without an error.
TEST_F(LocalcliTest, NetworkListingsHaveTheColumnsTheEthernetReadersUse) {
  std::string out;
  ASSERT_EQ(qev::commands().capture("localcli network nic list", out), 0);
  std::istringstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("Name"), std::string::npos);
  // Drops the second heading line; data starts on the third, as "tail -n +3" also assumes.
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // Must stop the test on a short row, as w[1] and w[4] are read next.
    ASSERT_GE(w.size(), 10u) << line;
    EXPECT_EQ(w[1].size(), 12u);  // PCI address
    EXPECT_TRUE(w[4] == "Up" || w[4] == "Down") << line;
    ++rows;
  }
  // Without this count an empty listing would pass the loop unchecked.
  EXPECT_EQ(rows, 3);
  ASSERT_EQ(qev::commands().capture(
                "localcli network nic list | /usr/bin/awk '{print$1, $5}' | tail -n +3", out),
            0);
  EXPECT_EQ(out, "vmnic0 Up\nvmnic1 Down\nvmnic2 Up\n");
  ASSERT_EQ(
      qev::commands().capture("localcli network nic get -n vmnic0 | grep 'Firmware Version'", out),
      0);
  // Skips the colon and the blank after it, so the field's padding before the colon does not
  // matter.
  EXPECT_EQ(out.substr(out.find(':') + 2), "3.60 0x800013a1 1.2829.0\n");
  EXPECT_NE(qev::commands().capture("localcli network nic get -n vmnic9", out), 0);
}

}  // namespace
