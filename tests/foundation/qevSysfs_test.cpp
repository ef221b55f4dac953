/*
 * Exercises the readers for sysfs and proc files against small files in temporary directories:
 * single values, raw buffers, whole files, lines, directory filters, NIC port numbers and uptime.
 * Readers that return a pointer give null on failure and otherwise memory the caller frees, while
 * the numeric ones return a reserved value. Later tests redirect the fixed kernel paths through a
 * test layout and measure elapsed time on a fake clock.
 */
#include "foundation/qevSysfs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/fakes.h"
#include "support/layout.h"
#include "support/temp_dir.h"

namespace {

class SysfsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }

  std::string write(const std::string& name, const std::string& content) {
    std::string p = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the content is in the file
    // before a reader opens it.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string str(const std::string& content) {
    char* s = get_sysfs_str(write("attr", content).c_str());
    // Null gets a text of its own because an empty string is a valid result, for example for a
    // file with just a newline.
    if (s == nullptr) return "<null>";
    std::string r(s);
    free(s);
    return r;
  }
  // Must stay declared before dir_, which is initialised from it.
  qevtest::TempDir tmp_{"qev_sysfs"};
  std::string dir_ = tmp_.path();
};

dirent entry(const char* name) {
  dirent d{};
  // Copies one byte less than the field holds, so the zeroed last byte always ends the name.
  strncpy(d.d_name, name, sizeof d.d_name - 1);
  return d;
}

// One read takes at most 4096 bytes and the result ends at the first newline or NUL. The tail
// after 4096 characters is therefore lost, and a file that is empty or starts with NUL gives null.
TEST_F(SysfsTest, StrFirstLineOfOneRead) {
  struct Case {
    std::string content, want;
  } cases[] = {
      {"\n", ""},
      {"abc\ndef\n", "abc"},
      {"one line", "one line"},
      {std::string("\0abc", 4), "<null>"},
      {"", "<null>"},
      {std::string(4096, 'x'), std::string(4096, 'x')},
      {std::string(4096, 'x') + "tail\n", std::string(4096, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.content), c.want) << c.content.size();
  EXPECT_EQ(get_sysfs_str((dir_ + "/missing").c_str()), nullptr);
}

TEST_F(SysfsTest, BufKeepsRawBytesAndLeavesLengthOnFailure) {
  int64_t len = 77;
  EXPECT_EQ(get_sysfs_buf(write("empty", "").c_str(), &len), nullptr);
  EXPECT_EQ(get_sysfs_buf((dir_ + "/missing").c_str(), &len), nullptr);
  EXPECT_EQ(len, 77);
  // The explicit length keeps the bytes after the NUL, which the plain constructor would drop.
  std::string raw("a\0b\nc", 5);
  unsigned char* b = get_sysfs_buf(write("raw", raw).c_str(), &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), raw);
  free(b);
  b = get_sysfs_buf(write("big", std::string(5000, 'y')).c_str(), &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(len, 4096);
  free(b);
}

// The failure value is also a possible content: a file holding -1 cannot be told from an
// unreadable one by get_sysfs_int.
TEST_F(SysfsTest, TypedReadersGiveFailureValueOnMissingOrUnscannable) {
  std::string missing = dir_ + "/missing";
  std::string letters = write("letters", "zz\n");
  EXPECT_EQ(get_sysfs_shex(missing.c_str()), 0xFFFF);
  EXPECT_EQ(get_sysfs_int(letters.c_str()), -1);
  EXPECT_EQ(get_sysfs_int(missing.c_str()), -1);
  EXPECT_EQ(get_sysfs_uint(letters.c_str()), ~0U);
  EXPECT_EQ(get_sysfs_ihex(letters.c_str()), ~0U);
  EXPECT_EQ(get_sysfs_llhex(missing.c_str()), ~0ULL);
  EXPECT_EQ(get_sysfs_lhex(letters.c_str()), ~0UL);
  EXPECT_EQ(get_sysfs_ullong(letters.c_str()), ~0ULL);
  EXPECT_EQ(get_sysfs_llong(letters.c_str()), -1L);
  EXPECT_EQ(get_sysfs_chex(letters.c_str()), -1);
  EXPECT_EQ(get_sysfs_chex(missing.c_str()), -1);

  // Hex values are accepted with and without the 0x prefix.
  EXPECT_EQ(get_sysfs_ihex(write("h1", "0x8086\n").c_str()), 0x8086u);
  EXPECT_EQ(get_sysfs_ihex(write("h2", "8086\n").c_str()), 0x8086u);
  EXPECT_EQ(get_sysfs_shex(write("h3", "0x1a2b\n").c_str()), 0x1a2b);
  EXPECT_EQ(get_sysfs_chex(write("h4", "0xff\n").c_str()), 255);
  EXPECT_EQ(get_sysfs_int(write("d1", "-42\n").c_str()), -42);
  EXPECT_EQ(get_sysfs_uint(write("d2", "6\n").c_str()), 6u);
  // One below the largest 64-bit value, which is itself the failure value.
  EXPECT_EQ(get_sysfs_ullong(write("d3", "18446744073709551614\n").c_str()),
            18446744073709551614ULL);
  EXPECT_EQ(get_sysfs_llong(write("d4", "-9000000000\n").c_str()), -9000000000L);
  EXPECT_EQ(get_sysfs_llhex(write("h5", "ffffffff00000000\n").c_str()), 0xffffffff00000000ULL);
}

TEST(SysfsFilters, KeepAndDrop) {
  struct Case {
    // The signature scandir expects of a filter, where a non-zero result keeps the entry.
    int (*filter)(const dirent*);
    const char* name;
    bool keep;
  } cases[] = {
      {file_select, ".", false},
      {file_select, "..", false},
      {file_select, ".hidden", true},
      {file_select, "..x", true},
      {file_select, "eth0", true},
      {proc_select, "1", true},
      {proc_select, "987", true},
      {proc_select, "0", false},
      {proc_select, "self", false},
      {pci_select, "0000:3b:00.1", true},
      {pci_select, "0000:3b:00", false},
      {pci_select, "pci0000:00", false},
      {pci_dev_filter, "0000:3b:00.1", true},
      {pci_dev_filter, "0000:3b:00.1:pcie001", false},
      {pci_dev_filter, "pci0000:00", false},
      {pci_dev_filter, "0000:3b", false},
      {enet_select, ".", false},
      {enet_select, "..", false},
      {enet_select, "a..b", false},
      {enet_select, "no-such-interface-qev", false},
  };
  for (const auto& c : cases) {
    dirent d = entry(c.name);
    EXPECT_EQ(c.filter(&d) != 0, c.keep) << c.name;
  }
  // Runs only where the real loopback entry can be read, since the filter looks at the interface's
  // address length.
  if (access("/sys/class/net/lo/addr_len", R_OK) == 0) {
    dirent lo = entry("lo");
    EXPECT_NE(enet_select(&lo), 0);  // loopback has a 6-byte address
  }
}

TEST_F(SysfsTest, ReadFileAndLines) {
  std::string big(5000, 'z');
  FileData* d = ReadFile(write("big", big).c_str());
  ASSERT_NE(d, nullptr);
  // Unlike the attribute readers, ReadFile is not limited to 4096 bytes. The content also ends
  // with a NUL, which the string comparison below relies on.
  EXPECT_EQ(d->count, 5000);
  EXPECT_EQ(std::string(d->content), big);
  free(d);
  EXPECT_EQ(ReadFile((dir_ + "/missing").c_str()), nullptr);
  EXPECT_EQ(ReadFile(nullptr), nullptr);

  // Only lines ended by a newline count, so "ccc" is dropped. A file without a newline gives a
  // valid result with count 0, not null.
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nbb\nccc", {"a", "bb"}}, {"a\nbb\n", {"a", "bb"}}, {"no newline", {}}, {"", {}},
      {"\n\n", {"", ""}},
  };
  for (const auto& c : cases) {
    FileLines* l = ReadFileLines(write("lines", c.content).c_str());
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, c.lines.size()) << c.content;
    for (uint32_t i = 0; i < l->count; ++i) EXPECT_EQ(l->lines[i], c.lines[i]);
    // The lines are not freed one by one. The data block goes first, because its pointer is stored
    // in l.
    free(l->data);
    free(l);
  }
  EXPECT_EQ(ReadFileLines((dir_ + "/missing").c_str()), nullptr);
}

TEST_F(SysfsTest, NicPortFromNetDirectoryAndDeviceLink) {
  // net/<if>/device -> ../../devices/.../<pci function>, device/net lists the device's interfaces.
  auto mkdev = [&](const std::string& dev, std::initializer_list<const char*> ifs) {
    // A failed assertion in here leaves only the lambda, and the test body carries on.
    ASSERT_EQ(mkdir((dir_ + "/" + dev).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/" + dev + "/net").c_str(), 0755), 0);
    for (const char* i : ifs) {
      mkdir((dir_ + "/" + dev + "/net/" + i).c_str(), 0755);
      mkdir((dir_ + "/class/" + i).c_str(), 0755);
      ASSERT_EQ(symlink((dir_ + "/" + dev).c_str(), (dir_ + "/class/" + i + "/device").c_str()), 0);
    }
  };
  // Must exist before the first mkdev call, which creates the interface directories inside it.
  ASSERT_EQ(mkdir((dir_ + "/class").c_str(), 0755), 0);
  mkdev("0000:18:00.0", {"vmnic0"});
  mkdev("0000:18:00.1", {"vmnic1"});
  mkdev("0000:86:00.x", {"eth4"});
  mkdev("0000:3b:00.0", {"enpa", "enpb"});
  // This interface links to a device whose net directory lists only enpa and enpb.
  mkdir((dir_ + "/class/stray").c_str(), 0755);
  ASSERT_EQ(symlink((dir_ + "/0000:3b:00.0").c_str(), (dir_ + "/class/stray/device").c_str()), 0);
  std::string root = dir_ + "/class";
  // With a single interface on the device, the port is the PCI function plus one: 00.0 gives 1 and
  // 00.1 gives 2. With several, it is the position in name order.
  EXPECT_EQ(get_nic_port_at(root.c_str(), "vmnic0"), 1);
  EXPECT_EQ(get_nic_port_at(root.c_str(), "vmnic1"), 2);  // function 1
  EXPECT_EQ(get_nic_port_at(root.c_str(), "eth4"), 1);    // last character no digit
  EXPECT_EQ(get_nic_port_at(root.c_str(), "enpb"), 2);    // second in name order, no link read
  EXPECT_EQ(get_nic_port_at(root.c_str(), "stray"), -1);  // not listed by its device
  EXPECT_EQ(get_nic_port_at(root.c_str(), "missing"), -1);
  // A name is one path component.
  for (const char* bad : {"../class/vmnic0", "vmnic0/..", "a/b", "..", ""})
    EXPECT_EQ(get_nic_port_at(root.c_str(), bad), -1) << bad;
  EXPECT_EQ(get_nic_port("../../../etc"), -1);
}

// Only the first number counts: 5.07 seconds become 5 * 100 + 7 = 507. Zero stands for a file that
// is missing or cannot be parsed.
TEST_F(SysfsTest, UptimeInHundredths) {
  EXPECT_EQ(uptime_from(write("up1", "5.07 12.00\n").c_str()), 507);
  EXPECT_EQ(uptime_from(write("up2", "123456.89 1.0\n").c_str()), 12345689);
  EXPECT_EQ(uptime_from(write("up3", "garbage\n").c_str()), 0);
  EXPECT_EQ(uptime_from((dir_ + "/missing").c_str()), 0);
  EXPECT_GT(uptime(), 0);
}

// The fixed kernel paths come from the layout: a test tree stands in for /sys and /proc.
TEST(SysfsLayout, KernelPathsFollowTheLayout) {
  qevtest::ScopedLayout paths("qev_sysfs_layout");
  const std::string net = paths.root() + "/sys/class/net";
  auto put = [](const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  };
  const std::string dev = paths.root() + "/sys/devices/0000:18:00.1";
  std::filesystem::create_directories(dev + "/net/vmnic1");
  std::filesystem::create_directories(net + "/vmnic1");
  std::filesystem::create_directories(net + "/ib0");
  std::filesystem::create_directories(paths.root() + "/proc");
  ASSERT_EQ(symlink(dev.c_str(), (net + "/vmnic1/device").c_str()), 0);
  put(net + "/vmnic1/addr_len", "6\n");
  // An address of 20 bytes is not an Ethernet address, so the filter drops ib0, while the 6 of
  // vmnic1 passes.
  put(net + "/ib0/addr_len", "20\n");
  put(paths.root() + "/proc/uptime", "5.07 12.00\n");

  dirent vmnic1 = entry("vmnic1"), ib0 = entry("ib0");
  EXPECT_NE(enet_select(&vmnic1), 0);
  EXPECT_EQ(enet_select(&ib0), 0);
  EXPECT_EQ(get_nic_port("vmnic1"), 2);  // function 1 of its device
  EXPECT_EQ(uptime(), 507);
}

TEST(Etime, BorrowsASecondAndMovesTheStampOn) {
  qevtest::FakeClock fake(3);
  qevtest::ScopedClock sc(&fake);
  fake.advance(std::chrono::milliseconds(100));  // now 3.1 s
  etime_state s{};
  // From 1.9 s to 3.1 s the microseconds would be 100000 - 900000, below zero, so a second is
  // borrowed: 1 s and 200000 us, or 1200 ms.
  s.previous = {1, 900000};
  EXPECT_EQ(get_etime(&s), 1200);
  EXPECT_EQ(s.previous.tv_sec, 3);
  EXPECT_EQ(s.previous.tv_usec, 100000);
  // Set back by hand, because the call above moved the stamp to the present.
  s.previous = {1, 900000};
  EXPECT_EQ(get_uetime(&s), 1200000);
  fake.advance(std::chrono::microseconds(2500));
  // Counts from the previous call, not from the stamp set by hand, so only the 2500 us just added
  // appear.
  EXPECT_EQ(get_uetime(&s), 2500);
  // Stamps the present time, so the next reading covers just the two seconds that follow.
  EXPECT_EQ(init_etime(&s), 0);
  fake.advance(std::chrono::seconds(2));
  EXPECT_EQ(get_etime(&s), 2000);
}

}  // namespace
