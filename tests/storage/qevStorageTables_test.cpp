// Storage vocabularies, tables and helper functions.
#include "storage/qevStorageTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/hardware_fakes.h"

namespace {

using qevtest::HostFacts;

TEST(StorageVocabulary, StateAndHealthTextsBothWays) {
  const struct {
    QEV_RESOURCE_STATE state;
    const char* text;
  } states[] = {
      {QEV_STATE_UNKNOWN, "Unknown"},
      {QEV_STATE_BYPASSED, "Bypassed"},
      {QEV_STATE_CANCEL, "Cancel"},
      {QEV_STATE_CANCEL_RECOVERY, "Cancel/Recovery"},
      {QEV_STATE_CREATED, "Created"},
      {QEV_STATE_DEGRADED, "Degraded"},
      {QEV_STATE_DELETED, "Deleted"},
      {QEV_STATE_DELETED_RECOVERY, "Deleted/Recovery"},
      {QEV_STATE_DIAGNOSTIC_MODE, "Diagnostic mode"},
      {QEV_STATE_DOWN, "Down"},
      {QEV_STATE_ERROR, "Error"},
      {QEV_STATE_FAILED, "Failed"},
      {QEV_STATE_LINKDOWN, "Linkdown"},
      {QEV_STATE_LOOPBACK, "Loopback"},
      {QEV_STATE_OFFLINE, "Offline"},
      {QEV_STATE_ONLINE, "Online"},
      {QEV_STATE_OPTIMAL, "Optimal"},
      {QEV_STATE_OTHER, "Other"},
      {QEV_STATE_PARTIALLY_DEGRADED, "Partially degraded"},
      {QEV_STATE_PREDICTIVE_FAILURE, "Predictive failure"},
      {QEV_STATE_REBUILD, "Rebuild"},
      {QEV_STATE_RECOVERING, "Recovering"},
      {QEV_STATE_RECOVERY, "Recovery"},
      {QEV_STATE_RUNNING, "Running"},
      {QEV_STATE_UNCONFIGURED_BAD, "Unconfigured bad"},
  };
  ASSERT_EQ(sizeof(states) / sizeof(states[0]), QEV_RESOURCE_STATE_COUNT);
  for (size_t i = 0; i < QEV_RESOURCE_STATE_COUNT; ++i) {
    EXPECT_EQ(static_cast<size_t>(states[i].state), i);
    EXPECT_STREQ(qevResourceStateMap[states[i].state], states[i].text);
    // Text back to value: the first (and only) index with that text.
    size_t found = QEV_RESOURCE_STATE_COUNT;
    for (size_t j = 0; j < QEV_RESOURCE_STATE_COUNT && found == QEV_RESOURCE_STATE_COUNT; ++j)
      if (strcmp(qevResourceStateMap[j], states[i].text) == 0) found = j;
    EXPECT_EQ(found, i) << states[i].text;
  }
  const char* health[] = {"Unknown", "Critical", "OK", "Warning"};
  const QEV_RESOURCE_HEALTH values[] = {QEV_HEALTH_UNKNOWN, QEV_HEALTH_CRITICAL, QEV_HEALTH_OK,
                                        QEV_HEALTH_WARNING};
  for (size_t i = 0; i < QEV_RESOURCE_HEALTH_COUNT; ++i) {
    EXPECT_EQ(static_cast<size_t>(values[i]), i);
    EXPECT_STREQ(qevResourceHealthMap[values[i]], health[i]);
  }
  EXPECT_EQ(sizeof(QEV_RESOURCE_STATE), 1u);
  EXPECT_EQ(sizeof(QEV_RESOURCE_HEALTH), 1u);
}

TEST(StorageTables, SizesAndFixedTexts) {
  EXPECT_EQ(MAX_STORAGE_HBA_LIST, 13u);
  EXPECT_EQ(MAX_STORAGE_DRIVE_LIST, 83u);
  EXPECT_STREQ(sysfs_attr[0], "/device/../device");
  EXPECT_STREQ(sysfs_attr[9], "/state");
  EXPECT_STREQ(sysfs_attr[15], "/device/../../device");
  EXPECT_STREQ(connectorTypes[3], "External");
  EXPECT_STREQ(SCSI_Protocol_Identifiers[6], "SAS");
  EXPECT_STREQ(SCSI_Protocol_Identifiers[8], "ATA");
  EXPECT_STREQ(SCSI_Protocol_Identifiers[15], "0xf");
  // Every drive row's texts end within their fields; rows without data are wholly empty.
  for (uint64_t i = 0; i < MAX_STORAGE_DRIVE_LIST; ++i) {
    const _QEV_STORAGE_DRIVE_INFO& r = gStorageDriveList[i];
    EXPECT_LT(strnlen(r.model, sizeof r.model), sizeof r.model);
    EXPECT_LT(strnlen(r.partNumberZV, sizeof r.partNumberZV), sizeof r.partNumberZV);
  }
}

TEST(StorageTables, ControllerModelLookUpPrefersTheSpecificBoard) {
  const struct {
    uint64_t chipset, board;
    uint8_t mask;
    const char* model;  // null: no row
    uint8_t family;
  } cases[] = {
      {0x005D1000, 0x93631000, 255, "Broadcom / LSI MegaRAID SAS 9361-4i Controller", 2},
      {0x005D1000, 0x9A631000, 255, "Broadcom / LSI MegaRAID SAS 9361-4i Controller (JBOD mode)",
       2},
      {0x005D1000, 0x12345678, 255, "Broadcom / LSI MegaRAID SAS-3 3108 [Invader]", 2},
      {0x005D1000, 0x93631000, 0, "Broadcom / LSI MegaRAID SAS 9361-4i Controller", 2},
      {0x28268086, 0, 1, "Intel C600/X79 series chipset SATA RAID Controller", 1},
      {0x28268086, 0x11112222, 1, "Intel C600/X79 series chipset SATA RAID Controller", 1},
      {0x28268086, 0, 2, nullptr, 0},
      {0x10E21000, 0x40001000, 2, "Broadcom / LSI MegaRAID 9560-16i Tri-Mode Internal RAID", 2},
      {0x10E21000, 0x77771000, 6, "Broadcom / LSI MegaRAID 12GSAS/PCIe Secure SAS39xx", 2},
      {0x028F9005, 0x14509005, 4, "Adaptec SmartRAID Ultra 3258p-32i (/e) Tri-Mode Internal RAID",
       4},
      {0x028F9005, 0x14509005, 3, nullptr, 0},
      {0x028F9005, 0x00019005, 255, "Adaptec Smart Storage PQI 12G SAS/PCIe 3 Controller", 4},
      {0xDEAD1000, 0, 255, nullptr, 0},
      // Ids above 32 bits never equal a table value.
      {0x1005D1000ULL, 0x93631000, 255, nullptr, 0},
  };
  for (const auto& c : cases) {
    uint8_t family = 99;
    const char* model = getStorageControllerModel(c.chipset, c.board, c.mask, &family);
    if (c.model == nullptr) {
      EXPECT_EQ(model, nullptr) << std::hex << c.chipset << " " << c.board;
    } else {
      EXPECT_STREQ(model, c.model) << std::hex << c.chipset << " " << c.board;
    }
    EXPECT_EQ(family, c.family) << std::hex << c.chipset << " " << c.board;
  }
  EXPECT_STREQ(getStorageControllerModel(0x005D1000, 0, 255),
               "Broadcom / LSI MegaRAID SAS-3 3108 [Invader]");
}

// The controller part numbers are the maker's product data, not part of this tree: a row that
// carried one would report an invented number for a real controller.
TEST(StorageTables, NoControllerRowCarriesAPartNumber) {
  for (uint64_t i = 0; i < MAX_STORAGE_HBA_LIST; ++i) {
    const _QEV_STORAGE_HBA_INFO& r = gStorageHbaList[i];
    EXPECT_STREQ(r.partNumber, "") << "row " << i << ": " << r.modelName;
  }
}

TEST(StorageTables, HbaPartNumberNeedsBothIdsExactlyAndWritesOnlyOnAMatch) {
  // A row with a board of its own is found, and its (empty) part number is written.
  char buf[8];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(getHBAPartNumber(0x028F9005, 0x12009005, buf, sizeof buf), "");
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(getHBAPartNumber(0x005D1000, 0x93631000), "");
  // A model row found by any-board has no part number for a board it does not name.
  EXPECT_NE(getStorageControllerModel(0x10E21000, 0x11111000, 255), nullptr);
  char big[64] = "untouched";
  EXPECT_EQ(getHBAPartNumber(0x10E21000, 0x11111000, big, sizeof big), "");
  EXPECT_STREQ(big, "untouched");
  EXPECT_EQ(getHBAPartNumber(0xDEAD1000, 0x1, big, sizeof big), "");
  EXPECT_STREQ(big, "untouched");
  // The any-board row matches only board 0 here.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(getHBAPartNumber(0x10E21000, 0, buf, sizeof buf), "");
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(getHBAPartNumber(0x028F9005, 0x12009005, big, 0), "");
  EXPECT_STREQ(big, "untouched");
}

struct DiskCase {
  const char* model;
  bool listed;       // some row matches (the buffer then receives the answer, even "")
  const char* zv;    // answer on the ZV family
  const char* rqmw;  // answer on both RQMW families
};
const DiskCase kDiskCases[] = {
    {"SAMPLEDRV1TB", true, "SAMPLE-PN-ZV-0001", "SAMPLE-PN-RQMW-0001"},
    {"  SAMPLEDRV1TB \t\n", true, "SAMPLE-PN-ZV-0001", "SAMPLE-PN-RQMW-0001"},
    {"SAMPLEDRV1TB-A", true, "SAMPLE-PN-ZV-0001", "SAMPLE-PN-RQMW-0001"},  // alternative model
    {"sampledrv1tb", false, "", ""},                                       // case matters
    {"SAMPLESSD960G", true, "SAMPLE-PN-ZV-0003", ""},                      // no RQMW number
    {"SAMPLESSD480G-ALT", true, "SAMPLE-PN-ZV-0004", "SAMPLE-PN-RQMW-0004"},
    {"SAMPLE HDD 4TB", true, "SAMPLE-PN-ZV-0005", "SAMPLE-PN-RQMW-0005"},
    {"SAMPLEDRV", false, "", ""},
    {"", false, "", ""},  // rows with an empty model never match an empty text
    {"   ", false, "", ""},
    {"\xA0SAMPLEDRV1TB", false, "", ""},  // a byte above 0x7F is not white space
};

void expectDiskPartNumbers(bool zv) {
  for (const DiskCase& c : kDiskCases) {
    char model[64];
    strcpy(model, c.model);
    char out[64] = "untouched";
    std::string expected = zv ? c.zv : c.rqmw;
    EXPECT_EQ(getDiskPartNumber(model, out, sizeof out), expected) << "[" << c.model << "]";
    EXPECT_EQ(std::string(out), c.listed ? expected : "untouched") << "[" << c.model << "]";
  }
}

TEST(StorageTables, DiskPartNumberOnTheZvFamily) {
  HostFacts host("7305PID94617702", {});
  expectDiskPartNumbers(true);
}

TEST(StorageTables, DiskPartNumberOnBothRqmwFamilies) {
  {
    HostFacts host("7305PID94718813", {});
    expectDiskPartNumbers(false);
  }
  HostFacts host("7305PID94718824", {});
  expectDiskPartNumbers(false);
}

TEST(StorageTables, DiskPartNumberTrimsTheCallersTextAndIsEmptyOnOtherFamilies) {
  HostFacts host("SOME-OTHER-FAMILY", {});
  char model[] = "SAMPLEDRV1TB   ";
  char out[8] = "keep";
  EXPECT_EQ(getDiskPartNumber(model, out, sizeof out), "");
  EXPECT_STREQ(model, "SAMPLEDRV1TB");  // trailing blanks became NUL
  EXPECT_STREQ(out, "keep");

  HostFacts zv("7305PID94617702", {});
  char small[6];
  char again[] = "SAMPLEDRV2TB";
  EXPECT_EQ(getDiskPartNumber(again, small, sizeof small), "SAMPLE-PN-ZV-0002");
  EXPECT_STREQ(small,
               "SAMP"
               "L");
}

TEST(StorageHelpers, ControllerVendorId) {
  const struct {
    uint32_t id;
    const char* text;
  } cases[] = {{0x10E21000, "1000"}, {0x14509005, "9005"}, {0x12348086, "8086"},
               {0x00000000, "0"},    {0xFFFF000A, "a"},    {0x0000ABCD, "abcd"}};
  for (const auto& c : cases) {
    std::string out = "old";
    getControllerVendorID(c.id, out);
    EXPECT_EQ(out, c.text) << std::hex << c.id;
  }
}

TEST(StorageHelpers, PciLocationInASysfsPath) {
  const struct {
    const char* path;
    int offset;  // -1: null
  } cases[] = {
      {"../../devices/pci0000:00/0000:00:01.0/0000:03:00.0/host2/scsi_host/host2", 24},
      {"/0000:3b:00.0", 0},
      {"/pci0000:00/host0", -1},  // "pci0" is not four hexadecimal digits
      {"/sys/devices/platform/host3", -1},
      {"/abcd:", -1},  // nothing after the colon
      {"/abcd:0", 0},
      {"/ABCD:0", 0},
      {"no slash 0000:00:01.0", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    std::string copy = c.path;
    char* p = strstr_pcilocation(copy.data());
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr) << c.path;
    } else {
      ASSERT_NE(p, nullptr) << c.path;
      EXPECT_EQ(p - copy.data(), c.offset) << c.path;
    }
  }
  EXPECT_EQ(strstr_pcilocation(nullptr), nullptr);
}

TEST(StorageHelpers, TrimSurroundingWhitespace) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "abc"}, {"  abc", "abc"}, {"abc \t\r\n", "abc"},     {" a b ", "a b"},
      {"   ", ""},    {"", ""},         {"\xC3\xA9 ", "\xC3\xA9"}, {"\x85x\x85", "\x85x\x85"}};
  for (const auto& c : cases) {
    std::string buf = c.in;
    char* start = trim_surrounding_whitespace(buf.data());
    EXPECT_STREQ(start, c.out) << "[" << c.in << "]";
    EXPECT_GE(start, buf.data());
  }
  char spaces[] = "   ";
  EXPECT_EQ(trim_surrounding_whitespace(spaces), spaces);  // white space alone: its start
  EXPECT_EQ(spaces[0], '\0');
}

TEST(StorageHelpers, AtaStringSwapsTheBytesOfEachWord) {
  const uint8_t identify[] = {0x00, 0x00, 0x42, 0x41, 0x44, 0x43, 0x20, 0x45};
  char out[8];
  memset(out, '.', sizeof out);
  EXPECT_EQ(get_ata_string(out, identify, 1, 2), 0);
  EXPECT_EQ(std::string(out, 5), "ABCD.");  // exactly two characters per word, no NUL
  memset(out, '.', sizeof out);
  EXPECT_EQ(get_ata_string(out, identify, 3, 1), 0);
  EXPECT_EQ(std::string(out, 3), "E .");
  EXPECT_EQ(get_ata_string(out, identify, 0, 0), 0);
  EXPECT_EQ(out[0], 'E');
}

TEST(StorageHelpers, Gcd) {
  const int64_t cases[][3] = {{3600, 10, 10}, {45, 10, 5}, {7, 10, 1},  {30, 10, 10},
                              {12, 10, 2},    {5, 0, 5},   {0, 10, 10}, {1, 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(compute_gcd(c[0], c[1]), c[2]) << c[0] << "," << c[1];
}

TEST(StorageHelpers, StringToInt) {
  const struct {
    const char* text;
    int rc;
    int32_t value;  // when rc is 0
  } cases[] = {
      {"42", 0, 42},
      {" -7", 0, -7},
      {"0x1F", 0, 31},
      {"010", 0, 8},
      {"2147483647", 0, 2147483647},
      {"-2147483648", 0, INT32_MIN},
      {"", -6, 0},
      {"12abc", -7, 0},
      {"abc", -7, 0},
      {"42 ", -7, 0},
      {"2147483648", -5, 0},
      {"-2147483649", -4, 0},
      {"99999999999999999999", -2, 0},
      {"-99999999999999999999", -1, 0},
      {"9223372036854775807", -5, 0},  // the largest 64-bit value converts without a range error
  };
  for (const auto& c : cases) {
    int32_t value = 1234;
    EXPECT_EQ(string_to_int(c.text, value), c.rc) << "[" << c.text << "]";
    EXPECT_EQ(value, c.rc == 0 ? c.value : 1234) << "[" << c.text << "]";
  }
}

}  // namespace
