// The ATA pass-through commands against byte tables: the pass-through command blocks, the
// Device Statistics pages and their parsers, the error logs and the failure results.
#include "hardware/qevAtaCommands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "hardware/qevScsiCommands.h"
#include "support/sg_fakes.h"
#include "support/test_log.h"

namespace {

using qevtest::Bytes;
using qevtest::checkCondition;
using qevtest::descriptorSense;
using qevtest::fixedSense;
using qevtest::good;

// Pads the given bytes with zeros to a full 512-byte sector, so a test spells out only the bytes
// that matter to it.
Bytes sector(Bytes head) {
  head.resize(512, 0);
  return head;
}

// Builds the expected 16-byte ATA pass-through block. The sector count is fixed at 1, and the byte
// before each LBA byte stays zero.
Bytes ata(uint8_t b1, uint8_t features, uint8_t lbaLow, uint8_t lbaMid, uint8_t lbaHigh,
          uint8_t command) {
  return {0x85, b1, 0x0E, 0, features, 0, 1, 0, lbaLow, 0, lbaMid, 0, lbaHigh, 0, command, 0};
}

// sg comes first because scoped takes its address. A test loads sg.replies before calling a
// helper, and the calls use them up in order.
struct Ata : ::testing::Test {
  qevtest::FakeSgIo sg;
  qevtest::ScopedSgIo scoped{&sg};
};

TEST_F(Ata, CommandBlocks) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain pointer; those whose helper hands back
    // allocated memory free it themselves.
    void (*call)(int);
    Bytes cdb;
    unsigned timeout;
  } cases[] = {
      // clang-format off
      {"identify",           [](int fd) { free(get_sata_DiskRev(fd)); },    ata(0x08, 0, 0, 0, 0, 0xEC),             60000},
      {"temperature page",   [](int fd) { uint8_t* p = nullptr; size_t n = 0; get_sata_temp(fd, &p, &n); free(p); },
                                                                            ata(0x09, 0, 0x04, 0x05, 0, 0x2F),       60000},
      {"general statistics", [](int fd) { int h; get_sata_pwron(fd, &h); }, ata(0x09, 0, 0x04, 0x01, 0, 0x2F),       60000},
      {"ssd statistics",     [](int fd) { get_sata_ssd_wear(fd); },         ata(0x09, 0, 0x04, 0x07, 0, 0x2F),       60000},
      {"error log",          [](int fd) { get_sata_health(fd); },           ata(0x08, 0, 0x03, 0, 0, 0x2F),          20000},
      {"log d0",             [](int fd) { uint8_t b[512]; size_t n = 0; get_sata_log_vpd_pgD0(fd, b, &n); },
                                                                            ata(0x08, 0, 0xD0, 0, 0, 0x2F),          20000},
      {"smart read log",     [](int fd) { free(get_sata_sct_stat(fd)); },   ata(0x08, 0xD5, 0x0E, 0x4F, 0xC2, 0xB0), 60000},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sg.requests.clear();
    // The reply carries no data, since only the request that was sent matters here.
    sg.replies = {good({})};
    c.call(4);
    // Fatal, because the checks below index the first request; it also shows that each helper
    // sends exactly one.
    ASSERT_EQ(sg.requests.size(), 1u);
    EXPECT_EQ(sg.requests[0].cdb, c.cdb);
    EXPECT_EQ(sg.requests[0].dxferLen, 512u);
    EXPECT_EQ(sg.requests[0].timeout, c.timeout);
  }
}

TEST_F(Ata, IdentifyAndRevision) {
  Bytes id = sector({0x40, 0x00});
  const char swapped[] = "VS1N0.A2";  // "SVN1.02A", each word's bytes swapped
  // Offset 46 is word 23 of the identify data, where the eight-character firmware revision starts.
  memcpy(&id[46], swapped, 8);
  sg.replies = {good(id)};
  uint8_t buf[512];
  // The fill pattern proves that the zeros in the result were copied from the reply.
  memset(buf, 0xAA, sizeof buf);
  size_t len = sizeof buf;
  EXPECT_EQ(get_ata_identify_device_info(4, buf, &len), 0);
  EXPECT_EQ(len, 512u);
  EXPECT_EQ(Bytes(buf, buf + 512), id);

  // A rejected request (sense key 0x05) gives -7 and sets the length to 0. Below, an empty reply
  // list gives -2 and a null buffer -1.
  sg.replies = {checkCondition(descriptorSense(0x05))};
  len = sizeof buf;
  EXPECT_EQ(get_ata_identify_device_info(4, buf, &len), -7);
  EXPECT_EQ(len, 0u);
  sg.replies = {};
  EXPECT_EQ(get_ata_identify_device_info(4, buf, &len), -2);
  EXPECT_EQ(get_ata_identify_device_info(4, nullptr, &len), -1);

  sg.replies = {good(id)};
  // The text is allocated for the caller, who has to release it with free.
  std::unique_ptr<char, decltype(&free)> rev(get_sata_DiskRev(4), free);
  ASSERT_NE(rev, nullptr);
  EXPECT_STREQ(rev.get(), "SVN1.02A");
  // The revision takes bytes 46 to 53, so a 52-byte reply cuts off its last two characters and no
  // text is returned.
  sg.replies = {good(Bytes(id.begin(), id.begin() + 52))};
  EXPECT_EQ(get_sata_DiskRev(4), nullptr);
  sg.replies = {checkCondition(fixedSense(0x0B))};
  EXPECT_EQ(get_sata_DiskRev(4), nullptr);
}

TEST_F(Ata, DeviceStatisticsPages) {
  qevtest::TestLog log("qev-ata");
  log.configure(qevtest::TestLog::debugConfig());
  log.capture();

  // A drive without the temperature page answers revision 0: the page comes back, with a warning.
  sg.replies = {good(sector({0x00, 0x00, 0x05}))};
  uint8_t* p = nullptr;
  size_t n = 0;
  EXPECT_EQ(get_sata_temp(4, &p, &n), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 512u);
  EXPECT_TRUE(log.logged("The requested page 05 is not supported by Device Statistics Log(04h)"));
  int t = 99;
  // The parser reports 0 for a page of revision 0 and leaves t as it was. A successful fetch
  // therefore does not mean that there is a temperature.
  EXPECT_EQ(sata_parse_current(p, n, &t), 0);
  EXPECT_EQ(t, 99);
  free(p);

  sg.replies = {checkCondition(fixedSense(0x05, 0x24))};
  // Junk values that the failing call must overwrite with null and 0, so that a caller never frees
  // a stale pointer.
  p = reinterpret_cast<uint8_t*>(1);
  n = 7;
  EXPECT_EQ(get_sata_log(4, 5, &p, &n), -7);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(log.logged("get_sata_log(5): sgiob: info=[0x1]"));
  EXPECT_TRUE(log.logged("ATA DEV STAT LOG(5) command failed."));

  sg.replies = {good({})};
  EXPECT_EQ(get_sata_log(4, 5, &p, &n), -4);  // nothing transferred
  EXPECT_EQ(p, nullptr);

  // The wear value is at byte 8 and its flags are at byte 15. A value of 130 shows that the result
  // is not capped at 100.
  Bytes wear = sector({0x01, 0x00, 0x07, 0, 0, 0, 0, 0, 130, 0, 0, 0, 0, 0, 0, 0xC0});
  Bytes eight = {0x01, 0x00, 0x07, 0, 0, 0, 0, 0};
  // One reply for each of the four calls below. The eight-byte page ends just before the value and
  // gives 0, which looks the same as an unworn drive; the two sense keys give -7 and -9.
  sg.replies = {good(wear), good(eight), checkCondition(fixedSense(0x05)),
                checkCondition(descriptorSense(0x0B))};
  EXPECT_EQ(get_sata_ssd_wear(4), 130);
  EXPECT_EQ(get_sata_ssd_wear(4), 0);
  EXPECT_EQ(get_sata_ssd_wear(4), -7);
  EXPECT_EQ(get_sata_ssd_wear(4), -9);

  Bytes general = sector({0x01, 0x00, 0x01});
  // The hours are stored low byte first: 0x90, 0x5F, 0x01 is 0x015F90, or 90000.
  general[16] = 0x90;
  general[17] = 0x5F;
  general[18] = 0x01;
  int hours = 0;
  // The second page is cut to 19 bytes, right after the three bytes set above. The call still
  // returns 0 but sets the hours to -1, so a caller has to check both.
  sg.replies = {good(general), good(Bytes(general.begin(), general.begin() + 19)),
                checkCondition(fixedSense(0x05))};
  EXPECT_EQ(get_sata_pwron(4, &hours), 0);
  EXPECT_EQ(hours, 90000);
  EXPECT_EQ(get_sata_pwron(4, &hours), 0);
  EXPECT_EQ(hours, -1);
  EXPECT_EQ(get_sata_pwron(4, &hours), -7);
  EXPECT_EQ(hours, -1);
}

TEST_F(Ata, TemperatureParsers) {
  Bytes temp = sector({0x01, 0x00, 0x05});
  // The current temperature is at byte 8 with its flags at byte 15; the maximum is at byte 88 with
  // its flags at byte 95.
  temp[8] = 31;
  temp[15] = 0xC0;
  temp[88] = 70;
  temp[95] = 0x80;  // supported, not valid: still taken
  // A page must be long enough to include the flag byte. A length of 95 covers bytes 0 to 94, so
  // the maximum at 88 is refused for want of its flags at 95, while the current value is still
  // read. 0xF6 is a signed byte, -10.
  struct Case {
    const char* what;
    Bytes page;
    size_t length;
    int current, mcot;  // -1000: not set
  } cases[] = {
      // clang-format off
      {"both",                  temp,                                                         512, 31,    70},
      {"short for the maximum", temp,                                                         95,  31,    -1000},
      {"short for the current", temp,                                                         15,  -1000, -1000},
      {"revision 0",            [&] { Bytes b = temp; b[0] = 0; return b; }(),                512, -1000, -1000},
      {"other page",            [&] { Bytes b = temp; b[2] = 7; return b; }(),                512, -1000, -1000},
      {"flags clear",           [&] { Bytes b = temp; b[15] = 0; b[95] = 0x3F; return b; }(), 512, -1000, -1000},
      {"below zero",            [&] { Bytes b = temp; b[8] = 0xF6; return b; }(),             512, -10,   70},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int cur = -1000, max = -1000;
    // The parser returns 1 when it stored a value and 0 when it did not, which is compared here
    // with whether the case expects one.
    EXPECT_EQ(sata_parse_current(c.page.data(), c.length, &cur), c.current != -1000);
    EXPECT_EQ(sata_parse_mcot(c.page.data(), c.length, &max), c.mcot != -1000);
    // When nothing is expected, the -1000 must survive: a refused page leaves the output alone.
    EXPECT_EQ(cur, c.current);
    EXPECT_EQ(max, c.mcot);
  }
}

TEST_F(Ata, ErrorLogsAndSmartSector) {
  sg.replies = {good(sector({0x01, 0x00, 0x02, 0x01})), good(sector({0x02})), good({0x01, 0, 0}),
                checkCondition(fixedSense(0x0B))};
  // The count is read from bytes 2 and 3, low byte first: 0x02, 0x01 is 0x0102. The replies after
  // it have another first byte (-1), only three bytes (-4) and an aborted command (-9).
  EXPECT_EQ(get_sata_health(4), 0x0102);
  EXPECT_EQ(get_sata_health(4), -1);
  EXPECT_EQ(get_sata_health(4), -4);
  EXPECT_EQ(get_sata_health(4), -9);
  sg.replies = {};
  EXPECT_EQ(get_sata_health(4), -2);

  Bytes d0 = sector({0x01, 0xD0});
  // A marker inside the page shows that the content, not just the length, reaches the caller's
  // buffer.
  memcpy(&d0[24], "YXD0", 4);
  uint8_t buf[512];
  size_t len = 0;
  sg.replies = {good(d0)};
  EXPECT_EQ(get_sata_log_vpd_pgD0(4, buf, &len), 0);
  EXPECT_EQ(len, 512u);
  EXPECT_EQ(memcmp(buf + 24, "YXD0", 4), 0);
  // A refused command, a page with another number in its second byte and a one-byte reply all give
  // -1, so the code does not tell them apart as get_sata_health does.
  sg.replies = {checkCondition(fixedSense(0x05)), good(sector({0x01, 0xD1})), good({0x01})};
  EXPECT_EQ(get_sata_log_vpd_pgD0(4, buf, &len), -1);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(get_sata_log_vpd_pgD0(4, buf, &len), -1);
  EXPECT_EQ(get_sata_log_vpd_pgD0(4, buf, &len), -1);
  // The length reports what was transferred even though the call failed, so it is not a sign of
  // success.
  EXPECT_EQ(len, 1u);
  sg.replies = {};
  EXPECT_EQ(get_sata_log_vpd_pgD0(4, buf, &len), -1);

  Bytes sct = sector({0x03, 0x00, 0x01});
  // The second reply is one byte short of a sector, which is enough for the helper to return null
  // instead of a partial copy.
  sg.replies = {good(sct), good(Bytes(sct.begin(), sct.begin() + 511))};
  std::unique_ptr<void, decltype(&free)> copy(get_sata_sct_stat(4), free);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(memcmp(copy.get(), sct.data(), 512), 0);
  EXPECT_EQ(get_sata_sct_stat(4), nullptr);
}

}  // namespace
