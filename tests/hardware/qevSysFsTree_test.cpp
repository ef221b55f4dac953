// The sysfs tree model on a fixture tree laid out like the kernel's: a PCI function with its
// class attribute, a SCSI host below it reached through a class link, a link chain and a cycle.
#include "hardware/qevSysFsTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sysfs_fixture.h"

namespace {

using Names = std::vector<std::string>;

// Lists the direct children only, in the order the node keeps them, so comparisons with it also
// check that order.
Names childNames(const SysFsTreeElement* node) {
  Names n;
  for (const SysFsTreeElement* c : node->getChildren()) n.push_back(c->getElement()->getName());
  return n;
}

struct SysFsModel : ::testing::Test {
  qevtest::SysfsFixture fx;
  std::string sys;
  void SetUp() override {
    sys = fx.path("sys");
    const std::string f = "sys/devices/pci0000:00/0000:00:02.0";
    fx.file(f + "/class", "0x010601\n");
    fx.file(f + "/vendor", "0x8086\n");
    fx.file(f + "/label", "two  words \n");
    fx.dir(f + "/ata1/host0/scsi_host/host0");
    fx.file(f + "/ata1/host0/scsi_host/host0/proc_name", "ahci\n");
    // Three steps up from this link's folder reach ata1, so the target is ata1/host0, the SCSI
    // host itself and not the class folder of the same name.
    fx.link(f + "/ata1/host0/scsi_host/host0/device", "../../../host0");
    fx.file("sys/devices/pci0000:00/0000:00:03.0/class", "0x010000\n");
    fx.link("sys/class/scsi_host/host0",
            "../../devices/pci0000:00/0000:00:02.0/ata1/host0/scsi_host/host0");
    // Two links that point at each other, then one that points at itself by way of its parent
    // folder. Following any of them without a limit would never end.
    fx.link("sys/class/loop/a", "b");
    fx.link("sys/class/loop/b", "a");
    fx.link("sys/class/loop/self", "../loop/self");
    // Neither file, folder nor link, and a plain open for reading would block until a writer came.
    // mkfifo makes no parents, so this must follow the links that created sys/class.
    mkfifo(fx.path("sys/class/fifo").c_str(), 0600);
  }
};

TEST_F(SysFsModel, TreeAndAttributes) {
  SysFs fs;
  EXPECT_FALSE(fs.exists("class"));  // nothing before the first synchronize
  EXPECT_EQ(fs.getValue(sys + "/devices"), "");
  fs.synchronize(sys);
  EXPECT_EQ(childNames(fs.root()), (Names{"class", "devices"}));  // the FIFO makes nothing
  EXPECT_TRUE(fs.exists("proc_name", "ahci"));
  EXPECT_FALSE(fs.exists("proc_name", "sd"));
  EXPECT_TRUE(fs.exists("vendor"));
  EXPECT_FALSE(fs.exists(""));
  EXPECT_TRUE(fs.exists(sys));  // the root takes part under the synchronized path
  // 0x0100 matches the second function, whose class is 0x010000: the two given bytes followed by
  // interface 00.
  EXPECT_TRUE(fs.existsDeviceClass(0x0100));
  EXPECT_FALSE(fs.existsDeviceClass(0x0106));  // 0x010601: interface 01 never matches
  const std::string f = sys + "/devices/pci0000:00/0000:00:02.0";
  EXPECT_EQ(fs.getValue(f + "/class"), "0x010601");
  EXPECT_EQ(fs.getValue(f + "/label"), "two words ");
  EXPECT_EQ(fs.getValue(f + "/ata1"), "");
  // The folder "class" matches too, and nothing below it is searched.
  EXPECT_EQ(fs.getPaths("class", "notset"),
            (Names{sys + "/class", f + "/class", sys + "/devices/pci0000:00/0000:00:03.0/class"}));
  EXPECT_EQ(fs.getPaths("class", "0x010000"),
            (Names{sys + "/devices/pci0000:00/0000:00:03.0/class"}));
  EXPECT_EQ(fs.getPaths("devices", "notset"), (Names{sys + "/devices"}));  // nothing below a match
  EXPECT_TRUE(fs.existsPath(sys));
  // Doubled and trailing slashes do not change which node a path names.
  EXPECT_TRUE(fs.existsPath(sys + "//devices/pci0000:00/"));
  EXPECT_FALSE(fs.existsPath(fx.root()));
  EXPECT_FALSE(fs.existsPath(sys + "/devices/nothing"));
  EXPECT_FALSE(fs.existsPath(""));
  EXPECT_FALSE(fs.existsPath(sys + "/class/scsi_host/host0/proc_name"));  // never through links
  fs.toCout(true, true, 0);
  // The root counts as 0 and files count as levels: devices, pci0000:00, 0000:00:02.0, ata1,
  // host0, scsi_host, host0, proc_name make 8.
  EXPECT_EQ(fs.maxDepth(), 8);
  fs.deleteAll();
  EXPECT_FALSE(fs.exists("vendor"));
}

TEST_F(SysFsModel, ValuesThroughLinks) {
  SysFs fs;
  fs.synchronize(sys);
  // A link's own value is its target, made absolute.
  EXPECT_EQ(fs.getValue(sys + "/class/scsi_host/host0"),
            sys + "/devices/pci0000:00/0000:00:02.0/ata1/host0/scsi_host/host0");
  // Through the link into the tree.
  EXPECT_EQ(fs.getValue(sys + "/class/scsi_host/host0/proc_name"), "ahci");
  // Links in the middle of a path are followed, but the last one is not: the result is its target,
  // not what lies there.
  EXPECT_EQ(fs.getValue(sys + "/class/scsi_host/host0/device"),
            sys + "/devices/pci0000:00/0000:00:02.0/ata1/host0");
  EXPECT_EQ(fs.getValue(sys + "/class/scsi_host/host0/missing"), "");
  EXPECT_EQ(fs.getValue(fx.root() + "/elsewhere"), "");
  // Cycles end after a bounded number of links with an empty value.
  EXPECT_EQ(fs.getValue(sys + "/class/loop/a/x"), "");
  EXPECT_EQ(fs.getValue(sys + "/class/loop/self/x"), "");
  // For a link inside a cycle the value is the target text as stored, not an absolute path as for
  // the links above.
  EXPECT_EQ(fs.getValue(sys + "/class/loop/a"), "b");
}

TEST_F(SysFsModel, RootThatIsALinkAndDirectoryListings) {
  SysFs fs;
  fs.synchronize(sys + "/class/scsi_host/host0");
  // Links are not descended into, even when the link is the root itself.
  EXPECT_TRUE(fs.root()->getChildren().empty());
  Names names = {"old"};
  // The count includes "." and "..", so two functions give 4, although only their names are added.
  // What the list already held stays in it.
  EXPECT_EQ(fs.dirList(sys + "/devices/pci0000:00", names), 4);
  EXPECT_EQ(names, (Names{"0000:00:02.0", "0000:00:03.0", "old"}));
  // An endless link gives 0 and a missing folder -1, so a caller can tell them apart.
  EXPECT_EQ(fs.dirList(sys + "/class/loop/a", names), 0);
  EXPECT_EQ(fs.dirList(sys + "/nothing", names), -1);
  Names rel;
  EXPECT_EQ(fs.dirList(sys.substr(1), rel), 4);  // a leading "/" is added
}

TEST(SysFsAttribute, PrettyValuesAndFileSizes) {
  // The results fit three steps in this order: runs of blanks shrink to one, each newline becomes
  // a blank, one final blank goes. So "two  words \n" keeps a blank at its end, and "a\n\nb" keeps
  // two in the middle.
  struct Case {
    std::string raw, pretty;
  } cases[] = {
      {"two  words \n", "two words "}, {"line\n", "line"}, {"a\nb", "a b"},  {"   lead", " lead"},
      {"tab\tstays", "tab\tstays"},    {"", ""},           {"end  ", "end"}, {"a\n\nb", "a  b"},
  };
  for (const Case& c : cases) EXPECT_EQ(SysFsAttrib::_makePretty(c.raw), c.pretty) << c.raw;

  qevtest::SysfsFixture fx;
  std::string big(4096, 'x');
  // A value holds at most the first 4096 bytes, so "tail" must be missing from it.
  fx.file("sys/big", big + "tail");
  // The explicit length keeps the zero byte in the file; the value is expected to stop there.
  fx.file("sys/nul", std::string("ab\0cd", 5));
  // Files below kernel/debug read as empty although they have content.
  fx.file("sys/kernel/debug/x", "secret");
  EXPECT_EQ(SysFsAttrib("big", fx.path("sys/big")).getValue(), big);
  EXPECT_EQ(SysFsAttrib("nul", fx.path("sys/nul")).getValue(), "ab");
  EXPECT_EQ(SysFsAttrib("x", fx.path("sys/kernel/debug/x")).getValue(), "");
  EXPECT_EQ(SysFsAttrib("none", fx.path("sys/none")).getValue(), "");
  SysFsAttrib copy(SysFsAttrib("big", fx.path("sys/big")));
  EXPECT_EQ(copy.getValue(), big);
  EXPECT_EQ(copy.getValueSeparator(), " = ");

  // Sets the mode explicitly, since the mode of a new file depends on the umask of whoever runs
  // the test.
  chmod(fx.path("sys/nul").c_str(), 0640);
  SysFsAttrib a("nul", fx.path("sys/nul"));
  EXPECT_EQ(a.getPermissions(), "[-rw-r-----]");
  fx.link("sys/l", "nul");
  SysFsLink l("l", fx.path("sys/l"));
  EXPECT_EQ(l.getValue(), "nul");
  EXPECT_EQ(l.getValueSeparator(), " -> ");
  // The "l" shows that the link itself is examined and not the regular file it points to. Only the
  // type is compared, not the permission bits.
  EXPECT_EQ(l.getPermissions().substr(0, 2), "[l");
  EXPECT_EQ(SysFsDirectory("sys", fx.path("sys")).getPermissions().substr(0, 2), "[d");
  // A path that does not exist is no error: the stat data is zero and the text shows dashes
  // throughout.
  SysFsElement gone("g", fx.path("gone"));
  EXPECT_EQ(gone.getStat().st_mode, 0u);
  EXPECT_EQ(gone.getPermissions(), "[----------]");
  // A fixed path that stays the same while the fixture has moved the layout's sysRoot elsewhere.
  EXPECT_EQ(SysFs::networkPath, "/sys/class/net");
}

}  // namespace
