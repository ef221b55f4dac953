/*
 * Checks how one row of the interface listing becomes an adapter record, and the lookups that this
 * uses. A test registers canned replies for the detail query and the PCI id pipelines, passes a
 * row to discoverPhyAdapterInventory and reads the record back. Names, speed and MAC address come
 * from the row, firmware and cable type from the details file, and model and part number from a
 * table keyed on four PCI ids. Further tests call the sysfs, socket, lspci and location queries
 * directly, above all with input they must refuse.
 */
#include "adapters/nic/NICPhysicalAdapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "adapters/nic/NICEventMonitor.h"
#include "hardware/qevPciTree.h"
#include "nic_fixture.h"
#include "support/built_tables.h"

namespace {

using qevtest::NicFixture;
using qevtest::built::AdapterRow;
using qevtest::built::idText;
using qevtest::built::PciIds;

// The sample host's cards; their model names and part numbers are the build's table rows for
// them (support/built_tables.h), so the cases hold with the maker's rows in place.
const PciIds kLom = {0x8086, 0x1563, 0x7305, 0x35d4};
// The ids stand in the order vendor, device, sub-vendor, sub-device, the same order that pciIds
// and getNICModel take them in.
const PciIds kSfp28 = {0x15b3, 0x1017, 0x7305, 0x0020};

// Gives the ten columns of a listing row. Column 3 is fixed at "Up" while column 4 holds the link
// state under test, so a record that took its link from the wrong column would show.
std::vector<std::string> rowOf(const std::string& name, const std::string& pci,
                               const std::string& link, const std::string& speed) {
  return {name, pci, "ixgben", "Up", link, speed, "Full", "3c:ec:ef:12:34:50", "1500", "Desc"};
}

class NicDiscoveryTest : public NicFixture {
 protected:
  // The PCI list pipelines of the foundation for one address answer these id lines.
  void pciIds(const std::string& pci, const std::string& vendor, const std::string& device,
              const std::string& subVendor, const std::string& subDevice) {
    const std::string list = qev::layout().tmpDir() + "/qev_hwlist.txt";
    // The awk range runs from the line with the address to the next blank line, which is one
    // device's block. With grep -w, "Vendor ID:" does not match inside "SubVendor ID:", so two
    // separate pipelines are needed for the four ids.
    const std::string awk = "cat " + list + " | awk '/" + pci + "/,/^$/' | grep -w ";
    shell_.on(awk + "'Vendor ID:\\|Device ID:'",
              {0, "   Vendor ID: " + vendor + "\n   Device ID: " + device + "\n", {}});
    shell_.on(awk + "'SubVendor ID:\\|SubDevice ID:'",
              {0, "   SubVendor ID: " + subVendor + "\n   SubDevice ID: " + subDevice + "\n", {}});
    // Holds the two commands of the latest address alone, for counting how often they ran; a
    // second pciIds call replaces them.
    idCommands_ = {awk + "'Vendor ID:\\|Device ID:'", awk + "'SubVendor ID:\\|SubDevice ID:'"};
  }
  std::vector<std::string> idCommands_;
  NICPhysicalAdapter nic_;
};
// Adds nothing but a suite name of its own, for the case that expects a literal model name from
// the sample table.
class NicDiscoveryTestSampleRows : public NicDiscoveryTest {};

TEST_F(NicDiscoveryTest, RowBecomesRecord) {
  pciIds("0000:86:00.0", "0x15b3", "0x1017", "0x7305", "0x0020");
  details("vmnic2", detailText("16.31.1014", "DA"));
  qevUtils::geoIDMap["0000:86:00.0"] = "r001u05p1i06";
  // The record starts empty, so a value found in it below was put there by the one discovery call.
  PhyAdapterInventory rec;
  EXPECT_EQ(nic_.discoverPhyAdapterInventory(rec, rowOf("vmnic2", "0000:86:00.0", "Up", "25000")),
            0);

  EXPECT_EQ(rec.getIntfName(), "vmnic2");
  EXPECT_EQ(rec.getDeviceName(), "vmnic2");
  EXPECT_EQ(rec.getLinkStatus(), "Up");
  EXPECT_EQ(rec.getSpeed(), 25000);
  EXPECT_EQ(rec.getMACAddress(), "3c:ec:ef:12:34:50");
  EXPECT_EQ(rec.getPCIDescription(), "PCI 0000:86:00.0 r001u05p1i06");
  EXPECT_EQ(rec.getPhyLocation(), "FFFFFFFFFFFFFFFF") << "the fallback location interface";
  EXPECT_EQ(rec.getFirmVersion(), "16.31.1014");
  EXPECT_EQ(rec.getState(), "Running");
  EXPECT_EQ(rec.getHealth(), "OK");
  EXPECT_EQ(rec.getNICModel(), qevtest::built::nicModel(kSfp28));
  // The ids are known, as the model shows, but the part number also depends on the platform
  // family, which is not set here.
  EXPECT_EQ(rec.getPartNumber(), "") << "no platform family";
  EXPECT_EQ(rec.getSerialNumber(), "");
  EXPECT_EQ(rec.getManufacturer(), "");

  // The detail query ran once, with the name as one argument of its own, and its file is gone.
  std::vector<std::vector<std::string>> expected = {
      {"localcli", "network", "nic", "get", "-n", "vmnic2"}};
  EXPECT_EQ(shell_.argLists(), expected);
  EXPECT_FALSE(exists(detailsFile()));
  // The length of 3 counts the newline: the value is cut after the colon and blank and keeps the
  // end of its line.
  EXPECT_TRUE(log_.logged("Cable Type value: DA\n length 3"));
  EXPECT_TRUE(log_.logged("Unable to fetch the Model string for Vendor :  0x15b3")) << "always";
}

TEST_F(NicDiscoveryTest, NoGeoIdNoModelAndNoDetails) {
  // The detail query cannot be started: no firmware, and the link status alone decides.
  PhyAdapterInventory rec;
  // Runs discovery with a detail command that fails to start (-1), so no details file exists and
  // the link text of the row decides state and health. The speed "Mbps" has no digits and becomes
  // 0.
  auto noStart = [this](const std::string& link) {
    details("vmnic9", "", -1);
    PhyAdapterInventory r;
    nic_.discoverPhyAdapterInventory(r, rowOf("vmnic9", "0000:00:1f.6", link, "Mbps"));
    return r;
  };
  rec = noStart("Down");
  EXPECT_EQ(rec.getPCIDescription(), "PCI 0000:00:1f.6 ") << "a trailing blank";
  EXPECT_EQ(rec.getPhyLocation(), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(rec.getFirmVersion(), "");
  EXPECT_EQ(rec.getNICModel(), "");
  EXPECT_EQ(rec.getSpeed(), 0);
  EXPECT_EQ(rec.getHealth(), "Unknown");
  EXPECT_EQ(rec.getState(), "Down");
  // These counts are taken after a single discovery; the further noStart calls below would log the
  // same lines again.
  EXPECT_EQ(log_.count("Error occurred in identifying fw version."), 1);
  EXPECT_EQ(log_.count("Error occurred in identifying the speed"), 1);
  EXPECT_EQ(log_.count("Unable to fetch the Model string for 0000:00:1f.6"), 1);
  // Without a cable type the link text is compared regardless of letter case: "Down" gives Down
  // and Unknown, "unknown" gives health Critical, "uP" gives OK, and a text that is none of these
  // gives state Other.
  EXPECT_EQ(noStart("odd").getState(), "Other");
  EXPECT_EQ(noStart("unknown").getHealth(), "Critical");
  EXPECT_EQ(noStart("uP").getHealth(), "OK");
}

TEST_F(NicDiscoveryTest, CableLineWithoutColonAndFirmwareWithoutColon) {
  details("vmnic0", "   Cable Type DA\n   Firmware Version 1.0\n");
  PhyAdapterInventory rec;
  // The row says Up, yet the state becomes Other: a cable line that is present but cannot be split
  // counts as an error, and the link status is not used in its place.
  nic_.discoverPhyAdapterInventory(rec, rowOf("vmnic0", "0000:18:00.0", "Up", "1000"));
  EXPECT_EQ(rec.getState(), "Other");
  EXPECT_EQ(rec.getHealth(), "Unknown");
  EXPECT_EQ(rec.getFirmVersion(), "");
  EXPECT_EQ(log_.count("Error occurred in identifying status of NIC."), 1);
  EXPECT_EQ(log_.count("Error occurred in identifying fw version."), 1);
  EXPECT_FALSE(exists(detailsFile()));
}

TEST_F(NicDiscoveryTest, OutsideNamesStayOneArgumentAndLinksAreNotFollowed) {
  // A link at the details file's path from an earlier run: the daemon neither writes through it
  // nor reads it, and the status step removes the link itself.
  const std::string target = log_.dir() + "/elsewhere";
  std::ofstream(target) << "   Cable Type: DA\n";
  // The target holds a valid cable type, so following the link on reading would give Running, and
  // following it on writing would change the target's text.
  ASSERT_EQ(symlink(target.c_str(), detailsFile().c_str()), 0);
  // In a command line a shell would split this at the semicolon and run the part in brackets. As
  // one element of the argument list it stays plain text.
  const std::string name = "vm;touch x $(id)";
  details(name, detailText("9.9", "Twisted Pair"));
  PhyAdapterInventory rec;
  nic_.discoverPhyAdapterInventory(rec, rowOf(name, "0000:18:00.0", "odd", "1000"));
  EXPECT_EQ(shell_.argLists().back().back(), name);
  // The details file is read back through a cat command line, so the interface name must not
  // become part of that text.
  for (const std::string& cmd : shell_.commands()) {
    if (cmd.rfind("cat ", 0) == 0) {
      EXPECT_EQ(cmd.find(name), std::string::npos) << cmd;
    }
  }
  EXPECT_EQ(rec.getFirmVersion(), "");
  EXPECT_EQ(rec.getState(), "Other") << "no cable type read through the link";
  EXPECT_EQ(qevtest::readAll(target), "   Cable Type: DA\n");
  struct stat st;
  // lstat looks at the link itself. stat would follow it to the target, which must still exist.
  EXPECT_NE(lstat(detailsFile().c_str(), &st), 0);
}

TEST_F(NicDiscoveryTest, StaleDetailsFileIsNotRead) {
  std::ofstream(detailsFile()) << "   Cable Type: DA\n   Firmware Version: old\n";
  // The new output has neither a firmware nor a cable line, so a value for either could come only
  // from the old file. The state Other follows from the link text "odd".
  details("vmnic0", "   Link Status: odd\n");
  PhyAdapterInventory rec;
  nic_.discoverPhyAdapterInventory(rec, rowOf("vmnic0", "0000:18:00.0", "odd", "1000"));
  EXPECT_EQ(rec.getFirmVersion(), "");
  EXPECT_EQ(rec.getState(), "Other");
}

TEST_F(NicDiscoveryTest, ModelAndPartNumberByIdsAndPlatformFamily) {
  // Every row's key is in the map; a key listed twice keeps its first row.
  std::set<std::tuple<int32_t, int32_t, int32_t, int32_t>> keys;
  for (const AdapterRow& r : qevtest::built::nicRows())
    keys.insert({r.ids.vendor, r.ids.device, r.ids.subVendor, r.ids.subDevice});
  // A set drops repeated keys just as the map does, so the sizes agree even when the table lists a
  // key twice.
  EXPECT_EQ(nicAdapterModelMap().size(), keys.size());

  // Takes the first row that has both a part number and a spare part number, because the families
  // below choose between the two; a row lacking one could not show which was used.
  const AdapterRow* row = nullptr;
  for (const AdapterRow& r : qevtest::built::nicRows())
    if (row == nullptr && !r.partNumber.empty() && !r.sparePartNumber.empty()) row = &r;
  ASSERT_NE(row, nullptr) << "no row with both part numbers";
  const PciIds& id = row->ids;
  std::string model;
  // Ids arrive as text cut from command output, with a blank in front and a newline behind. Both
  // that form and the bare digits of the next call are read as base 16: " 0x8086\n" and "8086"
  // name the same vendor.
  nic_.getNICModel(idText(" 0x%04x\n", id.vendor), idText(" 0x%04x\n", id.device),
                   idText(" 0x%04x\n", id.subVendor), idText(" 0x%04x\n", id.subDevice), model);
  EXPECT_EQ(model, row->model);
  model.clear();
  nic_.getNICModel(idText("%x", id.vendor), idText("%x", id.device), idText("%x", id.subVendor),
                   idText("%x", id.subDevice), model);
  EXPECT_EQ(model, row->model);
  const std::string vendor = idText("0x%04x", id.vendor), device = idText("0x%04x", id.device);
  const std::string subVendor = idText("0x%04x", id.subVendor);
  const std::string subDevice = idText("0x%04x", id.subDevice);
  // The swapped ids could by chance be the key of another row, and the lookup would then rightly
  // succeed, so the check runs only when no such row is found.
  if (qevtest::built::find(qevtest::built::nicRows(),
                           {id.vendor, id.subVendor, id.device, id.subDevice}) == nullptr) {
    model = "given";
    nic_.getNICModel(vendor, subVendor, device, subDevice, model);  // device and sub-vendor swapped
    EXPECT_EQ(model, "given");
  }
  model = "given";
  // An empty id finds no row, and the caller's text is left as it was rather than cleared.
  nic_.getNICModel("", device, subVendor, subDevice, model);
  EXPECT_EQ(model, "given");

  const struct {
    const char* family;
    std::string part;
  } families[] = {{"7305PID94617702", row->sparePartNumber},
                  {"7305PID94718813", row->partNumber},
                  {"7305PID94718824", row->partNumber},
                  {"", ""},
                  {"other", ""}};
  // The first family takes the spare part number and the next two the regular one. An empty or
  // unknown family gives an empty string, although the ids match a row.
  for (const auto& f : families) {
    qevUtils::platformFamily = f.family;
    EXPECT_EQ(nic_.getPartNumValue(vendor, device, subVendor, subDevice), f.part) << f.family;
  }
  EXPECT_EQ(nic_.getPartNumValue("0x1", "0x2", "0x3", "0x4"), "");
  // Three lookups end without a number: the empty family, the family "other", and the unknown ids
  // just above.
  EXPECT_EQ(log_.count("Unable to obtain the PartNumber of Ethernet/Infiniband instance"), 3);
}

// The sample table lists one card twice, under its sub-device id and under sub-device 0.
TEST_F(NicDiscoveryTestSampleRows, ARowListedUnderSubDeviceZero) {
  std::string model = "given";
  nic_.getNICModel("0x15b3", "0x1017", "0x7305", "0", model);
  EXPECT_EQ(model, "Sample Dual-Port 25GbE SFP28 Adapter") << "the row listed under sub-device 0";
}

// A row keyed on another sub-vendor would give a retail card the maker's model and part number.
TEST(NicModelTable, EveryRowIsKeyedOnTheMakersSubVendorId) {
  auto makers = [](int32_t id) {
    // The range is checked before the cast to 16 bits; otherwise a value such as 0x17305 would be
    // cut to 0x7305 and pass as a different id.
    return id >= 0 && id <= 0xffff && is_YX(static_cast<uint16_t>(id));
  };
  for (const auto& entry : nicAdapterModelMap()) {
    const int32_t subVendor = std::get<1>(entry.first);
    EXPECT_TRUE(makers(subVendor))
        << entry.second.modelName << ": sub-vendor " << std::hex << subVendor;
  }
}

TEST_F(NicDiscoveryTest, CompleteIdsAreReadOnce) {
  pciIds("0000:18:00.0", "0x8086", "0x1563", "0x7305", "0x35d4");
  details("vmnic0", detailText("3.60", "Twisted Pair"));
  qevUtils::platformFamily = "7305PID94617702";
  // Two discoveries of one address: the second must give the same model and part number without
  // running the id pipelines again, which the count of 1 per command confirms.
  for (int i = 0; i < 2; ++i) {
    PhyAdapterInventory rec;
    nic_.discoverPhyAdapterInventory(rec, rowOf("vmnic0", "0000:18:00.0", "Up", "10000"));
    EXPECT_EQ(rec.getNICModel(), qevtest::built::nicModel(kLom));
    EXPECT_EQ(rec.getPartNumber(), qevtest::built::nicPartNumber(kLom, "7305PID94617702"));
  }
  for (const auto& cmd : idCommands_) EXPECT_EQ(countCommands(cmd), 1) << cmd;
  // An address whose ids were missing is asked again.
  PhyAdapterInventory rec;
  // No reply is registered for this address, so its ids stay empty. An incomplete result is not
  // kept, and the second discovery logs the empty ids once more.
  nic_.discoverPhyAdapterInventory(rec, rowOf("vmnic0", "0000:99:00.0", "Up", "10000"));
  nic_.discoverPhyAdapterInventory(rec, rowOf("vmnic0", "0000:99:00.0", "Up", "10000"));
  EXPECT_EQ(log_.count("vendorDev1 = ,vendorDev2 ="), 0);
  EXPECT_EQ(log_.count("vendorDev1 =,vendorDev2 ="), 2);
}

TEST_F(NicDiscoveryTest, SpeedFromSysfs) {
  const std::string net = log_.dir() + "/sys/class/net";
  auto speedFile = [&](const std::string& dir, const std::string& value) {
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::ofstream(dir + "/speed") << value;
  };
  speedFile(net + "/vmnic0", "10000\n");
  // The largest 16-bit and 32-bit values are not speeds; this one and 4294967295 must both be
  // reported as 0.
  speedFile(net + "/vmnic1", "65535\n");
  speedFile(net + "/vmnic2", "4294967295\n");
  speedFile(net + "/vmnic3", "x\n");
  speedFile(log_.dir() + "/sys/class", "1000\n");  // what ".." would reach
  speedFile(net + "/a/b", "1000\n");               // what "a/b" would reach
  const struct {
    const char* name;
    uint32_t speed;
  } table[] = {{"vmnic0", 10000}, {"vmnic1", 0}, {"vmnic2", 0}, {"vmnic3", 0},
               {"missing", 0},    {"..", 0},     {".", 0},      {"a/b", 0}};
  // The files that ".." and "a/b" lead to exist and hold 1000, so a result of 0 shows that such
  // names are refused and not merely missing.
  for (const auto& t : table) EXPECT_EQ(nic_.getSpeedMbps(t.name), t.speed) << t.name;
  EXPECT_EQ(nic_.getSpeedMbps(nullptr), 0u);
}

TEST_F(NicDiscoveryTest, LongNamesAreRefusedNotCut) {
  const std::string name16 = "abcdefghijklmnop";
  EXPECT_EQ(nic_.getMACAddress(name16), "");
  EXPECT_EQ(log_.count("ioctl call failed while obtaining MAC address of the ethernet device: "
                       "File name too long"),
            1);
  std::ofstream(detailsFile()) << "   Cable Type: DA\n";
  std::vector<std::string> four = {"", "", "", ""};
  // Twenty characters are too long for a request. The result still has its four elements, so a
  // caller can index it without checking the size.
  EXPECT_EQ(nic_.get_ethtool_info((name16 + "qrst").c_str()), four);
  EXPECT_EQ(log_.count("ioctl call failed while obtaining firmware_version and bus_info : File "
                       "name too long"),
            1);
  EXPECT_TRUE(exists(detailsFile())) << "a refused request runs no status step";
}

TEST_F(NicDiscoveryTest, VitalProductDataFromLspci) {
  const std::string cmd = "lspci -D -vv -s 0000:86:00.0";
  const std::string out =
      "0000:86:00.0 Ethernet controller: x\n\tVital Product Data\n"
      "\t\tProduct Name: Sample 25GbE Card\n\t\tRead-only fields:\n"
      "\t\t\t[SN] Serial number: SN0042\n";
  shell_.on(cmd, {0, out, {}});
  std::vector<std::string> both = {"Sample 25GbE Card", "SN0042"};
  EXPECT_EQ(nic_.get_lspci_info("0000:86:00.0"), both);
  // One query runs lspci twice, first for the product name and then for the serial number.
  std::vector<std::vector<std::string>> args = {{"lspci", "-D", "-vv", "-s", "0000:86:00.0"},
                                                {"lspci", "-D", "-vv", "-s", "0000:86:00.0"}};
  EXPECT_EQ(shell_.argLists(), args);

  shell_.on(cmd, {0, "no vpd\n", {}});
  std::vector<std::string> none = {"", ""};
  EXPECT_EQ(nic_.get_lspci_info("0000:86:00.0"), none);
  EXPECT_TRUE(log_.logged("Unable to obtain the Product Name"));
  EXPECT_TRUE(log_.logged("Unable to obtain the Serial Number"));

  // The second run cannot start: the product name found by the first is dropped too.
  shell_.on(cmd, {0, out, [this, cmd](const std::string&) { shell_.on(cmd, {-1, "", {}}); }});
  // The callback replaces the reply while the first run is under way, so the second run gets -1.
  // That reply stays registered, so in the next query the first run already fails, and the logged
  // line names the product instead of the serial number.
  EXPECT_EQ(nic_.get_lspci_info("0000:86:00.0"), none);
  EXPECT_TRUE(log_.logged("File pointer returns null value while obtaining Serial Number"));
  EXPECT_EQ(nic_.get_lspci_info("0000:86:00.0"), none);
  EXPECT_TRUE(log_.logged("File pointer returns null value while obtaining Product Name"));
}

TEST_F(NicDiscoveryTest, OemValues) {
  // Without an entry in geoIDMap the description keeps the blank after the address, and the
  // location is the sixteen F characters of the fallback.
  std::vector<std::string> noGeo = {"PCI 0000:86:00.0 ", "FFFFFFFFFFFFFFFF"};
  EXPECT_EQ(nic_.getOemValues("0000:86:00.0"), noGeo);
  qevUtils::geoIDMap["0000:86:00.0"] = "r001u05p1i06";
  std::vector<std::string> geo = {"PCI 0000:86:00.0 r001u05p1i06", "FFFFFFFFFFFFFFFF"};
  EXPECT_EQ(nic_.getOemValues("0000:86:00.0"), geo);
}

TEST_F(NicDiscoveryTest, EventMonitorOnlyLogs) {
  NICEventMonitor monitor;
  size_t before = log_.size();
  EXPECT_EQ(monitor.startMonitoring(), 0);
  EXPECT_EQ(monitor.stopMonitoring(), 0);
  // Start and stop together add three log entries, so one more or one fewer in either call fails
  // here.
  EXPECT_EQ(log_.size(), before + 3);
  EXPECT_TRUE(log_.logged("NIC_EVENT: Creating a producer thread"));
  EXPECT_TRUE(log_.logged("NIC_EVENT: Signalled for stop"));
}

}  // namespace
