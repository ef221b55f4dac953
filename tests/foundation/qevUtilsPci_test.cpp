/*
 * Checks how PCI ids, adapter addresses and Fibre Channel names are read out of localcli listings.
 * The id look-ups filter a listing file that the OS interface writes beforehand and removes at the
 * end. The Fibre Channel maps instead append a listing to a working file, parse it and delete it,
 * and the adapter map must be filled before the name map. Some tests use a fake command runner to
 * pin the exact command text, others run the real shell, and the line parsers are also fed strings
 * directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "foundation/qevOSInterface.h"
#include "foundation/qevUtils.h"
#include "foundation/qevUtilsParse.h"
#include "support/fakes.h"
#include "support/host_fakes.h"
#include "support/layout.h"

namespace {

using qevtest::FakeCommandRunner;

// The blank line after each block is essential: the look-up cuts from the address to the next
// empty line, and without it the ids of the following device would be included.
const char kPciList[] =
    "0000:3b:00.0:\n"
    "   Address: 0000:3b:00.0\n"
    "   VMkernel Name: vmhba2\n"
    "   Vendor ID: 0x1077\n"
    "   Device ID: 0x2261\n"
    "   SubVendor ID: 0x1077\n"
    "   SubDevice ID: 0x029b\n"
    "\n"
    "0000:5e:00.0:\n"
    "   Address: 0000:5e:00.0\n"
    "   VMkernel Name: vadapter1\n"
    "   Vendor ID: 0x1a2b\n"
    "   Device ID: 0x3c4d\n"
    "   SubVendor ID: 0x5e6f\n"
    "   SubDevice ID: 0x0102\n"
    "\n";

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Gives each test its own directory tree with a tmp directory, where the listing and working files
// are expected.
class PciTest : public ::testing::Test {
 protected:
  // With an empty root, tmp() would point into the machine's real /tmp, so the test must not go
  // on.
  void SetUp() override { ASSERT_FALSE(paths.root().empty()); }
  std::string tmp(const char* name) { return paths.root() + "/tmp/" + name; }
  // An answer that appends the given text to the file the command redirects into.
  static FakeCommandRunner::Answer appendTo(int status, const std::string& text) {
    // Imitates the shell's redirection. The text is captured by value because the answer is run
    // later, when the caller's string may be gone.
    return {status, "", [text](const std::string& cmd) {
              // Takes what follows the last ">> " as the file name; the 3 skips the two signs and
              // the blank.
              std::string file = cmd.substr(cmd.rfind(">> ") + 3);
              std::ofstream(file, std::ios::app) << text;
            }};
  }

  qevtest::ScopedLayout paths{"qev_pci"};
  qevtest::FakeHostSystem host;
  qevtest::ScopedHostSystem scoped{&host};
  qevtest::LogCapture log;
};

// No fake runner is installed, so cat, awk and grep really run on the listing.
TEST_F(PciTest, IdLookUpsThroughTheRealPipeline) {
  std::ofstream(tmp("qev_hwlist.txt")) << kPciList;
  // grep -w keeps "SubVendor ID:" out of this answer: inside that word "Vendor" does not start at
  // a word boundary.
  auto vd = qevUtils::get_vendor_device("0000:5e:00.0");
  EXPECT_EQ(vd.first, " 0x1a2b\n");
  EXPECT_EQ(vd.second, " 0x3c4d\n");
  auto sub = qevUtils::get_subvendor_subdevice("0000:5e:00.0");
  EXPECT_EQ(sub.first, " 0x5e6f\n");
  EXPECT_EQ(sub.second, " 0x0102\n");
  unsigned v = 0;
  // The raw text can go straight to sscanf: %x skips the leading blank, accepts 0x and stops at
  // the newline.
  ASSERT_EQ(sscanf(sub.first.c_str(), "%x", &v), 1);
  EXPECT_EQ(v, 0x5e6fu);
  EXPECT_EQ(qevUtils::get_vendor_device("0000:3b:00.0").second, " 0x2261\n");
  // Not listed, "NotAvailable" and a missing list: two empty values, no error or warning.
  for (const char* a : {"0000:af:00.0", "NotAvailable"}) {
    EXPECT_EQ(qevUtils::get_vendor_device(a), std::make_pair(std::string(), std::string())) << a;
  }
  remove(tmp("qev_hwlist.txt").c_str());
  EXPECT_EQ(qevUtils::get_subvendor_subdevice("0000:5e:00.0").first, "");
  EXPECT_EQ(log.count("[WARNING]"), 0);
  EXPECT_EQ(log.count("[ERROR]"), 0);
}

TEST_F(PciTest, IdLookUpCommandTextAndUnsafeAddresses) {
  FakeCommandRunner shell;
  qevtest::ScopedCommands sc(&shell);
  // One reply covers two behaviours: a repeated key, where 0x2 replaces 0x1, and a line with no
  // known key, which is logged and otherwise ignored.
  shell.onPrefix("cat ", {0, "   Vendor ID: 0x1\nstray line\n   Vendor ID: 0x2\n", nullptr});
  auto ids = qevUtils::get_vendor_device("0000:5e:00.0");
  EXPECT_EQ(ids.first, " 0x2\n");  // a later line replaces the value
  EXPECT_EQ(log.count("Unable to fetch Vendor and Device id for 0000:5e:00.0"), 1);
  qevUtils::get_subvendor_subdevice("0000:5e:00.0");
  std::string list = tmp("qev_hwlist.txt");
  EXPECT_EQ(shell.commands(),
            (std::vector<std::string>{
                "cat " + list + " | awk '/0000:5e:00.0/,/^$/' | grep -w 'Vendor ID:\\|Device ID:'",
                "cat " + list +
                    " | awk '/0000:5e:00.0/,/^$/' | grep -w 'SubVendor ID:\\|SubDevice ID:'"}));
  // The address is placed between quotes and slashes in the command, so a quote or slash in it
  // would end the awk pattern early. Such texts, the empty one and one with a trailing blank get
  // empty ids.
  for (const char* bad : {"", "0000:5e:00.0'; rm -rf /; '", "0000/5e", "0000:5e:00.0 ", "$(x)"}) {
    EXPECT_EQ(qevUtils::get_vendor_device(bad).first, "") << bad;
    EXPECT_EQ(qevUtils::get_subvendor_subdevice(bad).second, "") << bad;
  }
  // Still the two commands from above: the refusal comes before any command is started.
  EXPECT_EQ(shell.commands().size(), 2u);
}

// A command that cannot start gives empty ids, the same values as for an unlisted device; the log
// is what tells the two apart.
TEST_F(PciTest, IdLookUpStartFailure) {
  FakeCommandRunner shell;
  qevtest::ScopedCommands sc(&shell);
  shell.setDefaultStatus(-1);
  EXPECT_EQ(qevUtils::get_subvendor_subdevice("0000:5e:00.0").first, "");
  EXPECT_EQ(log.count("occurred in identifying SubVendor and SubDevice id for 0000:5e:00.0"), 1);
  EXPECT_EQ(qevUtils::get_vendor_device("0000:5e:00.0").first, "");
  // Both look-ups have failed by now, yet together they leave one [INFO] line.
  EXPECT_EQ(log.count("[INFO]"), 1);
}

// Long lines are cut as fgets does with a 512-byte buffer, which keeps one byte for the NUL. The
// first line has 16 + 600 + 1 = 617 characters and splits into 511 and 106; the short line makes
// the third piece.
TEST(PciIdLines, PiecesOfAtMost511Characters) {
  std::string longLine = "   Vendor ID: 0x" + std::string(600, 'a') + "\n";
  auto chunks = qev::parse::fgetsChunks(longLine + "   Device ID: 0x3\n");
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 511u);
  std::pair<std::string, std::string> ids;
  int others = 0;
  // The callback receives pieces that hold neither key, here the 106 characters left over from the
  // long line.
  qev::parse::pciIdLines(longLine, "Vendor ID", "Device ID", ids,
                         [&](const std::string&) { ++others; });
  EXPECT_EQ(ids.first.size(), 511u - 13);  // the first piece's text after its ':'
  EXPECT_EQ(others, 1);                    // the rest of the long line holds no key
}

// The address is the text between the first '(' and the ')' after it. A ')' that comes earlier is
// ignored, and with no closing one the rest of the line is taken, newline included.
TEST_F(PciTest, AdapterDescription) {
  FakeCommandRunner shell;
  qevtest::ScopedCommands sc(&shell);
  const std::string cmd = "localcli storage core adapter list | grep -i 'vmhba2'";
  struct Case {
    std::string output, want;
  } cases[] = {
      {"vmhba2 qlnativefc link-up fc.x (0000:3b:00.0) QLogic Corp. adapter\n", "0000:3b:00.0"},
      {"vmhba2 broken ) then (0000:3b:00.0 no close\n", "0000:3b:00.0 no close\n"},
      {"vmhba2 no parentheses\n", "unchanged"},
      {"", "unchanged"},
  };
  for (const auto& c : cases) {
    shell.on(cmd, {0, c.output, nullptr});
    std::string out = "unchanged";
    // The result is 1 even when nothing was found, so a caller has to look at the output string,
    // which is then left as it was.
    EXPECT_EQ(qevUtils::getPCIString("vmhba2", out), 1);
    EXPECT_EQ(out, c.want) << c.output;
  }
  std::string out = "unchanged";
  // A name containing a quote would break out of the grep argument. It is answered like an adapter
  // that is not found, and the command count stays at the four cases above.
  EXPECT_EQ(qevUtils::getPCIString("vmhba2'; reboot; '", out), 1);
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(shell.commands().size(), 4u);
  // A failed start is the case that returns -1.
  shell.on(cmd, {-1, "", nullptr});
  EXPECT_EQ(qevUtils::getPCIString("vmhba2", out), -1);
  EXPECT_EQ(log.count("Error occurred in identifying PCI string."), 1);
}

// Runs both map builders on canned listings and follows the data from command text to look-up.
// Each command appends with ">>", so a leftover working file would mix old lines into the next
// listing.
TEST_F(PciTest, FibreChannelMapsFromHostListings) {
  FakeCommandRunner shell;
  qevtest::ScopedCommands sc(&shell);
  const std::string topoCmd =
      "localcli hardware pci list | grep -e 'Address: ' -e 'VMkernel Name:'>> " +
      tmp("fc_topology.txt");
  const std::string nameCmd =
      "localcli storage san fc list | grep -e 'Adapter: ' -e 'Node Name:' -e 'Port Name:'>> " +
      tmp("fc_name.txt");
  // The middle device has no VMkernel name and must be dropped without lending its address to
  // vmhba2, which leaves two entries.
  shell.on(topoCmd, appendTo(0,
                             "   Address: 0000:5e:00.0\n   VMkernel Name: vadapter1\n"
                             "   Address: 0000:00:00.0\n   VMkernel Name:\n"
                             "   Address: 0000:3b:00.0\n   VMkernel Name: vmhba2\n"));
  // vadapter9 is absent from the topology, so its node name is refused. vadapter1 has a node name
  // but no port name, so it enters fcNameMap and not fcPortNameMap.
  shell.on(nameCmd, appendTo(0,
                             "   Adapter: vadapter1\n   Node Name: 20:00:00:11:22:33:44:01\n"
                             "   Adapter: vadapter9\n   Node Name: 20:00:00:11:22:33:44:02\n"
                             "   Adapter: vmhba2\n   Node Name: 20:00:00:24:ff:7e:1a:00\n"
                             "   Port Name: 21:00:00:24:ff:7e:1a:00\n"));
  // Must run before initFcNameMap, which checks its adapters against the map filled here.
  qevUtils::initFcInfoMap();
  qevUtils::initFcNameMap();
  EXPECT_EQ(shell.commands(), (std::vector<std::string>{topoCmd, nameCmd}));
  EXPECT_FALSE(exists(tmp("fc_topology.txt")));
  EXPECT_FALSE(exists(tmp("fc_name.txt")));

  EXPECT_EQ(qevUtils::fcGeoIDMap.size(), 2u);
  EXPECT_EQ(qevUtils::getFcGeoIDPciStr("vadapter1"),
            std::make_pair(std::string("0000:5e:00.0"), std::string("vadapter1")));
  EXPECT_EQ(qevUtils::getFcPciStr("vmhba2"), "0000:3b:00.0");
  EXPECT_EQ(qevUtils::getFcPciStr("vmhba9"), "NotAvailable");
  EXPECT_TRUE(qevUtils::OsNameInHardwarePciList("vmhba2"));
  // Names are compared with case, so VMHBA2 is a different adapter.
  EXPECT_FALSE(qevUtils::OsNameInHardwarePciList("VMHBA2"));

  EXPECT_EQ(qevUtils::fcNameMap.size(), 2u);
  EXPECT_EQ(qevUtils::getFcOsDevicename("20:00:00:11:22:33:44:01"), "vadapter1");
  EXPECT_EQ(qevUtils::getFcOsDevicename("20:00:00:24:ff:7e:1a:00"), "vmhba2");
  EXPECT_EQ(qevUtils::getFcOsDevicename("20:00:00:11:22:33:44:02"), "NotAvailable");
  using Names = std::pair<std::string, std::string>;
  EXPECT_EQ(qevUtils::fcPortNameMap,
            (std::map<Names, std::string>{
                {{"20:00:00:24:ff:7e:1a:00", "21:00:00:24:ff:7e:1a:00"}, "vmhba2"}}));
  EXPECT_EQ(log.count("vadapter1       0000:5e:00.0        vadapter1"), 1);
  EXPECT_EQ(log.count("20:00:00:11:22:33:44:01       vadapter1"), 1);
  EXPECT_EQ(log.count("-----Printing FcNameMap-----"), 1);

  EXPECT_EQ(qevUtils::getFcGeoIDInfo("vmhba9"), std::vector<std::string>{});
  EXPECT_EQ(qevUtils::getFcGeoIDInfo("vmhba2").size(), 3u);
}

// Both builders fail and must still delete their files, or the next append would continue them.
// Status 256 is a wait status with exit code 1 in its upper byte, which is what grep returns when
// no line matches.
TEST_F(PciTest, FibreChannelMapFailuresRemoveTheWorkingFile) {
  FakeCommandRunner shell;
  qevtest::ScopedCommands sc(&shell);
  // A host without Fibre Channel: grep passes nothing and fails; the file exists but is empty.
  shell.onPrefix("localcli storage san fc list", appendTo(256, ""));
  // A name with no address line before it cannot be paired, so the topology counts as not found
  // although the command succeeded.
  shell.onPrefix("localcli hardware pci list", appendTo(0, "   VMkernel Name: vmhba2\n"));
  qevUtils::initFcInfoMap();
  qevUtils::initFcNameMap();
  EXPECT_EQ(log.count("Unable to find FC topology information."), 1);
  EXPECT_EQ(log.count("Error occurred in gathering localcli storage SAN information"), 1);
  EXPECT_TRUE(qevUtils::fcGeoIDMap.empty());
  EXPECT_EQ(qevUtils::getFcOsDevicename("20:00:00:24:ff:7e:1a:00"), "NotAvailable");
  EXPECT_FALSE(exists(tmp("fc_topology.txt")));
  EXPECT_FALSE(exists(tmp("fc_name.txt")));

  // The command ran but wrote nothing: the file cannot be opened.
  shell.onPrefix("localcli hardware pci list", {0, "", nullptr});
  // A different message from the one above: here there is no file to open, there a file without a
  // usable pair.
  qevUtils::initFcInfoMap();
  EXPECT_EQ(log.count("Error occurred in gathering FC topology information."), 1);
}

// Feeds the three line parsers directly. An address or node name waits for its partner, and these
// cases check that it is forgotten when the partner is empty or refused, instead of being joined
// to the next device.
TEST(FcListingReaders, PairsNeverCrossDevices) {
  struct Case {
    const char* name;
    std::string topology;
    std::map<std::string, std::string> want;  // name -> address
  } topo[] = {
      // clang-format off
      {"a pair, then an empty name", "Address: A1\nVMkernel Name: vadapter1\nAddress: A2\nVMkernel Name:\n", {{"vadapter1", "A1"}}},
      {"empty address",
       "Address: A1\nVMkernel Name: x\nAddress: \nVMkernel Name: vmhba5\nAddress: A3\nVMkernel Name: vmhba6\n", {{"vmhba6", "A3"}}},
      {"name without v", "Address: A1\nVMkernel Name: hba1\n", {}},
      {"first line wrong", "VMkernel Name: vmhba1\nAddress: A1\nVMkernel Name: vmhba1\n", {}},
      {"no lines", "", {}},
      // clang-format on
  };
  // In the "empty address" case x is dropped for not starting with 'v', and vmhba5 is dropped
  // because its address is empty; it must not inherit A1. Just vmhba6 with A3 remains.
  for (const auto& c : topo) {
    std::istringstream in(c.topology);
    std::map<std::string, std::pair<std::string, std::string>> m;
    qev::parse::fcTopology(in, m);
    std::map<std::string, std::string> got;
    for (auto& [k, v] : m) {
      got[k] = v.first;
      // The map value repeats its own key as the second half of the pair.
      EXPECT_EQ(v.second, k);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }

  // Stands in for the look-up in the topology map. rfind with position 0 tests the start of the
  // name and nothing further.
  auto known = [](const std::string& a) { return a.rfind("vmhba", 0) == 0; };
  struct NameCase {
    const char* name;
    std::string listing;
    std::map<std::string, std::string> want;  // node -> adapter
  } names[] = {
      // clang-format off
      // A refused adapter's node name must not pair with the next adapter.
      {"refused then known", "Adapter: other1\nNode Name: N1\nAdapter: vmhba2\nNode Name: N2\n", {{"N2", "vmhba2"}}},
      {"refused, known without node",
       "Adapter: other1\nNode Name: N1\nAdapter: vmhba2\nAdapter: vmhba3\nNode Name: N3\n", {{"N3", "vmhba3"}}},
      {"empty adapter", "Adapter: \nNode Name: N1\nAdapter: vmhba2\nNode Name: N2\n", {{"N2", "vmhba2"}}},
      {"first line wrong", "Node Name: N1\nAdapter: vmhba2\n", {}},
      // clang-format on
  };
  for (const auto& c : names) {
    // A listing that does not begin with an adapter line yields nothing at all, which shows it was
    // cut or is in another format.
    std::istringstream in(c.listing);
    std::map<std::string, std::string> m;
    qev::parse::fcNames(in, known, m);
    EXPECT_EQ(m, c.want) << c.name;
  }

  // The port names beside the node names: one entry per block of a known adapter.
  using Names = std::pair<std::string, std::string>;
  // Node name alone cannot serve as the key here: vmhba2 and vmhba3 both report N1, and it takes
  // P1 and P2 to keep them as two entries. The order of node and port name inside a block does not
  // matter, but both must be present.
  struct PortCase {
    const char* name;
    std::string listing;
    std::map<Names, std::string> want;  // (node, port) -> adapter
  };
  // clang-format off
  const PortCase ports[] = {
      {"two adapters, one node name",
       "Adapter: vmhba2\nNode Name: N1\nPort Name: P1\nAdapter: vmhba3\nNode Name: N1\nPort Name: P2\n",
       {{{"N1", "P1"}, "vmhba2"}, {{"N1", "P2"}, "vmhba3"}}},
      {"port name before the node name", "Adapter: vmhba2\nPort Name: P1\nNode Name: N1\n",
       {{{"N1", "P1"}, "vmhba2"}}},
      {"no port name", "Adapter: vmhba2\nNode Name: N1\nAdapter: vmhba3\nNode Name: N1\n", {}},
      // A block's names never pair with another block's.
      {"names of two blocks", "Adapter: vmhba2\nNode Name: N1\nAdapter: vmhba3\nPort Name: P2\n", {}},
      {"refused adapter", "Adapter: other1\nNode Name: N1\nPort Name: P1\n", {}},
      {"empty port name", "Adapter: vmhba2\nNode Name: N1\nPort Name:\n", {}},
      {"first line wrong", "Node Name: N1\nAdapter: vmhba2\nNode Name: N1\nPort Name: P1\n", {}},
  };
  // clang-format on
  for (const auto& c : ports) {
    std::istringstream in(c.listing);
    std::map<Names, std::string> m;
    qev::parse::fcPortNames(in, known, m);
    EXPECT_EQ(m, c.want) << c.name;
  }
}

// Shares the fixture above, so the listing file lies in the same kind of temporary tree.
class OsInterfaceTest : public PciTest {};

// Follows the listing file through its life: written by populateHardwarePCIDetails, removed by
// UnInitialize. A return of 0 says that the command was started, not that it delivered a listing.
TEST_F(OsInterfaceTest, PciListFileWrittenAndRemoved) {
  qevOSInterface* os = qevSystemInterfaceFactory::getSystemInterface();
  ASSERT_NE(os, nullptr);
  // The factory hands out the single shared instance, so state kept in it would outlast this test.
  EXPECT_EQ(os, qevVmwareOSInterface::getInstance());
  os->Initialize();
  // The real shell, with no localcli on the path: an empty file and the answer 0.
  std::string list = tmp("qev_hwlist.txt");
  {
    // The inner block ends the fake runner's life, so the same call further down reaches the real
    // shell.
    FakeCommandRunner shell;  // first check the exact command text
    qevtest::ScopedCommands sc(&shell);
    EXPECT_EQ(os->populateHardwarePCIDetails(), 0);
    EXPECT_EQ(shell.commands(), std::vector<std::string>{"localcli hardware pci list > " + list});
  }
  std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  // The usual tool directories stay on the path but localcli is not found. The shell still creates
  // the redirect target before the command fails, hence an empty file.
  setenv("PATH", "/nonexistent-qev-bin:/usr/bin:/bin", 1);
  EXPECT_EQ(os->populateHardwarePCIDetails(), 0);
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_TRUE(exists(list));
  std::ifstream in(list);
  // peek also gives EOF for a file that failed to open, so the existence check has to come before
  // it.
  EXPECT_EQ(in.peek(), EOF);
  os->UnInitialize();
  EXPECT_FALSE(exists(list));
  os->UnInitialize();  // nothing to remove

  // A start failure answers -1 and leaves an existing file alone.
  std::ofstream(list) << "old";
  {
    FakeCommandRunner shell;
    shell.setDefaultStatus(-1);
    qevtest::ScopedCommands sc(&shell);
    // The shell never ran, so the redirection did not empty the old file either.
    EXPECT_EQ(os->populateHardwarePCIDetails(), -1);
  }
  EXPECT_TRUE(exists(list));
  // No tmp directory: the answer is still 0 and no file appears.
  system(("rm -rf '" + paths.root() + "/tmp'").c_str());
  // Without the directory the shell cannot create the target, but it did start, so the answer does
  // not change.
  EXPECT_EQ(os->populateHardwarePCIDetails(), 0);
  EXPECT_FALSE(exists(list));

  // The NVMe calls do nothing on this interface: the list keeps its one entry, and 0 is returned
  // with the output string untouched, so 0 does not mean that a value was found.
  std::list<std::string> nvme{"x"};
  os->populateNvmeInstances(nvme);
  EXPECT_EQ(nvme.size(), 1u);
  std::string out = "keep";
  EXPECT_EQ(os->getNvmePCIAddress("nvme0", out), 0);
  EXPECT_EQ(os->getNvmeSubSystemVendorID("nvme0", out), 0);
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(os->getPciIdInfo("0000:3b:00.0").empty());
}

}  // namespace
