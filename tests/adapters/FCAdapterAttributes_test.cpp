// Fibre Channel adapter attributes: one adapter's record from the stand-in vendor library, the
// host's name maps and PCI list, the model table and the physical-location interface. The part
// numbers expected are those of the rows the build compiled (support/built_tables.h), so the
// cases hold with the maker's rows in place of the samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "fc_fixture.h"
#include "hardware/qevHbaApi.h"
#include "hardware/qevPciTree.h"
#include "support/built_tables.h"

namespace {

using qevtest::FcAdapter;
using qevtest::built::AdapterRow;
using qevtest::built::idText;
using qevtest::built::PciIds;

// The sample host's first card.
const PciIds kCard = {0x1077, 0x2261, 0x7305, 0x029b};

class FCAttributes : public qevtest::FcFixture {
 protected:
  // Loads the host and opens adapter `index` into a fresh record.
  qevFCDeviceInfo open(uint32_t index) {
    EXPECT_EQ(HBA_LoadLibrary(), 0u);
    EXPECT_GT(HBA_GetNumberOfAdapters(), index);
    qevFCDeviceInfo r;
    r.adapterIndex = index;
    EXPECT_TRUE(rm_.openAdapter(r));
    return r;
  }
};

TEST_F(FCAttributes, WorldWideNameText) {
  const uint8_t wwn[8] = {0x50, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0a};
  EXPECT_EQ(rm_.WWNtoString(wwn), "50:01:02:03:04:05:06:0a");
}

TEST_F(FCAttributes, PortStateAndHealth) {
  struct Case {
    int portState;
    int state, health;
  } cases[] = {{2, 15, 2}, {3, 14, 3}, {4, 1, 3}, {5, 8, 3}, {6, 12, 1},
               {7, 10, 1}, {8, 13, 3}, {1, 0, 0}, {9, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    QEV_RESOURCE_STATE s = rm_.getState(c.portState);
    EXPECT_EQ(s, c.state) << c.portState;
    EXPECT_EQ(rm_.getHealth(s), c.health) << c.portState;
  }
  for (int s : {2, 9, 11, 16, 24}) EXPECT_EQ(rm_.getHealth(static_cast<QEV_RESOURCE_STATE>(s)), 0);
}

TEST_F(FCAttributes, DescriptionAndLocationOfACard) {
  EXPECT_EQ(rm_.getOemValues("NotAvailable"), std::make_tuple(std::string(), "FFFFFFFFFFFFFFFF"));
  EXPECT_EQ(rm_.getOemValues(""), std::make_tuple(std::string(), "FFFFFFFFFFFFFFFF"));
  // No geo-ID: the description keeps the blank after the address. Without a location library
  // the interface answers no location.
  EXPECT_EQ(rm_.getOemValues("0000:3b:00.0"),
            std::make_tuple(std::string("PCI 0000:3b:00.0 "), "FFFFFFFFFFFFFFFF"));
  qevUtils::geoIDMap["0000:3b:00.0"] = "r001u05p1i03";
  EXPECT_EQ(std::get<0>(rm_.getOemValues("0000:3b:00.0")), "PCI 0000:3b:00.0 r001u05p1i03");
}

TEST_F(FCAttributes, PartNumberByPlatformFamily) {
  // A row of the table with both numbers, and a key the table lacks (another sub-device).
  const AdapterRow* row = nullptr;
  for (const AdapterRow& r : qevtest::built::fcRows())
    if (row == nullptr && !r.partNumber.empty() && !r.sparePartNumber.empty()) row = &r;
  ASSERT_NE(row, nullptr) << "no row with both part numbers";
  PciIds lacking = row->ids;
  while (qevtest::built::find(qevtest::built::fcRows(), lacking) != nullptr) ++lacking.subDevice;
  const std::string vendor = idText("0x%04x", row->ids.vendor);
  const std::string device = idText("0x%04x", row->ids.device);
  const std::string subVendor = idText("0x%04x", row->ids.subVendor);
  const std::string subDevice = idText("0x%04x", row->ids.subDevice);
  struct Case {
    const char* family;
    std::string vendor;
    std::string subDevice;
    std::string expected;
  } cases[] = {
      // clang-format off
      {"7305PID94617702", idText(" 0x%04x\n", row->ids.vendor), idText(" 0x%04x\n", row->ids.subDevice), row->sparePartNumber},
      {"7305PID94718813", vendor, subDevice, row->partNumber},
      {"7305PID94718824", idText("%x", row->ids.vendor), idText("%x", row->ids.subDevice), row->partNumber},
      {"OTHER-FAMILY", vendor, subDevice, ""},
      {"", vendor, subDevice, ""},
      {"7305PID94617702", "", subDevice, ""},        // an empty id never matches
      {"7305PID94617702", "vendor", subDevice, ""},  // nor one that is not hexadecimal
      {"7305PID94617702", vendor, idText("0x%04x", lacking.subDevice), ""},
      // clang-format on
  };
  for (const Case& c : cases) {
    qevUtils::platformFamily = c.family;
    log_.clear();
    EXPECT_EQ(rm_.getFcaHostCntlrPartNumber(c.vendor, device, subVendor, c.subDevice), c.expected)
        << c.family << " " << c.vendor << " " << c.subDevice;
    EXPECT_EQ(log_.logged("Unable to obtain the PartNumber of Ethernet/Infiniband instance"),
              c.expected.empty());
  }
}

// A row keyed on another sub-vendor would give a retail card the maker's model and part number.
TEST(FCModelTable, EveryRowIsKeyedOnTheMakersSubVendorId) {
  EXPECT_FALSE(qevtest::built::fcRows().empty());
  auto makers = [](int32_t id) {
    return id >= 0 && id <= 0xffff && is_YX(static_cast<uint16_t>(id));
  };
  for (const AdapterRow& r : qevtest::built::fcRows())
    EXPECT_TRUE(makers(r.ids.subVendor))
        << r.model << ": sub-vendor " << std::hex << r.ids.subVendor;
}

TEST_F(FCAttributes, FillsARecordFromTheVendorAndTheHost) {
  qevUtils::platformFamily = "7305PID94617702";
  FcAdapter a{"vmhba2", "20:00:00:24:FF:7E:1A:00", {"OFFLINE", "LINK DOWN"}};
  writeHost({a});
  // The host lists the node name in upper case; it is still found.
  hostKnows("vmhba2", "20:00:00:24:FF:7E:1A:00", "0000:3b:00.0", "r001u05p1i03");
  pciIds("0000:3b:00.0", "0x1077", "0x2261", "0x7305", "0x029b");
  qevFCDeviceInfo r = open(0);
  ASSERT_EQ(rm_.getFcHbaData(r), 0);
  EXPECT_EQ(r.getqevFCModel(), "Sample 32Gb FC HBA");
  EXPECT_EQ(r.getqevFCSerialNumber(), "SN-0001");
  EXPECT_EQ(r.getqevFCFirmwareVersion(), "9.08.02");
  EXPECT_EQ(r.getqevFCRomVersion(), "3.67");
  EXPECT_EQ(r.getqevFCWWNN(), "20:00:00:24:ff:7e:1a:00");
  EXPECT_EQ(r.getqevFCWWPN(), "22:00:00:24:ff:7e:1a:00");  // the last port that answered
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceState(), 12);
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceHealth(), 1);
  EXPECT_EQ(r.getqevFCPartNumber(), qevtest::built::fcPartNumber(kCard, "7305PID94617702"));
  EXPECT_EQ(r.getqevFCDescription(), "PCI 0000:3b:00.0 r001u05p1i03");
  EXPECT_EQ(r.getqevFCOemPhyLoc().getFCPhysicalLocation(), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(r.getqevFCManufacturer(), "");  // unresolved card: empty, not the preset
  EXPECT_TRUE(log_.logged("Os Device Name is vmhba2"));

  // The card's ids are read once per address and process.
  size_t commands = shell_.commands().size();
  qevFCDeviceInfo again = open(0);
  ASSERT_EQ(rm_.getFcHbaData(again), 0);
  EXPECT_EQ(shell_.commands().size(), commands);
  HBA_CloseAdapter(r.adapterHandle);
}

TEST_F(FCAttributes, AdapterMissingFromTheHostListsAndAFailingSecondPort) {
  qevUtils::platformFamily = "7305PID94617702";
  FcAdapter a{"vmhba9", "20:00:00:10:9b:5c:3d:10", {"ONLINE"}, 2};  // port 1 does not answer
  writeHost({a});
  qevFCDeviceInfo r = open(0);
  ASSERT_EQ(rm_.getFcHbaData(r), 0);
  EXPECT_EQ(r.getqevFCWWPN(), "21:00:00:10:9b:5c:3d:10");
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceState(), 15);
  EXPECT_EQ(r.getqevFCPartNumber(), "");
  EXPECT_EQ(r.getqevFCDescription(), "");
  EXPECT_EQ(r.getqevFCOemPhyLoc().getFCPhysicalLocation(), "FFFFFFFFFFFFFFFF");
  EXPECT_TRUE(shell_.commands().empty());  // "NotAvailable" never reaches the shell
}

TEST_F(FCAttributes, NoPortAnswersAndUnreadableAttributes) {
  writeHost({FcAdapter{"vmhba5", "20:00:00:00:00:00:00:05", {}, 0}});
  qevFCDeviceInfo r = open(0);
  ASSERT_EQ(rm_.getFcHbaData(r), 0);
  EXPECT_EQ(r.getqevFCWWPN(), "Not Available");
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceState(), 0);
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceHealth(), 0);

  qevFCDeviceInfo closed;
  closed.adapterHandle = r.adapterHandle;
  HBA_CloseAdapter(r.adapterHandle);  // the stand-in refuses a closed adapter's attributes
  EXPECT_EQ(rm_.getFcHbaData(closed), 1);
  EXPECT_EQ(closed.getqevFCModel(), "Not Available");
  EXPECT_EQ(closed.getqevFCWWNN(), "Not Available");
  EXPECT_TRUE(log_.logged("HBA_GetAdapterAttributes() Failed."));
  EXPECT_TRUE(log_.logged("Status of getdata is 1"));
}

// A vendor answering a port count of 2^32-1: the ports are read up to the bound, with a warning,
// and the record still comes from the ports that answered.
TEST_F(FCAttributes, AVendorsPortCountIsBounded) {
  FcAdapter a{"vmhba2", "20:00:00:24:ff:7e:1a:00", {"LINK DOWN", "ONLINE"}};
  a.numberOfPorts = 4294967295;
  writeHost({a});
  const std::string calls = log_.dir() + "/calls.log";
  setenv("QEV_SIM_CALLS", calls.c_str(), 1);
  qevFCDeviceInfo r = open(0);
  ASSERT_EQ(rm_.getFcHbaData(r), 0);
  unsetenv("QEV_SIM_CALLS");
  EXPECT_EQ(r.getqevFCWWPN(), "22:00:00:24:ff:7e:1a:00");
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceState(), 15);
  EXPECT_TRUE(log_.logged("Adapter vmhba2 reports 4294967295 ports; only the first 64 are read"));
  std::ifstream in(calls);
  int portCalls = 0;
  for (std::string line; std::getline(in, line);)
    portCalls += line.rfind("hba GetAdapterPortAttributes ", 0) == 0;
  EXPECT_EQ(portCalls, QEV_HBA_MAX_PORTS);
  HBA_CloseAdapter(r.adapterHandle);
}

}  // namespace
