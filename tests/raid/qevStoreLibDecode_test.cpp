// The bounded readers of the RAID library's records, against byte tables: texts stay within
// their fields, pages are cut to what came back, sizes keep 64 bits.
#include "raid/qevStoreLibDecode.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using namespace qevStoreLibDecode;

// Feeds hand-built records to the decoders and compares the text, flag or number that comes back.
// The tests share no state, and several place data beyond the stated length or leave out the
// terminator, so a reader that trusts the contents over the bounds fails here.
TEST(StoreLibDecode, TextsStayWithinTheirFields) {
  EXPECT_EQ(removeWhiteSpace(" SAMPLE HDD\t4TB \n\v\f\r"), "SAMPLEHDD4TB");
  EXPECT_EQ(removeWhiteSpace(""), "");

  qevStoreLibMrEvent evt;
  // Leaves no NUL anywhere in the record, so the description has to end at its 128-byte field
  // width.
  memset(&evt, 'x', sizeof evt);
  EXPECT_EQ(eventDescription(evt), std::string(128, 'x'));
}

TEST(StoreLibDecode, PciLocationsAndDurableNames) {
  qevStoreLibPciInfo pci;
  memset(&pci, 0, sizeof pci);
  pci.bus = 0x3B;
  EXPECT_EQ(pciLocation(pci), "0000:3b:00.0");
  pci.segment = 0x1;
  pci.bus = 0xAF;
  pci.device = 0x1F;
  pci.function = 7;
  EXPECT_EQ(pciLocation(pci), "0001:af:1f.7");
  // The two 32-bit fields alone print as eight digits each, so the full text exceeds 19 characters
  // and is cut, with the last byte kept for the NUL.
  pci.segment = 0xFFFFFFFF;
  pci.bus = 0xFFFFFFFF;
  pci.device = 0xFF;
  pci.function = 0xFF;
  EXPECT_EQ(pciLocation(pci).size(), 19u) << "bounded to the 20-byte buffer";

  uint8_t id[16] = {0x06, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x0F};
  EXPECT_EQ(durableName(id), "06a1000000000000000000000000ff0f");
}

TEST(StoreLibDecode, InterfaceCodes) {
  // The high four bits select the name: 0x1F and 0x3A show that the low four are ignored.
  const struct {
    uint8_t byte;
    const char* text;
  } rows[] = {{0x00, "Unknown"}, {0x1F, "Parallel SCSI"}, {0x20, "SAS"},     {0x3A, "SATA"},
              {0x40, "FC"},      {0x50, "NVMe"},          {0x60, "Unknown"}, {0xF0, "Unknown"}};
  for (const auto& r : rows) EXPECT_EQ(interfaceType(r.byte), r.text) << int(r.byte);
}

TEST(StoreLibDecode, SerialNumberPage) {
  const struct {
    std::vector<uint8_t> page;
    // Bytes that came back, the 4-byte header included. The shorter of this and the page's own
    // length wins: 60 claimed but 6 returned leaves 6 - 4 = 2 characters, "AB".
    unsigned long length;
    bool ok;
    std::string serial;
  } rows[] = {
      {{0, 0x80, 0, 4, 'A', ' ', 'B', 'C'}, 8, true, "ABC"},
      {{0, 0x80, 0, 2, 'A', 'B', 'C', 'D'}, 8, true, "AB"},   // page length shorter
      {{0, 0x80, 0, 60, 'A', 'B', 'C', 'D'}, 6, true, "AB"},  // fewer bytes came back
      {{0, 0x80, 0, 4, 'A', 0, 'C', 'D'}, 8, true, "A"},      // text ends at a NUL
      {{0, 0x83, 0, 4, 'A', 'B', 'C', 'D'}, 8, false, ""},    // another page
      {{0, 0x80, 0, 4}, 4, false, ""},                        // nothing after the header
  };
  for (const auto& r : rows) {
    std::string serial;
    EXPECT_EQ(vpdSerialNumber(r.page.data(), r.length, serial), r.ok);
    EXPECT_EQ(serial, r.serial);
  }
  std::vector<uint8_t> big(4 + 200, 'S');
  big[1] = 0x80;
  big[2] = 0;
  big[3] = 200;
  std::string serial;
  ASSERT_TRUE(vpdSerialNumber(big.data(), big.size(), serial));
  // Both lengths allow 200 characters here, so the cut comes from the reader's own limit.
  EXPECT_EQ(serial.size(), 99u);
}

TEST(StoreLibDecode, VendorLogMarkerNeedsTwentyEightBytes) {
  std::vector<uint8_t> page(512, 0);
  memcpy(&page[24], "YXD0", 4);
  bool readOk = false;
  // The marker fills bytes 24 to 27. With 27 bytes its last one is not covered, although the
  // buffer holds it; readOk separates such a short read from a page without the marker.
  EXPECT_FALSE(vendorLogMarker(page.data(), 27, readOk));
  EXPECT_FALSE(readOk);
  EXPECT_TRUE(vendorLogMarker(page.data(), 28, readOk));
  EXPECT_TRUE(readOk);
  page[27] = '1';
  EXPECT_FALSE(vendorLogMarker(page.data(), 512, readOk));
  EXPECT_TRUE(readOk);
}

TEST(StoreLibDecode, VolumeSizesInWholeMiB) {
  const struct {
    uint64_t blocks, blockSize, bytes;
  } rows[] = {
      {10, 512, 0},
      {2097152, 512, 1073741824},
      {2097153, 512, 1073741824},
      {4194304, 512, 2147483648ULL},                // 2 GiB: past a signed 32-bit byte count
      {4294967296ULL, 512, 2199023255552ULL},       // 2 TiB
      {15623880704ULL, 512, 15623880704ULL * 512},  // 8 TB
      {1ULL << 40, 4096, 1ULL << 52},               // 4 PiB: past 2^31 MiB
  };
  // Part of a MiB is dropped: 10 * 512 = 5120 bytes gives 0, and 2097153 blocks give the same 1
  // GiB as 2097152.
  for (const auto& r : rows) EXPECT_EQ(volumeCapacityBytes(r.blocks, r.blockSize), r.bytes);
}

}  // namespace
