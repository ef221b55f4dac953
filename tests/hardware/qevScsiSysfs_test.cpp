// The sysfs readers on a fixture tree laid out like the kernel's: a SATA disk (0:0:0:0) under its
// ATA host under its PCI function, reached through the scsi_device class link; an enclosure
// (1:0:0:0) without block device or generic node. Then the INQUIRY parsers on byte tables.
#include "hardware/qevScsiSysfs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "support/sysfs_fixture.h"
#include "support/test_log.h"

namespace {

using Text = std::unique_ptr<char, decltype(&free)>;
// Takes over a malloc'ed string from a reader, so that it is freed at the end of the assertion
// that uses it. A null result passes through unchanged, because unique_ptr does not call its
// deleter on null.
Text take(char* p) {
  return Text(p, free);
}

// Relative to the fixture's root. Tests below cut this text by fixed offsets: + 4 drops "sys/" and
// + 12 drops "sys/devices/", so a change to the prefix must change those numbers too.
const char kDisk[] = "sys/devices/pci0000:00/0000:00:02.0/ata1/host0/target0:0:0/0:0:0:0";
const char kEnclosure[] = "sys/devices/pci0000:00/0000:00:03.0/host1/target1:0:0/1:0:0:0";

// Builds page bytes from a list, because a plain string literal would end at the first zero byte
// and these headers begin with one.
std::string raw(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

struct ScsiSysfs : ::testing::Test {
  qevtest::SysfsFixture fx;
  void SetUp() override {
    std::string d = kDisk;
    fx.file(d + "/vendor", "ATA     \n");
    fx.file(d + "/model", "QEV SATA DISK   \n");
    fx.file(d + "/rev", "2.5+\n");
    fx.file(d + "/state", "running\n");
    fx.file(d + "/type", "0\n");
    // The header's last byte declares 8 bytes of text, and " QEV0001" is exactly 8 with its
    // leading blank, which the reader is expected to keep.
    fx.file(d + "/vpd_pg80", raw({0x00, 0x80, 0x00, 0x08}) + " QEV0001");
    std::string inq(96, '\0');
    // Byte 4 of INQUIRY data counts the bytes after it: 91 + 5 = 96, the size of the buffer.
    inq[4] = 91;
    // Vendor (8), product (16) and revision (4) fill bytes 8 to 35. The replaced length equals the
    // text's length, 28, so the string stays 96 bytes long and the serial number below lands at
    // offset 36.
    inq.replace(8, 28, "ATA     QEV SATA DISK   2.5+");
    inq.replace(36, 20, "QEV-SERIAL-000000001");
    fx.file(d + "/inquiry", inq);
    fx.file(d + "/block/sda/size", "2097152\n");
    fx.dir(d + "/scsi_generic/sg0");
    fx.dir(d + "/scsi_device/0:0:0:0");
    // Resolved from the link's own folder: three steps up reach target0:0:0, and "0:0:0:0" leads
    // back down to the disk's folder.
    fx.link(d + "/scsi_device/0:0:0:0/device", "../../../0:0:0:0");
    fx.link("sys/class/scsi_device/0:0:0:0",
            "../../devices/pci0000:00/0000:00:02.0/ata1/host0/target0:0:0/0:0:0:0/scsi_device/"
            "0:0:0:0");
    fx.link(d + "/block/sda/device", "../../../0:0:0:0");
    fx.link("sys/block/sda", std::string("../") + (kDisk + 4) + "/block/sda");
    // The page length 0x14 is 20: a 4-byte descriptor header plus the 16 identifier bytes 0x50 to
    // 0x5F added below. With the 4-byte page header the file has 24 bytes.
    std::string pg83 = raw({0x00, 0x83, 0x00, 0x14, 0x01, 0x03, 0x00, 0x10});
    for (int i = 0; i < 16; ++i) pg83 += static_cast<char>(0x50 + i);
    fx.file(d + "/vpd_pg83", pg83);

    std::string e = kEnclosure;
    fx.file(e + "/type", "13\n");
    fx.file(e + "/vpd_pg80", raw({0x00, 0x80, 0x00, 0x00}));
    // Ends at byte 36, just where a serial number would begin, so the inquiry reader has nothing
    // to take.
    fx.file(e + "/inquiry", std::string(36, ' '));
    fx.dir(e + "/scsi_device/1:0:0:0");
    fx.link(e + "/scsi_device/1:0:0:0/device", "../../../1:0:0:0");
    fx.link("sys/class/scsi_device/1:0:0:0",
            "../../devices/pci0000:00/0000:00:03.0/host1/target1:0:0/1:0:0:0/scsi_device/1:0:0:0");
  }
};

TEST_F(ScsiSysfs, DiskFacts) {
  EXPECT_STREQ(take(get_ScsiGeneric("0:0:0:0")).get(), "sg0");
  EXPECT_EQ(get_BlockSize("0:0:0:0"), 2097152u);
  // The attribute's newline is dropped but the blanks that pad the field are kept, unlike in the
  // inq_parse functions, which trim them.
  EXPECT_STREQ(take(get_DiskVendor("0:0:0:0")).get(), "ATA     ");
  EXPECT_STREQ(take(get_DiskModel("0:0:0:0")).get(), "QEV SATA DISK   ");
  EXPECT_STREQ(take(get_sas_DiskRev("0:0:0:0")).get(), "2.5+");
  EXPECT_STREQ(take(get_DiskState("0:0:0:0")).get(), "running");
  EXPECT_EQ(get_DiskType("0:0:0:0"), 0u);
  EXPECT_TRUE(is_direct_access_block_device("0:0:0:0"));
  EXPECT_STREQ(take(get_unit_sn_from_sysfs_vpd_pg80("0:0:0:0")).get(), " QEV0001");
  EXPECT_STREQ(take(get_unit_sn_from_sysfs_inquiry("0:0:0:0")).get(), "QEV-SERIAL-000000001");
  EXPECT_STREQ(take(get_durableName_from_block_vpd_pg83("sda")).get(),
               "505152535455565758595A5B5C5D5E5F");
  std::string devicePath = std::string(kDisk + 12) + "/block/sda";  // below "devices/"
  // The same device path must work in both forms, with the leading "../" of a relative link target
  // and without it.
  EXPECT_EQ(get_PciBlockSize(("../devices/" + devicePath).c_str()), 2097152u);
  EXPECT_EQ(get_PciBlockSize(("devices/" + devicePath).c_str()), 2097152u);
}

TEST_F(ScsiSysfs, DeviceWithoutBlockDeviceOrGenericNode) {
  EXPECT_EQ(get_ScsiGeneric("1:0:0:0"), nullptr);
  EXPECT_EQ(get_BlockSize("1:0:0:0"), 0u);
  EXPECT_EQ(get_DiskType("1:0:0:0"), 13u);
  EXPECT_FALSE(is_direct_access_block_device("1:0:0:0"));
  EXPECT_EQ(get_DiskVendor("1:0:0:0"), nullptr);
  EXPECT_EQ(get_unit_sn_from_sysfs_inquiry("1:0:0:0"), nullptr);  // 36 bytes only
  // A missing device gives all ones, since 0 is a valid type, that of a disk. The block size of
  // the enclosure above is 0 instead, which stands for no block device.
  EXPECT_EQ(get_DiskType("9:0:0:0"), 0xFFFFFFFFu);
  EXPECT_FALSE(is_direct_access_block_device("9:0:0:0"));
  // This reader reports failure with an empty string, not null, and the caller still has to free
  // it.
  EXPECT_STREQ(take(get_durableName_from_block_vpd_pg83("sdz")).get(), "");
}

TEST_F(ScsiSysfs, BlockSizeUnreadableIsAllOnes) {
  // The block device exists but its size holds no number, so the result is all ones and differs
  // from the 0 of a device without a block folder.
  fx.file(std::string(kDisk) + "/block/sda/size", "");
  EXPECT_EQ(get_BlockSize("0:0:0:0"), ~0ULL);
}

TEST_F(ScsiSysfs, NamesFromCallersStayInsideTheTree) {
  // A name that would leave the device's folder, or a path cut to its buffer, reads nothing.
  fx.file("sys/class/vendor", "outside\n");
  // Bait: a name such as "." joined as block/<name>/device/vpd_pg83 would lead here. It has 24
  // bytes, as many as the good page, so its size alone would not rule it out.
  fx.file("sys/block/device/vpd_pg83", std::string(24, '\x83'));
  // An address must be four numeric fields. The list breaks that with too few or too many fields,
  // letters, empty fields and path parts before or after the digits.
  for (const char* bad : {"", "0:0:0", "0:0:0:0:0", "0:0:0:x", "../..", "0:0:0:0/..", "a:b:c:d",
                          ":0:0:0", "0::0:0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(get_ScsiGeneric(bad), nullptr);
    EXPECT_EQ(get_DiskVendor(bad), nullptr);
    EXPECT_EQ(get_BlockSize(bad), 0u);
    EXPECT_EQ(get_DiskType(bad), 0xFFFFFFFFu);
    EXPECT_EQ(get_unit_sn_from_sysfs_vpd_pg80(bad), nullptr);
  }
  EXPECT_EQ(get_DiskVendor(nullptr), nullptr);
  for (const char* bad : {"", ".", "..", "../sda", "sda/../sdb"}) {
    SCOPED_TRACE(bad);
    EXPECT_STREQ(take(get_durableName_from_block_vpd_pg83(bad)).get(), "");
  }
  // Four numeric fields, so the form is right and only the length is out of the ordinary.
  std::string longAddress = "0:0:0:" + std::string(300, '0');
  EXPECT_EQ(get_DiskVendor(longAddress.c_str()), nullptr);
  EXPECT_EQ(get_PciBlockSize(std::string(300, 'x').c_str()), ~0ULL);
}

TEST_F(ScsiSysfs, SerialNumberPages) {
  qevtest::TestLog log("qev-scsi-sysfs");
  log.configure(qevtest::TestLog::debugConfig());
  log.capture();
  std::string d = kDisk;
  struct Case {
    const char* what;
    std::string page;
    const char* expect;  // null: none
  } cases[] = {
      {"4 bytes", raw({0x00, 0x80, 0x00, 0x08}), nullptr},
      {"length above what was read", raw({0x00, 0x80, 0x00, 20}) + "ABCDEFGHIJ", "ABCDEFGHIJ"},
      {"length below what was read", raw({0x00, 0x80, 0x00, 3}) + "ABCDEF", "ABC"},
      {"other page", raw({0x00, 0x83, 0x00, 3}) + "ABC", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx.file(d + "/vpd_pg80", c.page);
    Text sn = take(get_unit_sn_from_sysfs_vpd_pg80("0:0:0:0"));
    if (c.expect == nullptr)
      EXPECT_EQ(sn, nullptr);
    else
      EXPECT_STREQ(sn.get(), c.expect);
  }
  // The first number is the count of bytes read, here from the case that holds only a page header.
  EXPECT_TRUE(log.logged("Unable to extract disk serial number from sysfs VPD page 80. (4, 0)"));
  fx.file(d + "/vpd_pg80", "");
  EXPECT_EQ(get_unit_sn_from_sysfs_vpd_pg80("0:0:0:0"), nullptr);
  EXPECT_TRUE(log.logged("Unable to retrieve sysfs VPD page 80."));
  // Long enough to reach past offset 36, but the serial field is all zeros, which counts as no
  // serial number.
  fx.file(d + "/inquiry", std::string(60, '\0'));
  EXPECT_EQ(get_unit_sn_from_sysfs_inquiry("0:0:0:0"), nullptr);
  EXPECT_TRUE(log.logged("Unable to extract disk serial number from sysfs inquiry. (60, 0)"));
  // The declared length 0x10 agrees with the 16 bytes that follow, yet 20 bytes in all give an
  // empty name where the 24-byte page of SetUp gives one.
  fx.file(d + "/vpd_pg83", raw({0x00, 0x83, 0x00, 0x10}) + std::string(16, 'A'));
  EXPECT_STREQ(take(get_durableName_from_block_vpd_pg83("sda")).get(), "");  // 20 bytes
}

TEST(InquiryParsers, Fields) {
  std::string inq(64, '\0');
  inq[0] = 0x0D;
  inq.replace(8, 8, "ATA     ");
  // Blanks on both sides, to show that trimming is not limited to the end of the field.
  inq.replace(16, 16, "  QEV DISK      ");
  inq.replace(32, 4, "1.0 ");
  const uint8_t* d = reinterpret_cast<const uint8_t*>(inq.data());
  EXPECT_STREQ(take(inq_parse_vendor(d)).get(), "ATA");
  EXPECT_STREQ(take(inq_parse_prodID(d)).get(), "QEV DISK");
  EXPECT_STREQ(take(inq_parse_rev(d, 4)).get(), "1.0");
  // The length limits the field before it is trimmed: 2 gives "1.", while 4 takes "1.0 " and loses
  // the blank.
  EXPECT_STREQ(take(inq_parse_rev(d, 2)).get(), "1.");
  EXPECT_EQ(inq_parse_type(d), 0x0D);
  // A null buffer gives 0, the same value as a disk, so the result alone does not tell the two
  // apart.
  EXPECT_EQ(inq_parse_type(nullptr), 0);
  EXPECT_EQ(inq_parse_vendor(nullptr), nullptr);
  EXPECT_EQ(inq_parse_rev(nullptr, 4), nullptr);
  // Unusable lengths give an empty string rather than null. The field starts at byte 32 of a
  // 64-byte buffer, so reading 225 bytes or more would run far past its end.
  for (int n : {0, -1, -100, 225, 1 << 30}) {
    SCOPED_TRACE(n);
    EXPECT_STREQ(take(inq_parse_rev(d, n)).get(), "");
  }
  std::string blanks(64, ' ');
  EXPECT_STREQ(take(inq_parse_vendor(reinterpret_cast<const uint8_t*>(blanks.data()))).get(), "");
}

}  // namespace
