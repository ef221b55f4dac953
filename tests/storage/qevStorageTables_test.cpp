// Storage vocabularies, tables and helper functions. The tables this test looks things up in
// hold its own rows (fixtures/storage_tables.txt, made into the tables by the build's generator),
// so the look-up rules are checked whatever rows the product build supplies; the rows the build
// made from data/storage_tables.txt are read in beside them (support/built_tables.h).
#include "storage/qevStorageTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/built_tables.h"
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
      // clang-format off
      {0x22220002, 0xB0010002, 255, "Rules B controller, board 1", 2},
      {0x22220002, 0xB0020002, 255, "Rules B controller, board 2", 2},
      {0x22220002, 0x12345678, 255, "Rules B controller, any board", 2},
      {0x22220002, 0xB0010002, 0, "Rules B controller, board 1", 2},
      {0x11110001, 0, 1, "Rules A SATA RAID controller", 1},
      {0x11110001, 0x11112222, 1, "Rules A SATA RAID controller", 1},
      {0x11110001, 0, 2, nullptr, 0},
      {0x44440004, 0xD0020004, 4, "Rules D controller, board 2", 4},
      {0x22220002, 0x77770002, 6, "Rules B controller, any board", 2},
      {0x44440004, 0xD0010004, 3, nullptr, 0},
      {0x44440004, 0x00019005, 255, "Rules D controller, any board", 4},
      {0xDEAD1000, 0, 255, nullptr, 0},
      // The family mask is applied before the ids: the board row of family 2 is passed over.
      {0x55550005, 0xE0010005, 4, "Rules E controller, family 4, any board", 4},
      {0x55550005, 0xE0010005, 2, "Rules E controller, family 2, board 1", 2},
      {0x55550005, 0x12345678, 2, nullptr, 0},
      // A chipset with only a board row: another board finds nothing.
      {0x66660006, 0xF0010006, 1, "Rules F controller, board 1", 1},
      {0x66660006, 0, 1, nullptr, 0},
      // Ids above 32 bits never equal a table value.
      {0x122220002ULL, 0xB0010002, 255, nullptr, 0},
      {0x22220002, 0x1B0010002ULL, 255, "Rules B controller, any board", 2},
      // The generator's escapes give the text back as written.
      {0x33330003, 0xC0010003, 2, "Rules \"C\" \\ controller, board 1", 2},
      // clang-format on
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
  EXPECT_STREQ(getStorageControllerModel(0x22220002, 0, 255), "Rules B controller, any board");
}

// The controller part numbers are the maker's product data, not part of this tree: a row that
// carried one would report an invented number for a real controller.
TEST(StorageTablesSampleRows, NoControllerRowCarriesAPartNumber) {
  for (const _QEV_STORAGE_HBA_INFO& r : qevtest::built::rows::kControllers)
    EXPECT_STREQ(r.partNumber, "") << r.modelName;
}

TEST(StorageTables, HbaPartNumberNeedsBothIdsExactlyAndWritesOnlyOnAMatch) {
  // A row with a board of its own is found, and its part number is written, cut to the buffer.
  char buf[8];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(getHBAPartNumber(0x22220002, 0xB0010002, buf, sizeof buf), "RULES-PN-B1");
  EXPECT_STREQ(buf, "RULES-P");
  EXPECT_EQ(getHBAPartNumber(0x33330003, 0xC0010003), "RULES-PN-\"C1\"\\");
  // A row without a part number: "" is written.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(getHBAPartNumber(0x22220002, 0xB0020002, buf, sizeof buf), "");
  EXPECT_STREQ(buf, "");
  // A model row found by any-board has no part number for a board it does not name, though
  // the any-board row has one.
  EXPECT_NE(getStorageControllerModel(0x22220002, 0x11110002, 255), nullptr);
  char big[64] = "untouched";
  EXPECT_EQ(getHBAPartNumber(0x22220002, 0x11110002, big, sizeof big), "");
  EXPECT_STREQ(big, "untouched");
  EXPECT_EQ(getHBAPartNumber(0xDEAD1000, 0x1, big, sizeof big), "");
  EXPECT_STREQ(big, "untouched");
  // The any-board row matches only board 0 here.
  EXPECT_EQ(getHBAPartNumber(0x22220002, 0, big, sizeof big), "RULES-PN-B");
  EXPECT_STREQ(big, "RULES-PN-B");
  strcpy(big, "untouched");
  EXPECT_EQ(getHBAPartNumber(0x22220002, 0xB0010002, big, 0), "RULES-PN-B1");
  EXPECT_STREQ(big, "untouched");
}

struct DiskCase {
  const char* model;
  bool listed;       // some row matches (the buffer then receives the answer, even "")
  const char* zv;    // answer on the ZV family
  const char* rqmw;  // answer on both RQMW families
};
const DiskCase kDiskCases[] = {
    // clang-format off
    {"RULESDRV1TB", true, "RULES-ZV-0001", "RULES-RQ-0001"},
    {"  RULESDRV1TB \t\n", true, "RULES-ZV-0001", "RULES-RQ-0001"},
    {"RULESDRV1TB-A", true, "RULES-ZV-0001", "RULES-RQ-0001"},  // alternative model, first row
    {"RULESDRV-LATER", true, "RULES-ZV-0006", "RULES-RQ-0006"},
    {"rulesdrv1tb", false, "", ""},                              // case matters
    {"RULESSSD960G", true, "RULES-ZV-0003", ""},                 // no RQ number
    {"RULESSSD480G-ALT", true, "RULES-ZV-0004", "RULES-RQ-0004"},
    {"RULES HDD 4TB", true, "RULES-ZV-0005", "RULES-RQ-0005"},
    {"RULESDRV", false, "", ""},
    {"", false, "", ""},  // rows with an empty model never match an empty text
    {"   ", false, "", ""},
    {"\xA0RULESDRV1TB", false, "", ""},  // a byte above 0x7F is not white space
    // Texts at their fields' limits, and texts the generator escaped.
    {"RULES-MODEL-OF-FORTY-CHARACTERS-89012340", true, "RULES-ZV-OF-32-CHARACTERS-890123", "RULES-RQ-OF-32-CHARACTERS-890123"},
    {"RULES-ALT-OF-FORTY-CHARACTERS-7890123450", true, "RULES-ZV-OF-32-CHARACTERS-890123", "RULES-RQ-OF-32-CHARACTERS-890123"},
    {"RULES \"Q\" \\ DRIVE", true, "RULES-ZV-\"8\"\\", "RULES-RQ-\"8\"\\"},
    // clang-format on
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
  char model[] = "RULESDRV1TB   ";
  char out[8] = "keep";
  EXPECT_EQ(getDiskPartNumber(model, out, sizeof out), "");
  EXPECT_STREQ(model, "RULESDRV1TB");  // trailing blanks became NUL
  EXPECT_STREQ(out, "keep");

  HostFacts zv("7305PID94617702", {});
  char small[6];
  char again[] = "RULESDRV2TB";
  EXPECT_EQ(getDiskPartNumber(again, small, sizeof small), "RULES-ZV-0002");
  EXPECT_STREQ(small, "RULES");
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
