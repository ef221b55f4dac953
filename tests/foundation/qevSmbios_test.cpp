/*
 * Builds SMBIOS tables from JSON descriptions, writes them to the device path of a test layout and
 * reads them back through the C-style reader. The reader keeps one loaded table for the whole
 * process, so a test has to release it before a new file can take effect. Fetched records arrive
 * in an allocated array that the caller frees. The cases cover decoding, short and damaged
 * structures, string lookup and printing, and the last test compares the reader's results with
 * those of dmidecode on a sample host.
 */
#include "foundation/qevSmbios.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/qevSyslog.h"
#include "qevSmbiosGen.h"
#include "support/layout.h"

namespace {

// The table is released after each test because it is process-wide state and would otherwise
// answer for the next test's file.
class SmbiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(paths_.root().size() > 0);
    path_ = paths_.paths().smbiosDevice;
  }
  void TearDown() override { SmBiosDeinit(); }
  void writeTable(const std::string& description) {
    std::vector<uint8_t> bytes = qevsim::buildSmbiosTableFromText(description);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Loads a table from the description and fetches the records of one type.
  template <typename T>
  std::vector<T> records(const std::string& description, int type, int* rc = nullptr) {
    // Without this release SmBiosInit would keep the table already loaded and ignore the file
    // written next.
    SmBiosDeinit();
    writeTable(description);
    EXPECT_EQ(SmBiosInit(), 0);
    return fetch<T>(type, rc);
  }
  template <typename T>
  std::vector<T> fetch(int type, int* rc = nullptr) {
    // Both outputs start with junk values, so the checks below prove that a failed call itself
    // sets them to null and zero.
    void* raw = reinterpret_cast<void*>(1);
    uint32_t count = 99;
    int r = getSmbiosRecordsByType(type, &raw, &count);
    if (rc) *rc = r;
    std::vector<T> out;
    if (r != 0) {
      EXPECT_EQ(raw, nullptr);
      EXPECT_EQ(count, 0u);
      return out;
    }
    // The records are copied by value, so the array can be freed before the vector is returned.
    out.assign(static_cast<T*>(raw), static_cast<T*>(raw) + count);
    free(raw);
    return out;
  }

  qevtest::ScopedLayout paths_;
  std::string path_;
};

// Types are interleaved on purpose: two system records, two slots (one without a PCI address), one
// onboard device, and a type 2 structure that the reader does not support.
const char kHost[] = R"({"structures": [
  {"type": 1, "manufacturer": "Maker", "productName": "Box", "version": "A01",
   "serialNumber": "SN1", "uuid": "00112233445566778899aabbccddeeff", "wakeUpType": 6,
   "skuNumber": "SKU9", "family": "7305PID94617702"},
  {"type": 2, "raw": "0102", "strings": ["Board"]},
  {"type": 9, "designation": "Slot 3 r001u05p1i03", "id": 3, "pci": "0000:3b:00.0"},
  {"type": 9, "designation": "Slot 1 r001u05p1i01", "id": 1},
  {"type": 41, "designation": "NIC 2 r001u05p0i02", "deviceType": 5, "instance": 2,
   "pci": "0000:18:00.1"},
  {"type": 1, "manufacturer": "Second"}
]})";

TEST_F(SmbiosTest, DecodesTheThreeTypesInTableOrder) {
  auto info = records<DmiSystemInfo>(kHost, 1);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].smbiosType, 1);
  EXPECT_EQ(info[0].smbiosLength, 27);
  EXPECT_EQ(info[0].handle, 0x0100);
  EXPECT_STREQ(info[0].manufacturer, "Maker");
  EXPECT_STREQ(info[0].productName, "Box");
  EXPECT_STREQ(info[0].version, "A01");
  EXPECT_STREQ(info[0].serialNumber, "SN1");
  // The first three groups are stored with their low byte first: 00112233 becomes 33221100, 4455
  // becomes 5544 and 6677 becomes 7766. The remaining bytes keep their order.
  EXPECT_STREQ(info[0].uuid, "33221100-5544-7766-8899-aabbccddeeff");
  EXPECT_EQ(info[0].wakeUpType, 6);
  EXPECT_STREQ(info[0].skuNumber, "SKU9");
  EXPECT_STREQ(info[0].family, "7305PID94617702");
  EXPECT_STREQ(info[1].manufacturer, "Second");
  // The second structure names only a manufacturer, and a string that is not given reads as
  // "Undefined", not as empty text.
  EXPECT_STREQ(info[1].productName, "Undefined");

  auto slots = fetch<DmiSystemSlot>(9);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_STREQ(slots[0].designation, "Slot 3 r001u05p1i03");
  EXPECT_EQ(slots[0].id, 3);
  EXPECT_EQ(slots[0].type, 0xB6);
  EXPECT_EQ(slots[0].currentUsage, 4);
  EXPECT_EQ(slots[0].segmentGroupNum, 0);
  EXPECT_EQ(slots[0].busNum, 0x3b);
  EXPECT_EQ(slots[0].devFuncNum, 0);
  // A slot described without a PCI address carries all ones in its three address fields, which
  // tells it from a real address 0000:00:00.0.
  EXPECT_EQ(slots[1].segmentGroupNum, 0xFFFF);
  EXPECT_EQ(slots[1].busNum, 0xFF);
  EXPECT_EQ(slots[1].devFuncNum, 0xFF);

  auto devices = fetch<DmiOnboardDevicesEx>(41);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_STREQ(devices[0].referenceDesignation, "NIC 2 r001u05p0i02");
  EXPECT_EQ(devices[0].deviceType, 5);  // stored 0x85: enabled bit cleared
  EXPECT_EQ(devices[0].deviceTypeInstance, 2);
  EXPECT_EQ(devices[0].busNum, 0x18);
  // Device and function share one byte, device times 8 plus function, so 00.1 gives 1.
  EXPECT_EQ(devices[0].devFuncNum, 1);
}

// Failure looks the same in each case here: -1 when no table is loaded, when the type is
// unsupported and when the table has no such structure.
TEST_F(SmbiosTest, UnsupportedOrAbsentTypesAndUnloadedTableFail) {
  int rc = 0;
  EXPECT_TRUE(fetch<DmiSystemInfo>(1, &rc).empty());  // nothing loaded yet
  EXPECT_EQ(rc, -1);
  records<DmiSystemInfo>(kHost, 1);
  fetch<DmiSystemInfo>(2, &rc);  // type 2 is present but not supported
  EXPECT_EQ(rc, -1);
  fetch<DmiSystemInfo>(4, &rc);
  EXPECT_EQ(rc, -1);
  void* raw = nullptr;
  ASSERT_EQ(getSmbiosRecordsByType(9, &raw, nullptr), 0);  // count may be null
  free(raw);
  SmBiosDeinit();
  fetch<DmiSystemInfo>(1, &rc);
  EXPECT_EQ(rc, -1);

  EXPECT_EQ(allocMemForRecords(9, &raw, 0), -1);
  EXPECT_EQ(allocMemForRecords(2, &raw, 3), -1);
  // The pointer still held the address freed above, so a null here was written by the failed
  // calls.
  EXPECT_EQ(raw, nullptr);
  ASSERT_EQ(allocMemForRecords(41, &raw, 2), 0);
  // Looks at the second record to show that the whole array starts zeroed, not just its first
  // element.
  EXPECT_EQ(static_cast<DmiOnboardDevicesEx*>(raw)[1].busNum, 0);
  free(raw);
  EXPECT_EQ(DmiSystemSlot_Decode(nullptr, nullptr, 0), -1);
}

// The second SmBiosInit reports success but does not read the file again, so "Old" remains until
// the release.
TEST_F(SmbiosTest, LoadsOnceUntilReleased) {
  records<DmiSystemInfo>(R"({"structures": [{"type": 1, "manufacturer": "Old"}]})", 1);
  writeTable(R"({"structures": [{"type": 1, "manufacturer": "New"}]})");
  EXPECT_EQ(SmBiosInit(), 0);
  EXPECT_STREQ(fetch<DmiSystemInfo>(1)[0].manufacturer, "Old");
  SmBiosDeinit();
  EXPECT_EQ(SmBiosInit(), 0);
  EXPECT_STREQ(fetch<DmiSystemInfo>(1)[0].manufacturer, "New");
}

// No release is needed between the attempts: a failed load leaves nothing loaded, and the next
// SmBiosInit reads the file afresh.
TEST_F(SmbiosTest, FailedLoadsReturnMinusOneAndRetry) {
  EXPECT_EQ(SmBiosInit(), -1);  // no device file
  writeTable(R"({"anchorOffset": 2, "structures": [{"type": 1}]})");
  EXPECT_EQ(SmBiosInit(), -1);  // anchor off the 4-byte grid
  { std::ofstream empty(path_, std::ios::trunc); }
  EXPECT_EQ(SmBiosInit(), -1);
  writeTable(R"({"anchorOffset": 16, "structures": [{"type": 1, "manufacturer": "M"}]})");
  EXPECT_EQ(SmBiosInit(), 0);
  EXPECT_STREQ(fetch<DmiSystemInfo>(1)[0].manufacturer, "M");
}

// Damage does not make the load fail. The walk over the structures stops at the end of the data,
// and what was complete before that point is still returned.
TEST_F(SmbiosTest, MalformedTablesNeverReadPastTheData) {
  struct Case {
    const char* name;
    const char* description;
    // Number of slot records expected. A structure cut short at the end is dropped, while one
    // whose stated length of 3 is smaller than the 4-byte header still counts, and the walk goes
    // on to the one after it, giving 3.
    size_t slots;
  };
  const Case cases[] = {
      {"length past the data",
       R"({"tableLengthExtra": 4000, "structures": [{"type": 9, "designation": "A"}]})", 1},
      {"truncated last structure",
       R"({"endOfTable": false, "truncate": 3, "structures": [{"type": 9, "designation": "A"},
          {"type": 9, "designation": "B"}]})",
       1},
      {"formatted area cut by the table end",
       R"({"endOfTable": false, "truncate": 14, "structures": [{"type": 9, "designation": "A"},
          {"type": 9}]})",
       1},
      {"missing double NUL at the end",
       R"({"endOfTable": false, "structures": [{"type": 9, "designation": "A"},
          {"type": 9, "designation": "B", "missingDoubleNul": true}]})",
       1},
      {"formatted length inside the header",
       R"({"structures": [{"type": 9, "designation": "A"}, {"type": 9, "length": 3},
          {"type": 9, "designation": "C"}]})",
       3},
      {"table start beyond the data",
       R"({"entryPointLength": 255, "truncate": 120, "structures": [{"type": 9}]})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmBiosDeinit();
    writeTable(c.description);
    ASSERT_EQ(SmBiosInit(), 0);
    auto slots = fetch<DmiSystemSlot>(9);
    ASSERT_EQ(slots.size(), c.slots);
    // The case that expects no slots has no first element to look at.
    if (c.slots > 0) {
      EXPECT_STREQ(slots[0].designation, "A");
    }
  }
}

// A field is decoded only if the formatted length reaches past it. The manufacturer's string
// number is byte 7, so length 7 leaves it out and length 8 brings it in. The UUID fills bytes 8 to
// 23 and the wake-up type is byte 24, yet both appear together at 25. SKU and family come only
// with 27.
TEST_F(SmbiosTest, SystemInfoFieldsFollowTheFormattedLength) {
  struct Case {
    int length;
    const char* manufacturer;
    bool uuid;
    const char* sku;
    const char* family;
  };
  const Case cases[] = {
      {7, "", false, "", ""},   {8, "M", false, "", ""},  {24, "M", false, "", ""},
      {25, "M", true, ".", ""}, {26, "M", true, ".", ""}, {27, "M", true, "S", "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto info = records<DmiSystemInfo>(
        R"({"structures": [{"type": 1, "length": )" + std::to_string(c.length) +
            R"(, "manufacturer": "M", "skuNumber": "S", "family": "F", "wakeUpType": 3}]})",
        1);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_STREQ(info[0].manufacturer, c.manufacturer);
    EXPECT_EQ(info[0].uuid[0] != '\0', c.uuid);
    // Shares the threshold of the UUID, so at length 24 it still reads 0 although 3 was asked for.
    EXPECT_EQ(info[0].wakeUpType, c.uuid ? 3 : 0);
    EXPECT_STREQ(info[0].skuNumber, c.sku);
    EXPECT_STREQ(info[0].family, c.family);
  }
}

// The two bytes 6 and 7, read low byte first, decide the layout. With 11 d0 the value is 0xD011
// and the text follows the stored order. With d0 11 it is 0x11D0 and the first three groups are
// reversed, as they are for 0xD1D1.
TEST_F(SmbiosTest, UuidByteOrder) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      // Bytes 6-7 read as W = 0xD011: the big-endian layout.
      {"00112233445511d0aabbccddeeff0011", "00112233-4455-11d0-aabb-ccddeeff0011"},
      {"001122334455d011aabbccddeeff0011", "33221100-5544-11d0-aabb-ccddeeff0011"},
      {"001122334455d1d1aabbccddeeff0011", "33221100-5544-d1d1-aabb-ccddeeff0011"},
      {"00000000000000000000000000000000", "00000000-0000-0000-0000-000000000000"},
  };
  for (const Case& c : cases) {
    auto info = records<DmiSystemInfo>(
        std::string(R"({"structures": [{"type": 1, "uuid": ")") + c.bytes + R"("}]})", 1);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_STREQ(info[0].uuid, c.text);
  }
}

// At length 13 the address fields stay 0, not the all ones of a slot without an address. At 17 the
// address 0001:02:03.4 gives segment 1, bus 2 and 3 * 8 + 4 = 28.
TEST_F(SmbiosTest, SlotBusFieldsNeedFormattedLengthAbove13) {
  for (int length : {13, 17}) {
    auto slots = records<DmiSystemSlot>(R"({"structures": [{"type": 9, "length": )" +
                                            std::to_string(length) +
                                            R"(, "designation": "S", "pci": "0001:02:03.4"}]})",
                                        9);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].segmentGroupNum, length > 13 ? 1 : 0);
    EXPECT_EQ(slots[0].busNum, length > 13 ? 2 : 0);
    EXPECT_EQ(slots[0].devFuncNum, length > 13 ? (3 << 3 | 4) : 0);
  }
}

TEST_F(SmbiosTest, StringLookUp) {
  // Seventy characters exceed what a record's string field holds: 63 are kept and the text still
  // ends with its terminator.
  std::string longText(70, 'x');
  auto info = records<DmiSystemInfo>(
      R"({"structures": [{"type": 1, "manufacturer": ")" + longText +
          R"(", "productName": 0, "version": 7, "serialNumber": "a\tb\u00ff"}]})",
      1);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(std::string(info[0].manufacturer), std::string(63, 'x'));
  EXPECT_STREQ(info[0].productName, "Undefined");  // string number 0
  EXPECT_STREQ(info[0].version, "Undefined");      // beyond the set
  EXPECT_STREQ(info[0].serialNumber, "a.b..");     // tab and both UTF-8 bytes of U+00FF

  // A number in place of a text sets the string number directly, so this structure asks for string
  // 1 without having any.
  auto none = records<DmiSystemInfo>(R"({"structures": [{"type": 1, "manufacturer": 1}]})", 1);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_STREQ(none[0].manufacturer, "Undefined");  // empty string set
}

TEST_F(SmbiosTest, SlotPrint) {
  auto slots = records<DmiSystemSlot>(
      R"({"structures": [{"type": 9, "designation": "S1", "id": 7, "pci": "0000:af:00.0"}]})", 9);
  ::testing::internal::CaptureStdout();
  // The whole output is compared, so spacing, number bases and the closing blank line are part of
  // the contract. The type appears in decimal, 182, which is the 0xB6 of the decoding test.
  DmiSystemSlot_Print(slots.data(), static_cast<uint32_t>(slots.size()));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "System Slot record #1  (Type 9)\n"
            "   Handle              : 0x0100\n"
            "   Length              : 17\n"
            "   designation         : S1\n"
            "   type                : 182\n"
            "   busDataWidth        : 13\n"
            "   currentUsage        : 4\n"
            "   length              : 4\n"
            "   id                  : 7\n"
            "   characteristics1    : 0x4\n"
            "   characteristics2    : 0x1\n"
            "   segmentGroupNum     : 0x0\n"
            "   busNum              : 0xaf\n"
            "   devFuncNum          : 0x0\n"
            "\n");
}

}  // namespace

namespace {

// The sample host's table, read by this reader and by Debian's dmidecode, must agree: the
// generated fixtures are real SMBIOS, not a format of our own.
TEST_F(SmbiosTest, SampleHostAgreesWithDmidecode) {
  // popen succeeds as soon as the shell starts, so only a line of output proves that the tool was
  // found.
  FILE* which = popen("command -v dmidecode", "r");
  char found[256] = {0};
  bool have = which != nullptr && fgets(found, sizeof found, which) != nullptr;
  if (which != nullptr) pclose(which);
  if (!have) GTEST_SKIP() << "dmidecode is not installed";

  std::string source = __FILE__;
  // Cuts the path of this source at its last "/tests/" to reach the project root, so the test
  // needs the source tree at run time.
  source = source.substr(0, source.rfind("/tests/"));
  std::ifstream in(source + "/sim/hosts/sample/smbios.json");
  ASSERT_TRUE(in.is_open());
  Json::CharReaderBuilder rb;
  Json::Value d;
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(rb, in, &d, &errors)) << errors;
  d["entryPointLength"] = 32;  // dmidecode's dump files hold the table at offset 32
  std::string error;
  ASSERT_TRUE(qevsim::writeSmbiosTable(d, path_, &error)) << error;

  std::vector<std::string> theirs;
  std::string cmd = "dmidecode --from-dump '" + path_ + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[1024];
  // Only these labels are compared, and dmidecode prints many more. They are matched at the start
  // of the line, so "Designation: " does not also catch "Reference Designation: ".
  const char* const keys[] = {
      "Manufacturer", "Serial Number",         "UUID",       "SKU Number", "Family",
      "Designation",  "Reference Designation", "Bus Address"};
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string s = line;
    s.erase(0, s.find_first_not_of('\t'));
    if (!s.empty() && s.back() == '\n') s.pop_back();
    for (const char* k : keys) {
      if (s.rfind(std::string(k) + ": ", 0) == 0) theirs.push_back(s);
    }
  }
  pclose(p);

  ASSERT_EQ(SmBiosInit(), 0);
  std::vector<std::string> ours;
  auto bus = [](uint16_t seg, uint8_t b, uint8_t devfn) {
    char t[32];
    // Splits the byte back into device and function: 28 prints as 03.4.
    snprintf(t, sizeof t, "Bus Address: %04x:%02x:%02x.%x", seg, b, devfn >> 3, devfn & 7);
    return std::string(t);
  };
  // The lists are compared in order. This side goes through types 1, 9 and 41 in turn while
  // dmidecode follows the table, so the sample must hold its structures in that order.
  for (const DmiSystemInfo& r : fetch<DmiSystemInfo>(1)) {
    ours.push_back(std::string("Manufacturer: ") + r.manufacturer);
    ours.push_back(std::string("Serial Number: ") + r.serialNumber);
    std::string uuid = r.uuid;
    for (char& c : uuid) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    ours.push_back("UUID: " + uuid);
    ours.push_back(std::string("SKU Number: ") + r.skuNumber);
    ours.push_back(std::string("Family: ") + r.family);
  }
  for (const DmiSystemSlot& r : fetch<DmiSystemSlot>(9)) {
    ours.push_back(std::string("Designation: ") + r.designation);
    // All ones in the three fields means no address, and then no bus line is added.
    if (r.segmentGroupNum != 0xFFFF || r.busNum != 0xFF || r.devFuncNum != 0xFF)
      ours.push_back(bus(r.segmentGroupNum, r.busNum, r.devFuncNum));
  }
  for (const DmiOnboardDevicesEx& r : fetch<DmiOnboardDevicesEx>(41)) {
    ours.push_back(std::string("Reference Designation: ") + r.referenceDesignation);
    ours.push_back(bus(r.segmentGroupNum, r.busNum, r.devFuncNum));
  }
  // UUIDs are put in upper case on both sides so that letter case cannot cause a mismatch.
  for (std::string& s : theirs) {
    if (s.rfind("UUID: ", 0) == 0)
      for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(ours, theirs);
  // Keeps two empty or nearly empty lists from passing as agreement.
  EXPECT_GE(ours.size(), 20u);
}

}  // namespace
