// Card manufacturer resolution: on-board cards from SMBIOS, add-in cards from the vendor map with
// the sub-vendor id given or read from the PCI list file, and the fallback location interface.
// Each case chooses the location implementation once, so it needs a process of its own (ctest).
#include "hardware/PCIeManufacturerResolver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "foundation/qevPCIVendors.h"
#include "foundation/qevSmbios.h"
#include "foundation/qevSyslog.h"
#include "hardware/qevPlatformPhysLoc.h"
#include "qevSmbiosGen.h"
#include "support/hardware_fakes.h"
#include "support/layout.h"

namespace {

using qevtest::FakeLoader;
using qevtest::HostFacts;
using qevtest::LogCapture;
using qevtest::ScopedLayout;
using qevtest::ScopedLoader;

int initData(physloc_data_t*, int) {
  return 0;
}
int encode(physloc_data_t*, uint64_t* code) {
  *code = 1;
  return 0;
}

// A first-family host: 0000:3b:00.0 is an add-in card, 0000:18:00.0 on the system board. The PCI
// list file lives in the private install directory of the test's layout, the SMBIOS manufacturer
// in a table file there.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    std::vector<uint8_t> table = qevsim::buildSmbiosTableFromText(
        R"({"structures": [{"type": 1, "manufacturer": "Yox Systems"}]})");
    std::ofstream(dir_ + "/smbios", std::ios::binary)
        .write(reinterpret_cast<const char*>(table.data()), table.size());
    loader_.add("libkt8135.so", {{"physloc_init_data", reinterpret_cast<void*>(&initData)},
                                 {"physloc_encode", reinterpret_cast<void*>(&encode)}});
  }
  void TearDown() override { SmBiosDeinit(); }
  std::string list() { return dir_ + "/tmp/qev_hwlist.txt"; }
  void writeList(const std::string& text) { std::ofstream(list()) << text; }
  static std::string name(const char* id) {
    auto it = qevPCIVendorsMap.find(id);
    return it == qevPCIVendorsMap.end() ? std::string() : std::string(it->second);
  }

  ScopedLayout paths_{"qev-mfr"};
  LogCapture log_;
  HostFacts facts_{"7305PID94617702",
                   {{"0000:3b:00.0", "r001u05p1i03"}, {"0000:18:00.0", "r001u05p0i00"}}};
  FakeLoader loader_;
  ScopedLoader scoped_{&loader_};
  std::string dir_ = paths_.root();  // the install directory; SMBIOS table dir_ + "/smbios"
  PCIeManufacturerResolver resolver_;
};

TEST_F(ResolverTest, OnBoardCardGetsTheSystemManufacturer) {
  std::string id = "8086", mfr = "before";
  resolver_.fetchManufacturer("0000:18:00.0", id, mfr);
  EXPECT_EQ(mfr, "Yox Systems");
  EXPECT_EQ(id, "8086");
}

TEST_F(ResolverTest, AddInCardWithAGivenIdSkipsTheListFile) {
  ASSERT_FALSE(name("8086").empty());
  std::string id = "8086", mfr;
  resolver_.fetchManufacturer("0000:3b:00.0", id, mfr);  // no list file exists
  EXPECT_EQ(mfr, name("8086"));
  EXPECT_EQ(log_.count("Error("), 0);
  id = "ffff";
  mfr = "before";
  resolver_.fetchManufacturer("0000:3b:00.0", id, mfr);
  EXPECT_EQ(mfr, "");
  EXPECT_EQ(log_.count("MFR: Unable to fetch manufacturer name for PCI Subsystem Vendor ID : "
                       "0xffff as there is no mapping vendor information."),
            1);
}

TEST_F(ResolverTest, AddInCardIdsFromTheListFile) {
  ASSERT_FALSE(name("1077").empty());
  struct Case {
    const char* list;
    const char* id;   // subVendorId afterwards
    std::string mfr;  // manufacturer afterwards (it starts as "before")
  } cases[] = {
      {"0000:3b:00.0:\n   Vendor ID: 0x8086\n   SubVendor ID: 0x1077\n\n", "1077", name("1077")},
      {"0000:3b:00.0:\n   SubVendor ID: 0x10DF\n\n", "10DF", ""},    // map keys are lower case
      {"0000:3b:00.0:\n   SubVendor ID: 0x123\n\n", "0x123", ""},    // not 6 characters: as read
      {"0000:3b:00.0:\n\tSubVendor  ID: 0x1077\n\n", "", "before"},  // not the phrase
      {"0000:3b:00.0:\n   MySubVendor ID: 0x1077\n   SubVendor IDs: 0x1077\n\n", "", "before"},
      {"Address 0000:3b:00.0\n   SubVendor ID: 0x1077\n\n", "", "before"},  // no ":" after it
      {"0000:5e:00.0:\n   SubVendor ID: 0x1077\n\n"
       "0000:3b:00.0:\n   SubVendor ID: 0x8086\n\n",
       "8086", name("8086")},
      // The block runs to the next empty line, or to the end; the last such line wins.
      {"0000:3b:00.0:\n   SubVendor ID: 0x1077\n   SubVendor ID: 0x8086", "8086", name("8086")},
      {"0000:3b:00.0:\n\n   SubVendor ID: 0x1077\n", "", "before"},
      {"0000:3b:00.0:\n   SubVendor ID:\n\n", "", "before"},  // no third field: empty id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    writeList(c.list);
    std::string id, mfr = "before";
    resolver_.fetchManufacturer("0000:3b:00.0", id, mfr);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(mfr, c.mfr);
  }
  EXPECT_EQ(log_.count("for PCI Subsystem Vendor ID : 0x10DF as there"), 1);
}

TEST_F(ResolverTest, AddressIsMatchedAsPlainText) {
  writeList("0000:3b:00.0:\n   SubVendor ID: 0x1077\n\n");
  for (const char* address : {"0000:3b:00.*", "0000:3b:00.0$(touch /tmp/qev-mfr-x)", ".*"}) {
    std::string id;
    resolver_.getSubvendorID(address, id);
    EXPECT_EQ(id, "") << address;
  }
  EXPECT_NE(access("/tmp/qev-mfr-x", F_OK), 0);
  unlink(list().c_str());
  std::string id = "kept";
  resolver_.getSubvendorID("0000:3b:00.0", id);
  EXPECT_EQ(id, "kept");
  EXPECT_EQ(log_.count("MFR: Error(No such file or directory) occurred in identifying SubVendor "
                       "id for 0000:3b:00.0"),
            1);
}

TEST(ResolverFallback, NothingIsResolvedWithoutLocationSupport) {
  LogCapture log;
  HostFacts facts("Other", {{"0000:3b:00.0", "r001u05p1i03"}});
  PCIeManufacturerResolver resolver;
  std::string id = "8086", mfr = "before";
  resolver.fetchManufacturer("0000:3b:00.0", id, mfr);
  EXPECT_EQ(mfr, "before");
  EXPECT_EQ(log.count("MFR: Unable to fetch manufacturer name for PCI device : 0000:3b:00.0 as it "
                      "is neither OnBoard nor Add-in device"),
            1);
}

}  // namespace
