// The PCI device tree: a fixture tree of functions with configuration images and VPD, named
// from a fixture ID file; the VPD and capability decoders on byte tables; the slot look-ups; and
// this machine's own tree against lspci.
#include "hardware/qevPciTree.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/sysfs_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Text = std::unique_ptr<char, decltype(&free)>;

// Releases a whole tree, children first.
void destroyTree(pci_node* n) {
  // Siblings are walked in the loop and children by recursion, so next is read before the node is
  // freed.
  while (n != nullptr) {
    pci_node* next = n->next;
    destroyTree(n->child);
    // pci_node_destroy moves a remaining child into the place of its parent, as
    // DestroyKeepsTheTreeLinked checks. The children are already freed here, so the pointer is
    // cleared first, or freed nodes would be linked back in.
    n->child = nullptr;
    pci_node_destroy(n);
    n = next;
  }
}

// Owns one tree for the length of a test. The test itself points pci_root at the root; the
// destructor clears that global again, so no later test looks into a freed tree.
struct Tree {
  pci_node* root = pci_node_create();
  ~Tree() {
    destroyTree(root);
    pci_root = nullptr;
  }
};

// A configuration image: ids, status with a capability list, and the given capabilities
// (id, offset, next) with a PCI Express link width when id is 10h.
Bytes config(uint16_t vendor, uint16_t device, uint8_t rev, std::vector<std::vector<int>> caps = {},
             unsigned width = 0) {
  // Multi-byte fields are little-endian, so vendor 0x7306 is stored as 06 73. The buffer has the
  // full 256 bytes because the capability decoders get a pointer and no length.
  Bytes c(256, 0);
  c[0] = vendor & 0xFF;
  c[1] = vendor >> 8;
  c[2] = device & 0xFF;
  c[3] = device >> 8;
  c[8] = rev;
  if (!caps.empty()) {
    // Bit 4 of the status register says that a capability list exists, and byte 34h holds the
    // offset of its first entry. Without capabilities both stay zero, which is the "no list" case.
    c[6] = 0x10;
    c[0x34] = static_cast<uint8_t>(caps[0][1]);
  }
  for (const std::vector<int>& cap : caps) {
    c[cap[1]] = static_cast<uint8_t>(cap[0]);
    c[cap[1] + 1] = static_cast<uint8_t>(cap[2]);
    // An express capability at F0h would have its link status at 102h, outside the image, so no
    // width is written for it. The walk tests use this to check a capability too near the end.
    if (cap[0] == 0x10 && cap[1] + 0x13 < 256) {
      // The link width sits in bits 4 to 9 of the 16-bit link status, across both bytes. Width 16
      // gives 0x100, stored as 00 01; width 8 gives 0x80, stored as 80 00.
      c[cap[1] + 0x12] = static_cast<uint8_t>(width << 4);
      c[cap[1] + 0x13] = static_cast<uint8_t>(width >> 4);
    }
  }
  return c;
}

// VPD: identifier string, then optional read-only and read-write sections of keywords.
Bytes vpd(const std::string& name, std::vector<std::pair<std::string, std::string>> ro,
          std::vector<std::pair<std::string, std::string>> rw, bool withRo = true) {
  // The high length byte is fixed at zero, so the name must be shorter than 256 bytes.
  Bytes v = {0x82, static_cast<uint8_t>(name.size()), 0};
  v.insert(v.end(), name.begin(), name.end());
  // Builds the body first because its length goes in front of it, low byte first. A keyword takes
  // two letters, one length byte and the value, so a value may have at most 255 bytes.
  auto section = [&v](uint8_t tag, const std::vector<std::pair<std::string, std::string>>& kw) {
    Bytes body;
    for (const auto& k : kw) {
      body.push_back(k.first[0]);
      body.push_back(k.first[1]);
      body.push_back(static_cast<uint8_t>(k.second.size()));
      body.insert(body.end(), k.second.begin(), k.second.end());
    }
    v.push_back(tag);
    v.push_back(static_cast<uint8_t>(body.size()));
    v.push_back(static_cast<uint8_t>(body.size() >> 8));
    v.insert(v.end(), body.begin(), body.end());
  };
  // An empty ro list still writes a section of length zero; withRo = false leaves the section out.
  // The decoder tells these apart, and so do the cases in PciVpd.Sections.
  if (withRo) section(0x90, ro);
  if (!rw.empty()) section(0x91, rw);
  v.push_back(0x78);
  return v;
}

// Flattens a keyword list into strings that can be compared. The list ends in a node with an empty
// key and a null value, which shows up as "=<end>"; a null list gives an empty vector.
std::vector<std::string> keys(const vpd_node* n) {
  std::vector<std::string> out;
  for (; n != nullptr; n = n->next)
    out.push_back(std::string(n->key) + "=" + (n->value ? n->value : "<end>"));
  return out;
}

// Indentation by tabs carries the meaning: no tab for a vendor or class, one for a device or
// subclass, two for a subsystem or programming interface. Device 8086:2922 and subsystem 7306:0201
// are left out on purpose of the lookups below, which expect null names for them.
const char kIds[] =
    "# comment line\n"
    "7306  Qevora Example Systems\n"
    "\t0100  QEV RAID Adapter\n"
    "\t\t7306 0011  QEV RAID Adapter 8i\n"
    "\t0200  QEV Root Port\n"
    "8086  Intel Corporation\n"
    "\t1237  440FX - 82441FX PMC [Natoma]\n"
    "C 01  Mass storage controller\n"
    "\t04  RAID bus controller\n"
    "\t06  SATA controller\n"
    "\t\t01  AHCI 1.0\n"
    "C 06  Bridge\n"
    "\t00  Host bridge\n"
    "\t04  PCI bridge\n"
    "\t\t00  Normal decode\n";

struct PciTree : ::testing::Test {
  qevtest::SysfsFixture fx;
  // Taken when the fixture is constructed, before SetUp replaces the global, so that TearDown can
  // put the original list back for PciMachine.
  const char** savedIds = pci_ids;
  std::string idsPath;
  // The last entry stays null because readers of pci_ids, such as the loop in PciMachine, stop
  // there.
  const char* ids[3] = {nullptr, nullptr, nullptr};

  void SetUp() override {
    // Lays out four functions: a host bridge, a root port and a SATA controller side by side, and
    // a RAID adapter inside the folder of the port. That nesting is what makes the adapter a child
    // in the tree.
    const std::string bus = "sys/devices/pci0000:00/";
    fn(bus + "0000:00:00.0", "0x8086", "0x1237", "0x0000", "0x0000", "0x060000",
       config(0x8086, 0x1237, 2));
    fn(bus + "0000:00:01.0", "0x7306", "0x0200", "0x7306", "0x0201", "0x060400",
       config(0x7306, 0x0200, 1, {{0x01, 0x40, 0x50}, {0x10, 0x50, 0x00}}, 16));
    fn(bus + "0000:00:01.0/0000:01:00.0", "0x7306", "0x0100", "0x7306", "0x0011", "0x010400",
       config(0x7306, 0x0100, 3, {{0x10, 0x60, 0x00}}, 8));
    Bytes image =
        vpd("QEV RAID 8i",
            {{"PN", "QX-1234"}, {"SN", "S0001"}, {"V0", "YX-RAID-8I"}, {"V1", ""}, {"RV", "\x01"}},
            {{"YA", "asset"}});
    fx.bytes(bus + "0000:00:01.0/0000:01:00.0/vpd", image);
    fn(bus + "0000:00:1f.2", "0x8086", "0x2922", "0x8086", "0x0000", "0x010601", Bytes(64, 0));
    fx.file(bus + "0000:00:1f.2/irq", "16\n");
    fx.file(bus + "0000:00:1f.2/pcie_link:pcie", "");  // not a function
    fx.dir(bus + "0000:00:1f.2:pcie001");              // nor this
    idsPath = fx.path("pci.ids");
    fx.file("pci.ids", kIds);
    // The first path does not exist, so names turn up only if the search goes on to the second
    // entry.
    ids[0] = "/no/such/pci.ids";
    // Points into the buffer of idsPath, so that string is a member and must not change while
    // pci_ids refers to it.
    ids[1] = idsPath.c_str();
    pci_ids = ids;
  }
  void TearDown() override { pci_ids = savedIds; }

  // Writes the attribute files of one function the way sysfs shows them: text with a newline, but
  // config as raw bytes. It writes no irq file; a function without one is expected to report
  // 0xFFFF.
  void fn(const std::string& dir, const char* vendor, const char* device, const char* subvendor,
          const char* subdevice, const char* cls, const Bytes& cfg) {
    fx.file(dir + "/vendor", std::string(vendor) + "\n");
    fx.file(dir + "/device", std::string(device) + "\n");
    fx.file(dir + "/subsystem_vendor", std::string(subvendor) + "\n");
    fx.file(dir + "/subsystem_device", std::string(subdevice) + "\n");
    fx.file(dir + "/class", std::string(cls) + "\n");
    fx.bytes(dir + "/config", cfg);
  }
};

TEST_F(PciTree, ScanFillsTheTreeAndTheNames) {
  Tree t;
  pci_root = t.root;
  // Three, although four functions exist: the adapter below the port is not in the count.
  EXPECT_EQ(pci_node_scan(t.root, fx.path("sys/devices/pci0000:00").c_str()), 3);
  // Comes after the scan, since the name checks below need both the nodes and the entries of the
  // ID file.
  scan_hw_ids();

  pci_node* host = PciGetnode(0, 0, 0);
  pci_node* port = PciGetnode_str("0000:00:01.0");
  pci_node* sata = PciGetnode(0, 0x1f, 2);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(port, nullptr);
  ASSERT_NE(sata, nullptr);
  EXPECT_EQ(host->next, port);
  EXPECT_EQ(port->prev, host);
  EXPECT_EQ(PciGetnode(1, 0, 0), nullptr);  // a child: only pci_node_find sees it
  pci_node* raid = pci_node_find(t.root, 1, 0, 0);
  ASSERT_NE(raid, nullptr);
  EXPECT_EQ(port->child, raid);
  EXPECT_EQ(raid->parent, port);
  EXPECT_STREQ(raid->name, "0000:01:00.0");

  EXPECT_EQ(host->vendor_id, 0x8086);
  EXPECT_EQ(host->class_code, 0x060000u);
  EXPECT_EQ(host->revision, 2);
  // 2 is the code for an image that yields no known link width, here because it has no
  // capabilities.
  EXPECT_EQ(host->lnkwidth, 2);
  EXPECT_EQ(host->subsys, nullptr);  // subsystem 0:0
  EXPECT_EQ(host->irq, 0xFFFFu);
  EXPECT_EQ(get_pci_type(host), 2);
  EXPECT_STREQ(host->vendor->name, "Intel Corporation");
  EXPECT_STREQ(host->dev->name, "440FX - 82441FX PMC [Natoma]");
  EXPECT_STREQ(host->cls->class_name, "Bridge");
  EXPECT_STREQ(host->cls->subclass_name, "Host bridge");
  EXPECT_EQ(host->cls->progif_name, nullptr);

  // Capability id n sets bit n - 1: id 01h gives bit 0 and id 10h gives bit 15.
  EXPECT_EQ(port->caps, 1u << 0 | 1u << 15);
  EXPECT_EQ(port->lnkwidth, 11);  // x16
  EXPECT_EQ(get_pci_type(port), 6);
  EXPECT_STREQ(port->cls->progif_name, "Normal decode");
  EXPECT_STREQ(port->dev->name, "QEV Root Port");
  ASSERT_NE(port->subsys, nullptr);
  EXPECT_EQ(port->subsys->name, nullptr);  // not in the file

  EXPECT_EQ(raid->lnkwidth, 9);  // x8
  EXPECT_STREQ(raid->subsys->name, "QEV RAID Adapter 8i");
  EXPECT_STREQ(raid->cls->subclass_name, "RAID bus controller");
  EXPECT_STREQ(get_vname(0x7306), "Qevora Example Systems");
  EXPECT_STREQ(PciGetVPDProductName(raid), "QEV RAID 8i");
  EXPECT_STREQ(PciGetVPDtag(raid, "PN"), "QX-1234");
  EXPECT_STREQ(PciGetVPDtag(raid, "YA"), "asset");
  EXPECT_EQ(PciGetVPDtag(raid, "ZZ"), nullptr);
  // This name is the value of keyword V0, unlike PciGetVPDProductName above, which returns the
  // identifier string.
  EXPECT_STREQ(PciGetVPDataProductName(raid), "YX-RAID-8I");
  // The VPD look-ups above leave nothing attached to the node.
  EXPECT_EQ(raid->vpd, nullptr);
  EXPECT_TRUE(is_YX(raid->vendor_id));

  EXPECT_EQ(sata->config, nullptr);  // 64 bytes: no image
  EXPECT_EQ(sata->irq, 16u);
  EXPECT_EQ(sata->dev->name, nullptr);  // device 2922 is not in the file
  // Class 0x010601 is resolved byte by byte: 01 is the class, 06 the subclass and 01 the
  // programming interface.
  EXPECT_STREQ(sata->cls->progif_name, "AHCI 1.0");
  EXPECT_EQ(PciGetVPDProductName(sata), nullptr);
}

TEST_F(PciTree, DestroyKeepsTheTreeLinked) {
  Tree t;
  pci_root = t.root;
  pci_node_scan(t.root, fx.path("sys/devices/pci0000:00").c_str());
  pci_node* port = PciGetnode(0, 1, 0);
  pci_node* raid = port->child;
  pci_node_destroy(port);  // its child takes its place
  // The scan stores the first function in the root node itself, so t.root is the host bridge and
  // the adapter now follows it directly.
  EXPECT_EQ(t.root->next, raid);
  EXPECT_EQ(raid->prev, t.root);
  EXPECT_EQ(raid->next, PciGetnode(0, 0x1f, 2));
  // At the top level the adapter is within reach of PciGetnode, which returned null for it while
  // it was a child.
  EXPECT_EQ(PciGetnode(1, 0, 0), raid);
}

TEST(PciVpd, Sections) {
  struct Case {
    const char* what;
    Bytes image;
    const char* name;
    std::vector<std::string> tags;
  } cases[] = {
      // clang-format off
      {"name only",                  {0x82, 3, 0, 'A', 'B', 'C', 0x78},                                "ABC",   {}},
      {"read-only and read-write",   vpd("N", {{"PN", "P1"}, {"EC", ""}, {"SN", "S"}}, {{"V9", "w"}}), "N",     {"PN=P1", "SN=S", "V9=w", "=<end>"}},
      {"read-only without keywords", vpd("N", {}, {}),                                                 "N",     {"=<end>"}},
      {"read-write only",            vpd("N", {}, {{"YA", "a"}, {"YB", "b"}}, false),                  "N",     {"YA=a", "YB=b", "=<end>"}},
      {"not an identifier string",   {0x90, 3, 0, 'P', 'N', 0},                                        nullptr, {}},
      // clang-format on
  };
  // The cases show that a keyword with an empty value is dropped (EC), that a section of length
  // zero still yields the end node, and that an image without any section yields no list at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Text name(pci_get_vpdname(c.image.data(), c.image.size()), free);
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr);
    else
      EXPECT_STREQ(name.get(), c.name);
    vpd_node* tags = pci_get_vpdtags(c.image.data(), c.image.size());
    EXPECT_EQ(keys(tags), c.tags);
    pci_free_vpdtags(tags);
  }
}

TEST(PciVpd, LengthsBeyondWhatWasRead) {
  // The image has 27 bytes, and SERIAL occupies bytes 20 to 25. Cutting 4 bytes leaves 23, so just
  // three of its six characters remain and the keyword is dropped, while PN, complete by byte 16,
  // is kept.
  Bytes image = vpd("NAME", {{"PN", "PART"}, {"SN", "SERIAL"}}, {});
  // Cut inside the serial number: the walk stops before it.
  size_t cut = image.size() - 4;
  vpd_node* tags = pci_get_vpdtags(image.data(), cut);
  EXPECT_EQ(keys(tags), (std::vector<std::string>{"PN=PART", "=<end>"}));
  pci_free_vpdtags(tags);
  // A name longer than the bytes read, a section length far beyond them.
  Bytes name = {0x82, 200, 0, 'A', 'B'};
  // Unlike a keyword value, a name that runs past the data is shortened to the bytes present.
  Text n(pci_get_vpdname(name.data(), name.size()), free);
  EXPECT_STREQ(n.get(), "AB");
  // The section claims 0xFFFF bytes and keyword PN claims 0xF0 with one byte left, so the keyword
  // is dropped and the end node remains.
  Bytes big = {0x82, 1, 0, 'A', 0x90, 0xFF, 0xFF, 'P', 'N', 0xF0, 'x'};
  tags = pci_get_vpdtags(big.data(), big.size());
  EXPECT_EQ(keys(tags), (std::vector<std::string>{"=<end>"}));
  pci_free_vpdtags(tags);
  // One byte cannot hold the three-byte header of the identifier string, so there is no list, not
  // even an end node.
  EXPECT_EQ(pci_get_vpdtags(big.data(), 1), nullptr);
}

TEST(PciConfig, CapabilityWalks) {
  struct Case {
    const char* what;
    Bytes image;
    uint32_t caps;
    uint8_t width;
  } cases[] = {
      {"no list", config(1, 2, 0), 0, 2},
      {"x1", config(1, 2, 0, {{0x10, 0x40, 0}}, 1), 1u << 15, 6},
      {"x2", config(1, 2, 0, {{0x10, 0x40, 0}}, 2), 1u << 15, 7},
      {"x4", config(1, 2, 0, {{0x10, 0x40, 0}}, 4), 1u << 15, 8},
      {"x12", config(1, 2, 0, {{0x10, 0x40, 0}}, 12), 1u << 15, 10},
      {"x32", config(1, 2, 0, {{0x10, 0x40, 0}}, 32), 1u << 15, 12},
      {"x3", config(1, 2, 0, {{0x10, 0x40, 0}}, 3), 1u << 15, 2},
      {"width 0", config(1, 2, 0, {{0x10, 0x40, 0}}, 0), 1u << 15, 2},
      {"width 63", config(1, 2, 0, {{0x10, 0x40, 0}}, 63), 1u << 15, 2},
      {"id 0 and id 33", config(1, 2, 0, {{0x00, 0x40, 0x48}, {0x21, 0x48, 0}}), 1u << 31 | 1u, 2},
      {"cycle", config(1, 2, 0, {{0x05, 0x40, 0x48}, {0x09, 0x48, 0x40}}), 1u << 4 | 1u << 8, 2},
      {"pointer at the end", config(1, 2, 0, {{0x05, 0x40, 0xFF}}), 1u << 4, 2},
      {"express capability too near the end", config(1, 2, 0, {{0x10, 0xF0, 0}}), 1u << 15, 2},
  };
  // Widths 1, 2, 4, 8, 12, 16 and 32 map to the codes 6 to 12 in that order; other widths, such as
  // 3 or 63, give 2. The cycle case must end after visiting 40h and 48h once, and ids 0 and 33
  // between them set bits 0 and 31.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pci_get_caps(c.image.data()), c.caps);
    // With the express capability at F0h the capability bit is still set, but the width falls back
    // to 2 because its link status lies past byte 255.
    EXPECT_EQ(pci_get_lnkwidth(c.image.data()), c.width);
  }
}

TEST(PciSlots, TableAndVendors) {
  pci_node node{};
  node.bus = 5;
  // Without a slot table the look-ups fall back to width code 2, slot 0 and extended info 0.
  EXPECT_EQ(get_pci_width(&node), 2);
  EXPECT_EQ(get_pci_slot(&node), 0);
  EXPECT_EQ(get_pci_extended_info(&node), 0);
  // The entry carries bus 5 like the node, which is how the look-ups find it; its last field is
  // the slot number 4 expected below.
  pci_slot s{0, 5, 0, 0xA6, 13, 0, 0, 4};
  pci_slot* table[] = {&s};
  slots = table;
  slotcount = 1;
  EXPECT_EQ(get_pci_width(&node), 11);
  EXPECT_EQ(get_pci_slot(&node), 4);
  EXPECT_EQ(get_pci_extended_info(&node), 2);
  // The table lives on this stack frame, so the globals must let go of it before the test returns.
  slots = nullptr;
  slotcount = -1;
  EXPECT_TRUE(is_YX(0x7305));
  EXPECT_TRUE(is_YX(0x7306));
  EXPECT_TRUE(is_YX(0x7307));
  EXPECT_FALSE(is_YX(0x8086));
  EXPECT_EQ(get_pci_class(0x010601), 0x01u);
}

TEST(PciSlots, SlotStringsAndSlotFolders) {
  qevtest::SysfsFixture fx;
  fx.link("sys/class/scsi_host/host0",
          "../../devices/pci0000:00/0000:00:02.0/ata1/host0/scsi_host/host0");
  fx.link("sys/class/scsi_host/host6",
          "../../devices/pci0000:00/0000:00:03.0/virtio0/host6/scsi_host/host6");
  fx.dir("sys/class/other/thing");
  fx.link("sys/class/other/thing/device", "../../../devices/platform/serial8250");
  fx.link("sys/class/other/none", "../../devices/platform/serial");
  struct Case {
    const char* path;
    const char* expect;
  } cases[] = {
      {"sys/class/scsi_host/host0", "0000:00:02.0"}, {"sys/class/scsi_host/host6", "0000:00:03.0"},
      {"sys/class/other/thing", "NotAvailable"},  // through its device link
      {"sys/class/other/none", "NotAvailable"},      {"sys/class/missing", nullptr},
  };
  // The address comes from the link target, and deeper parts such as ata1 or virtio0 do not
  // matter. A path that exists but leads to no PCI function gives "NotAvailable"; a missing path
  // gives null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Text s(getPCISlotString(fx.path(c.path).c_str()), free);
    if (c.expect == nullptr)
      EXPECT_EQ(s, nullptr);
    else
      EXPECT_STREQ(s.get(), c.expect);
  }

  EXPECT_EQ(get_pcislot("0000:05:00.0"), 0);  // no slots folder
  fx.file("sys/bus/pci/slots/1/address", "0000:03:00\n");
  fx.file("sys/bus/pci/slots/10/address", "0000:05:00\n");
  fx.file("sys/bus/pci/slots/2/address", "\n");  // one byte: no address
  fx.file("sys/bus/pci/slots/3/address", "");
  // The result is a position among the folder names sorted as text, counted from 1, not the number
  // in the name: 1, 10, 2, 3 puts "10" at 2.
  EXPECT_EQ(get_pcislot("0000:05:00.0"), 2);  // "10" sorts second
  // Slot addresses carry no function number, so function .1 matches the slot 0000:03:00 as well.
  EXPECT_EQ(get_pcislot("0000:03:00.1"), 1);
  EXPECT_EQ(get_pcislot("0000:07:00.0"), 0);
  EXPECT_EQ(get_pcislot(nullptr), 0);
}

// --- this machine against lspci ----------------------------------------------------------------

struct LspciFunction {
  std::string cls, vendor, device, subvendor, subdevice;  // "name [id]"
  // Stays "00" when a line has no -r option, which is how lspci prints revision zero.
  std::string rev = "00";
};

// One "-mm -nn -D" line: address, quoted fields, and -r/-p options between them.
bool parseLspci(const std::string& line, std::string& address, LspciFunction& f) {
  size_t sp = line.find(' ');
  if (sp == std::string::npos) return false;
  address = line.substr(0, sp);
  std::vector<std::string> quoted;
  size_t i = sp;
  // Quoted fields are jumped over as a whole, so a "-r" inside a device name is not taken for the
  // option. Blanks and the -p option are passed one character at a time.
  while (i < line.size()) {
    if (line[i] == '"') {
      size_t j = line.find('"', i + 1);
      if (j == std::string::npos) return false;
      quoted.push_back(line.substr(i + 1, j - i - 1));
      i = j + 1;
    } else if (line.compare(i, 2, "-r") == 0) {
      f.rev = line.substr(i + 2, 2);
      i += 4;
    } else {
      ++i;
    }
  }
  // Class, vendor and device are required; the subsystem pair may be absent and then stays empty.
  if (quoted.size() < 3) return false;
  f.cls = quoted[0];
  f.vendor = quoted[1];
  f.device = quoted[2];
  if (quoted.size() >= 5) {
    f.subvendor = quoted[3];
    f.subdevice = quoted[4];
  }
  return true;
}

// "Name [id]" -> name, id
std::pair<std::string, std::string> split(const std::string& field) {
  // Searches from the end because names can contain brackets themselves: "440FX - 82441FX PMC
  // [Natoma] [1237]" splits into "440FX - 82441FX PMC [Natoma]" and "1237".
  size_t b = field.rfind(" [");
  if (b == std::string::npos) return {field, ""};
  return {field.substr(0, b), field.substr(b + 2, field.size() - b - 3)};
}

std::string hex(unsigned v, int digits) {
  char b[16];
  // Lower case and padded with zeros to match the text of lspci: hex(2, 2) gives "02".
  snprintf(b, sizeof b, "%0*x", digits, v);
  return b;
}

void collect(pci_node* n, std::map<std::string, pci_node*>& out) {
  for (; n != nullptr; n = n->next) {
    // A root whose scan found no function has an empty name and is left out. The map borrows the
    // nodes, so it must not be used after destroyTree.
    if (n->name[0] != '\0') out[n->name] = n;
    collect(n->child, out);
  }
}

TEST(PciMachine, FunctionsAndNamesAgreeWithLspci) {
  // Takes the first readable file of the list and later hands the same one to lspci with -i, so
  // that a difference in names cannot come from two different databases.
  const char* idsFile = nullptr;
  for (const char** p = pci_ids; *p != nullptr && idsFile == nullptr; ++p)
    if (access(*p, R_OK) == 0) idsFile = *p;
  if (idsFile == nullptr || system("command -v lspci >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "lspci or a pci.ids file is missing (pciutils, hwdata)";

  std::vector<pci_node*> roots;
  std::map<std::string, pci_node*> nodes;
  struct dirent** hosts = nullptr;
  int nh = scandir(
      "/sys/devices", &hosts,
      [](const struct dirent* e) { return strncmp(e->d_name, "pci", 3) == 0 ? 1 : 0; }, alphasort);
  // Each host bridge folder gets a root of its own. If scandir fails it returns -1, the loop does
  // not run and hosts is still null, which free accepts.
  for (int i = 0; i < nh; ++i) {
    pci_node* r = pci_node_create();
    pci_node_scan(r, (std::string("/sys/devices/") + hosts[i]->d_name).c_str());
    roots.push_back(r);
    free(hosts[i]);
  }
  free(hosts);
  // Runs once, after all the trees have been scanned.
  scan_hw_ids();
  for (pci_node* r : roots) collect(r, nodes);

  // -D prints the domain even when it is zero, so the addresses have the same form as the node
  // names, for example 0000:00:1f.2.
  std::string cmd = std::string("lspci -mm -nn -D -i ") + idsFile + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::map<std::string, LspciFunction> seen;
  char line[1024];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    std::string address;
    LspciFunction f;
    if (parseLspci(l, address, f)) seen[address] = f;
  }
  pclose(p);

  std::vector<std::string> ours, theirs;
  for (const auto& kv : nodes) ours.push_back(kv.first);
  for (const auto& kv : seen) theirs.push_back(kv.first);
  // Both maps are sorted by address, so the lists compare directly, and a function missing on
  // either side fails here. The loop below can therefore skip addresses without a node.
  EXPECT_EQ(ours, theirs);
  for (const auto& kv : seen) {
    SCOPED_TRACE(kv.first);
    auto it = nodes.find(kv.first);
    if (it == nodes.end()) continue;
    const pci_node* n = it->second;
    const LspciFunction& f = kv.second;
    EXPECT_EQ(split(f.vendor).second, hex(n->vendor_id, 4));
    EXPECT_EQ(split(f.device).second, hex(n->device_id, 4));
    // lspci prints class and subclass here, so the interface byte is shifted out: 0x010601 becomes
    // "0106".
    EXPECT_EQ(split(f.cls).second, hex(n->class_code >> 8, 4));
    if (n->config != nullptr) {  // the whole image is readable by root only
      EXPECT_EQ(f.rev, hex(n->revision, 2));
    }
    // Names: the file's, where our lists have one; lspci's stand-in texts where they have none.
    if (n->vendor != nullptr && n->vendor->name != nullptr)
      EXPECT_EQ(split(f.vendor).first, n->vendor->name);
    else
      EXPECT_EQ(split(f.vendor).first.rfind("Vendor", 0), 0u) << f.vendor;
    if (n->dev != nullptr && n->dev->name != nullptr)
      EXPECT_EQ(split(f.device).first, n->dev->name);
    else
      EXPECT_EQ(split(f.device).first.rfind("Device", 0), 0u) << f.device;
    const class_entry* c = n->cls;
    ASSERT_NE(c, nullptr);
    // lspci names the subclass and falls back to the class when the file has no subclass entry;
    // the same choice is made here.
    const char* className = c->subclass_name != nullptr ? c->subclass_name : c->class_name;
    if (className != nullptr) {
      EXPECT_EQ(split(f.cls).first, className);
    }
    if (n->subsys != nullptr && n->subsys->name != nullptr) {
      EXPECT_EQ(split(f.subdevice).first, n->subsys->name);
    }
    // Functions with subsystem 0:0 have no subsystem ids in the lspci line to compare with.
    if (n->subvendor_id != 0 || n->subdevice_id != 0) {
      EXPECT_EQ(split(f.subvendor).second, hex(n->subvendor_id, 4));
      EXPECT_EQ(split(f.subdevice).second, hex(n->subdevice_id, 4));
    }
  }
  // Without any lspci line the loop above would have checked nothing.
  EXPECT_FALSE(seen.empty());
  for (pci_node* r : roots) destroyTree(r);
}

}  // namespace
