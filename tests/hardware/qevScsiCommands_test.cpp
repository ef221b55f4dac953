// The SCSI commands against byte tables of the driver's answers: for each command its request,
// a good reply, check conditions and short replies; then residuals and sense lengths that lie,
// and the CSMI requests.
#include "hardware/qevScsiCommands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "support/sg_fakes.h"
#include "support/test_log.h"

namespace {

using qevtest::Bytes;
using qevtest::checkCondition;
using qevtest::descriptorSense;
using qevtest::fixedSense;
using qevtest::good;
using qevtest::Reply;

// A reply of n bytes: the given head, zeros after it.
Bytes page(Bytes head, size_t n) {
  // A head longer than n would be cut to n bytes, which is what resize does, so n also fixes how
  // much the driver seems to deliver.
  head.resize(n, 0);
  return head;
}

// The ioctl call itself fails, unlike a command that reaches the device and comes back with a
// check condition.
Reply ioctlFails() {
  Reply r;
  r.ioctlResult = -1;
  return r;
}

// A new fixture is built for each test, so replies and recorded requests start out empty. The fake
// is declared before the scope object that holds its address and is therefore destroyed after it.
struct Fixture : ::testing::Test {
  qevtest::FakeSgIo sg;
  qevtest::ScopedSgIo scoped{&sg};
};

using Commands = Fixture;

TEST_F(Commands, IntegerCommandsTable) {
  // One page serves two commands: byte 10 is the temperature, 35, and bytes 8 and 9 read together
  // are the health value 0x5D10.
  Bytes ie = page({0x2F, 0x00, 0x00, 0x08, 0x00, 0x00, 0x03, 0x04, 0x5D, 0x10, 35}, 16);
  Bytes ieHot = ie;
  ieHot[10] = 0xFF;
  Bytes ieFlag = ie;
  // 0xAF is 0x2F with the top bit set. The page code is compared as a whole byte here, so the page
  // counts as a different one.
  ieFlag[0] = 0xAF;
  Bytes wear = page({0x11, 0, 0, 0x08, 0, 1, 3, 4, 0, 0, 0, 7}, 16);
  Bytes wearOther = wear;
  wearOther[0] = 0x12;
  Bytes wearLen = wear;
  wearLen[3] = 0x0C;
  // Bytes 8 to 11 hold 0x00000E10, which is 3600 with the high byte first. The expected answer is
  // 3600 / 60 = 60.
  Bytes pwron = page({0x15, 0, 0, 0x1C, 0, 0, 3, 0x10, 0x00, 0x00, 0x0E, 0x10}, 32);
  // Bytes 4 and 5 carry the rotation rate: 1 means a medium that does not rotate, and 0x1C20 is
  // 7200. The third variant holds the same rate but gives its page length as 1, so the rate lies
  // outside the page and is not used.
  Bytes b1ssd = page({0x00, 0xB1, 0x00, 0x3C, 0x00, 0x01}, 64);
  Bytes b1hdd = page({0x00, 0xB1, 0x00, 0x3C, 0x1C, 0x20}, 64);
  Bytes b1short = page({0x00, 0xB1, 0x00, 0x01, 0x1C, 0x20}, 64);
  Bytes smart = {0x0B, 0x00, 0x00, 0x04, 0x1C, 0x0A, 0x11, 0x00};
  // Bytes 2 and 3 read together are 0x0100, or 256, which is above the limit of 100 and gives 0,
  // not an error. The next reply is no shorter than the good one but states a length of 8 instead
  // of 4, and is answered as short.
  Bytes smartBig = {0x0B, 0x00, 0x01, 0x00, 0x11, 0x11, 0x11, 0x11};
  Bytes smartShort = {0x0B, 0x00, 0x00, 0x08, 0x1C, 0x06, 0x00, 0x00};
  // 0x99 is page 0x19 with the top bit set. Here that bit is ignored, unlike in the log page
  // above, and the protocol is the 6 in byte 6. The next reply has page length 0, so there is no
  // protocol to read.
  Bytes pspp = {0x13, 0x00, 0x00, 0x00, 0x99, 0x06, 0x06};
  Bytes psppEmpty = {0x13, 0x00, 0x00, 0x00, 0x19, 0x00, 0x06};
  Bytes speed = page({}, 40);
  speed[36] = 0x1C;
  speed[37] = 0x20;
  // The low three bits of byte 1 give the format, and bytes 2 and 3 the size of the list, 0x40 =
  // 64. Format 4 has 8 bytes per entry, so 64 / 8 = 8; format 0 has 4, so 64 / 4 = 16. Format 3
  // gives 0.
  Bytes defect = {0x00, 0x0C, 0x00, 0x40};
  Bytes defect0 = {0x00, 0x08, 0x00, 0x40};
  Bytes defect3 = {0x00, 0x0B, 0x00, 0x40};

  // Sense key 5 gives -7 and key 0x0B gives -9, in fixed and descriptor form alike. Other sense
  // gives -3, including a first byte of 0x71 or 0xF0 even though key 5 follows. The value for a
  // failed ioctl differs between commands, -1 or -2, and a failed defect query gives 0, the same
  // as an empty list.
  struct Case {
    const char* what;
    std::function<int(int)> call;
    Reply reply;
    int expect;
  } cases[] = {
      {"temp", get_unit_temp, good(ie), 35},
      {"temp FFh", get_unit_temp, good(ieHot), -1},
      {"temp flag bit", get_unit_temp, good(ieFlag), -1},
      {"temp short", get_unit_temp, good(page({0x2F}, 10)), -4},
      {"temp illegal fixed", get_unit_temp, checkCondition(fixedSense(0x05, 0x24)), -7},
      {"temp illegal descriptor", get_unit_temp, checkCondition(descriptorSense(0x05)), -7},
      {"temp aborted fixed", get_unit_temp, checkCondition(fixedSense(0x0B)), -9},
      {"temp aborted descriptor", get_unit_temp, checkCondition(descriptorSense(0x0B)), -9},
      {"temp unit attention", get_unit_temp, checkCondition(fixedSense(0x06, 0x29)), -3},
      {"temp deferred error", get_unit_temp, checkCondition({0x71, 0, 0x05, 0, 0, 0, 0, 10}), -3},
      {"temp sense with valid bit", get_unit_temp, checkCondition({0xF0, 0, 0x05, 0, 0, 0, 0, 10}),
       -3},
      {"temp fixed sense too short", get_unit_temp, checkCondition({0x70, 0}), -3},
      {"temp ioctl", get_unit_temp, ioctlFails(), -2},
      {"health", get_sas_health, good(ie), 0x5D10},
      {"health other page", get_sas_health, good(ieFlag), -1},
      {"health short", get_sas_health, good(page({0x2F}, 9)), -4},
      {"wear", get_sas_ssd_wear, good(wear), 7},
      {"wear other page", get_sas_ssd_wear, good(wearOther), 255},
      {"wear other length", get_sas_ssd_wear, good(wearLen), 255},
      {"wear short", get_sas_ssd_wear, good(page({0x11}, 11)), -4},
      {"power-on", get_sas_pwron, good(pwron), 60},
      {"power-on other page", get_sas_pwron, good(wear), -1},
      {"ssd", is_unit_ssd, good(b1ssd), 1},
      {"ssd rotating", is_unit_ssd, good(b1hdd), 0},
      {"ssd ioctl", is_unit_ssd, ioctlFails(), -1},
      {"ssd illegal", is_unit_ssd, checkCondition(fixedSense(0x05)), -7},
      {"ssd short", is_unit_ssd, good({0x00, 0xB1, 0x00, 0x3C, 0x00}), -4},
      {"rotation", get_scsi_disk_medium_rotation_rate, good(b1hdd), 7200},
      {"rotation non-rotating", get_scsi_disk_medium_rotation_rate, good(b1ssd), 1},
      {"rotation page length 1", get_scsi_disk_medium_rotation_rate, good(b1short), -1},
      {"rotation other page", get_scsi_disk_medium_rotation_rate, good(ie), -1},
      {"rotation ioctl", get_scsi_disk_medium_rotation_rate, ioctlFails(), -2},
      {"smart", is_unit_smart, good(smart), 1},
      {"smart length above 100", is_unit_smart, good(smartBig), 0},
      {"smart short", is_unit_smart, good(smartShort), -4},
      {"smart ioctl", is_unit_smart, ioctlFails(), -1},
      {"protocol", get_scsi_transport_protocol, good(pspp), 6},
      {"protocol empty page", get_scsi_transport_protocol, good(psppEmpty), -1},
      {"protocol short", get_scsi_transport_protocol, good({0x13, 0, 0, 0, 0x19, 6}), -4},
      {"speed", get_unit_speed, good(speed), 7200},
      {"speed short", get_unit_speed, good(page({}, 37)), -4},
      {"defects format 4", [](int fd) { return get_defect_data_size(fd, 0); }, good(defect), 8},
      {"defects format 0", [](int fd) { return get_defect_data_size(fd, 0); }, good(defect0), 16},
      {"defects format 3", [](int fd) { return get_defect_data_size(fd, 0); }, good(defect3), 0},
      {"defects illegal", [](int fd) { return get_defect_data_size(fd, 0); },
       checkCondition(fixedSense(0x05)), 0},
      {"defects short", [](int fd) { return get_defect_data_size(fd, 0); }, good({0, 0, 0}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sg.replies = {c.reply};
    EXPECT_EQ(c.call(3), c.expect);
    // The one queued reply has been used, so the command did reach the driver and the answer was
    // not made up beforehand.
    EXPECT_TRUE(sg.replies.empty());
  }
}

TEST_F(Commands, RequestFrames) {
  // In the LOG SENSE rows byte 2 is the page code plus 0x40: page 0x2F becomes 0x6F and page 0x0D
  // becomes 0x4D. The defect row passes 0x14 and expects 0x1C, so the command adds 0x08. Lengths
  // stand high byte first: 0x10, 0 is 4096.
  struct Case {
    const char* what;
    std::function<void(int)> call;
    Bytes cdb;
    unsigned xfer;
  } cases[] = {
      // clang-format off
      {"temp",     [](int fd) { get_unit_temp(fd); },                          {0x4D, 0, 0x6F, 0, 0, 0, 0, 0, 0x62, 0}, 98},
      {"health",   [](int fd) { get_sas_health(fd); },                         {0x4D, 0, 0x6F, 0, 0, 0, 0, 0, 0x62, 0}, 98},
      {"sas temp", [](int fd) { free(get_sas_temp(fd)); },                     {0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 0x10, 0}, 16},
      {"wear",     [](int fd) { get_sas_ssd_wear(fd); },                       {0x4D, 0, 0x51, 0, 0, 0, 0, 0, 0x10, 0}, 16},
      {"power-on", [](int fd) { get_sas_pwron(fd); },                          {0x4D, 0, 0x55, 0, 0, 0, 0, 0, 0x20, 0}, 32},
      {"inquiry",  [](int fd) { free(get_identify_info(fd)); },                {0x12, 0, 0, 0, 0xFC, 0},                252},
      {"vpd 80",   [](int fd) { free(get_unit_sn_from_device_vpd_pg80(fd)); }, {0x12, 1, 0x80, 0, 0xFC, 0},             252},
      {"vpd b1",   [](int fd) { is_unit_ssd(fd); },                            {0x12, 1, 0xB1, 0, 0xFC, 0},             252},
      {"smart",    [](int fd) { is_unit_smart(fd); },                          {0x1A, 0x08, 0x1C, 0, 0xFF, 0},          252},
      {"protocol", [](int fd) { get_scsi_transport_protocol(fd); },            {0x1A, 0x08, 0x19, 0, 0xFF, 0},          255},
      {"speed",    [](int fd) { get_unit_speed(fd); },                         {0x5A, 0, 0x04, 0, 0, 0, 0, 0x10, 0, 0}, 4096},
      {"defects",  [](int fd) { get_defect_data_size(fd, 0x14); },             {0x37, 0, 0x1C, 0, 0, 0, 0, 0x10, 0, 0}, 4096},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so that requests[0] belongs to the command just sent.
    sg.requests.clear();
    // The reply carries no data, so the commands may well report an error; only the request is of
    // interest. Results that are pointers go to free, which accepts null.
    sg.replies = {good({})};
    c.call(7);
    ASSERT_EQ(sg.requests.size(), 1u);
    const qevtest::Request& q = sg.requests[0];
    EXPECT_EQ(q.cdb, c.cdb);
    EXPECT_EQ(q.dxferLen, c.xfer);
    // The driver counts this in milliseconds, so a command gets one minute.
    EXPECT_EQ(q.timeout, 60000u);
    EXPECT_EQ(q.mxSbLen, 32u);
    EXPECT_EQ(q.direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(q.interfaceId, 'S');
    EXPECT_EQ(q.flags, 0u);
  }
}

TEST_F(Commands, TemperaturePageCopyAndParsers) {
  // Length 0x0C plus the 4-byte header makes 16. The current temperature is byte 9, 0x28 = 40, and
  // the second parameter's value is byte 15, 0x46 = 70.
  Bytes temp = {0x0D, 0,    0,    0x0C, 0x00, 0x00, 0x03, 0x02,
                0x00, 0x28, 0x00, 0x01, 0x03, 0x02, 0x00, 0x46};
  sg.replies = {good(temp)};
  // The page comes back in memory that the caller has to release with free.
  std::unique_ptr<uint8_t, decltype(&free)> p(get_sas_temp(3), free);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Bytes(p.get(), p.get() + 16), temp);
  EXPECT_EQ(sas_parse_current(p.get()), 40);
  EXPECT_EQ(sas_parse_mcot(p.get()), 70);

  Bytes invalid = temp;
  invalid[9] = 0xFF;  // no valid temperature
  // The second parameter's code changes from 1 to 2, so its value no longer counts and the answer
  // is 0, although byte 15 still holds 70.
  invalid[11] = 0x02;
  EXPECT_EQ(sas_parse_current(invalid.data()), -1);
  EXPECT_EQ(sas_parse_mcot(invalid.data()), 0);
  Bytes shortPage = temp;
  shortPage[3] = 4;  // the page ends before either parameter's value
  EXPECT_EQ(sas_parse_current(shortPage.data()), 0);
  EXPECT_EQ(sas_parse_mcot(shortPage.data()), 0);
  EXPECT_EQ(sas_parse_current(nullptr), 0);

  // The page says 16 bytes, 10 came: nothing, and the line names the page's own total.
  qevtest::TestLog log("qev-scsi");
  // Set up before the commands below are sent, because the lines to be checked are written while
  // they run.
  log.configure(qevtest::TestLog::debugConfig());
  log.capture();
  Bytes cut = page({0x0D, 0, 0, 0x0C}, 10);
  sg.replies = {good(cut)};
  EXPECT_EQ(get_sas_temp(3), nullptr);
  EXPECT_TRUE(log.logged("IOCTL for LOG SENSE(4Dh) returned 10 bytes. (Min expected: 16)"));
  sg.replies = {checkCondition(fixedSense(0x05))};
  EXPECT_EQ(get_sas_temp(3), nullptr);
  EXPECT_TRUE(log.logged("LOG SENSE(4Dh) command failed."));
  // The numbers agree with each other: status 2 is a check condition and its masked form is 2 >> 1
  // = 1. Eighteen bytes of sense were written, and a resid of 16 out of 16 means that no page data
  // arrived.
  EXPECT_TRUE(
      log.logged("get_sas_temp: sgiob: info=[0x1]; masked_status=[0x1]; "
                 "host_status=[0x0]; driver_status=[0x8]; status=[0x2]; sb_len_wr=[18]; "
                 "dxfer_len=[16]; resid=[16]\n    Sense data: 70 00 05 00"));
}

TEST_F(Commands, InquiryAndSerialNumbers) {
  // The additional length does not count the first five bytes, so 91 + 5 = 96 is the whole reply.
  Bytes inq = page({0x00, 0x00, 0x05, 0x02, 91, 0, 0, 0x02}, 96);
  memcpy(&inq[8], "QEMU    QEMU HARDDISK   2.5+", 28);
  // The serial number takes bytes 36 to 55. Its trailing blank is there on purpose: the first row
  // below expects it to be kept.
  memcpy(&inq[36], "SN-0123456789ABCDEF ", 20);
  sg.replies = {good(inq)};
  std::unique_ptr<uint8_t, decltype(&free)> id(get_identify_info(3), free);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(Bytes(id.get(), id.get() + 95), Bytes(inq.begin(), inq.begin() + 95));
  EXPECT_EQ(id.get()[95], 0);

  // A missing text, null, is kept apart from an empty one: a page 80h of blanks gives "", while a
  // wrong page or a length beyond what arrived gives null. Leading blanks are dropped, so three
  // blanks and ABCDEF give "ABCDEF". In the row with length 20, 24 bytes would be needed and 14
  // came.
  struct Case {
    const char* what;
    std::function<char*(int)> call;
    Reply reply;
    const char* expect;  // null: no text
  } cases[] = {
      {"inquiry serial", get_unit_sn_from_device_inquiry, good(inq), "SN-0123456789ABCDEF "},
      {"inquiry additional length 51", get_unit_sn_from_device_inquiry,
       good(page({0, 0, 5, 2, 51}, 96)), nullptr},
      {"inquiry 40 bytes", get_unit_sn_from_device_inquiry, good(page({0, 0, 5, 2, 91}, 40)),
       nullptr},
      {"inquiry 4 bytes", get_unit_sn_from_device_inquiry, good({0, 0, 5, 2}), nullptr},
      {"vpd 80 leading blanks", get_unit_sn_from_device_vpd_pg80,
       good({0x00, 0x80, 0x00, 0x09, ' ', ' ', ' ', 'A', 'B', 'C', 'D', 'E', 'F'}), "ABCDEF"},
      {"vpd 80 all blanks", get_unit_sn_from_device_vpd_pg80,
       good({0x00, 0x80, 0x00, 0x03, ' ', ' ', ' '}), ""},
      {"vpd 80 other page", get_unit_sn_from_device_vpd_pg80,
       good({0x00, 0x83, 0x00, 0x03, 'A', 'B', 'C'}), nullptr},
      {"vpd 80 length above transfer", get_unit_sn_from_device_vpd_pg80,
       good(page({0x00, 0x80, 0x00, 20, 'A', 'B'}, 14)), nullptr},
      {"vpd 80 illegal", get_unit_sn_from_device_vpd_pg80, checkCondition(fixedSense(0x05)),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sg.replies = {c.reply};
    // Takes ownership of the text. A null result is fine, since unique_ptr then does not call
    // free.
    std::unique_ptr<char, decltype(&free)> text(c.call(3), free);
    if (c.expect == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text.get(), c.expect);
    }
  }
}

TEST_F(Commands, Capacity) {
  // The result is the last block address exactly as sent, 0x3FFFFF; it is not turned into a block
  // count by adding one.
  sg.replies = {good({0x00, 0x3F, 0xFF, 0xFF, 0, 0, 2, 0})};
  EXPECT_EQ(get_disk_capacity(3), 0x3FFFFFu);
  ASSERT_EQ(sg.requests.size(), 1u);
  EXPECT_EQ(sg.requests[0].cdb, Bytes({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sg.requests[0].dxferLen, 4096u);

  // Above 2 TiB the 10-byte answer is all ones and the 16-byte one holds the address.
  sg.requests.clear();
  sg.replies = {good({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}),
                good(page({0, 0, 0, 1, 0x5D, 0x50, 0x8F, 0xFF, 0, 0, 0x10, 0}, 32))};
  // The eight address bytes 00 00 00 01 5D 50 8F FF make 0x15D508FFF, which needs more than 32
  // bits.
  EXPECT_EQ(get_disk_capacity(3), 0x15D508FFFull);
  ASSERT_EQ(sg.requests.size(), 2u);
  EXPECT_EQ(sg.requests[1].cdb, Bytes({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}));

  // Four bytes of ones are enough to trigger the second command. Its reply has seven bytes, one
  // short of the full address, so nothing is pieced together from it.
  sg.replies = {good({0xFF, 0xFF, 0xFF, 0xFF}), good({0, 0, 0, 1, 0x5D, 0x50, 0x8F})};
  EXPECT_EQ(get_disk_capacity(3), 0u);  // short 16-byte answer
  sg.replies = {good({0, 0, 1})};
  EXPECT_EQ(get_disk_capacity(3), 0u);
  // Not ready, with the code for a missing medium. Like the short replies and the failed ioctl, it
  // gives 0, so a caller cannot tell these cases apart.
  sg.replies = {checkCondition(fixedSense(0x02, 0x3A))};
  EXPECT_EQ(get_disk_capacity(3), 0u);
  sg.replies = {ioctlFails()};
  EXPECT_EQ(get_disk_capacity(3), 0u);
}

// What the driver reports about lengths is never trusted past the buffer.
TEST_F(Commands, ResidualsAndSenseLengthsThatLie) {
  // The page is 4 + 4 = 8 bytes long, which is how many are compared below.
  Bytes temp = {0x0D, 0, 0, 0x04, 0x00, 0x00, 0x03, 0x02};
  Reply negative = good(temp);
  negative.ownResid = true;
  negative.resid = -4000;  // more than was asked for: taken as the whole transfer
  sg.replies = {negative};
  std::unique_ptr<uint8_t, decltype(&free)> p(get_sas_temp(3), free);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Bytes(p.get(), p.get() + 8), temp);

  // 248 + 5 = 253 is one byte more than the 252 asked for, so the page's own length also reaches
  // past the buffer.
  Reply huge = good(page({0x00, 0x00, 0x05, 0x02, 248}, 252));
  huge.ownResid = true;
  huge.resid = 1 << 30;  // dxfer_len - resid wraps around
  sg.replies = {huge};
  std::unique_ptr<uint8_t, decltype(&free)> id(get_identify_info(3), free);
  ASSERT_NE(id, nullptr);  // the whole 252 bytes count, never more

  Reply residual = good(page({0x2F, 0, 0, 8}, 98));
  residual.ownResid = true;
  // 98 - 90 = 8 bytes, so the temperature in byte 10 did not arrive, although the buffer has room
  // for it.
  residual.resid = 90;  // only 8 bytes arrived
  sg.replies = {residual};
  EXPECT_EQ(get_unit_temp(3), -4);

  // The header is filled in by hand and given straight to the completion check, so the lengths can
  // be set without a driver call.
  sg_io_hdr_t h{};
  uint8_t sense[32] = {0x70, 0, 0x0B};
  h.info = SG_INFO_CHECK;
  h.status = 0x02;
  h.sbp = sense;
  h.mx_sb_len = sizeof sense;
  h.sb_len_wr = 250;  // more than the buffer holds: read as 32
  h.dxfer_len = 16;
  h.resid = 0;
  // Starts at a value that is not a possible answer, so the 0 below must have been written by the
  // call.
  size_t size = 99;
  EXPECT_EQ(process_scsi_completion(&h, &size, "test"), -9);
  EXPECT_EQ(size, 0u);

  Reply host = good({});
  host.hostStatus = 0x01;  // no connection: no sense, not a check condition
  Reply driver = good({});
  driver.driverStatus = 0x06;  // driver time-out
  Reply senseless = checkCondition({});
  // Three failures without any sense to read: a host error, a driver error and a check condition
  // with empty sense. They share the general code -3.
  for (const Reply& r : {host, driver, senseless}) {
    sg.replies = {r};
    EXPECT_EQ(get_unit_temp(3), -3);
  }
  // The status still says check condition, but there is no sense now. The result is -3 and the
  // size is still worked out, 16 - 4 = 12, whereas the aborted command above gave 0.
  h.sb_len_wr = 0;
  h.resid = 4;
  EXPECT_EQ(process_scsi_completion(&h, &size, "test"), -3);
  EXPECT_EQ(size, 12u);
}

TEST_F(Commands, CsmiRequests) {
  // The path has to be one that can be opened; the request itself is answered by the fake. The
  // last four arguments, 1 to 4, are expected in bytes 20 to 23 of the request.
  std::unique_ptr<void, decltype(&free)> a(SasGetLocation(5, "/dev/null", 1, 2, 3, 4), free);
  std::unique_ptr<void, decltype(&free)> b(SasGetLocation(7, "/dev/null", 9, 0, 0, 0), free);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(sg.controls.size(), 2u);
  EXPECT_EQ(sg.codes[0], 0xCC770025UL);
  const Bytes& first = sg.controls[0];
  // The numbers in these requests stand low byte first: A8 5F 00 00 is 0x5FA8. The first four
  // bytes are 0 here because the controller number is counted from 5.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 27),
            Bytes({0, 0, 0, 0, 0xA8, 0x5F, 0, 0, 0, 0, 0, 0, 60,  0,
                   0, 0, 0, 0, 0,    0,    1, 2, 3, 4, 0, 0, 0x60}));
  EXPECT_EQ(sg.controls[1][0], 2);  // 7 - 5

  std::unique_ptr<void, decltype(&free)> c(SasGetScsiAddress(2, "/dev/null", "5000c500a1b2c3d4"),
                                           free);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sg.codes[2], 0xCC770021UL);
  EXPECT_EQ(Bytes(sg.controls[2].begin() + 4, sg.controls[2].begin() + 8), Bytes({20, 0, 0, 0}));
  // The sixteen hex digits of the address text become eight bytes, in the order in which they are
  // written.
  EXPECT_EQ(Bytes(sg.controls[2].begin() + 20, sg.controls[2].begin() + 28),
            Bytes({0x50, 0x00, 0xC5, 0x00, 0xA1, 0xB2, 0xC3, 0xD4}));
  // Without an address no request is sent, which is why the next command is found at index 3.
  EXPECT_EQ(SasGetScsiAddress(2, "/dev/null", nullptr), nullptr);

  std::unique_ptr<void, decltype(&free)> d(SasGetHbaConfig(0, "/dev/null"), free);
  std::unique_ptr<void, decltype(&free)> e(SasGetHbaConnector(0, "/dev/null"), free);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(sg.codes[3], 0xCC770002UL);
  EXPECT_EQ(sg.controls[3][4], 180);
  EXPECT_EQ(sg.codes[4], 0xCC770024UL);
  // 1152 is 0x0480 and needs two bytes, low byte first, while the 180 above fits in one.
  EXPECT_EQ(sg.controls[4][4] | sg.controls[4][5] << 8, 1152);
  // The device cannot be opened, so the answer is null and there is nothing to free.
  EXPECT_EQ(SasGetHbaConfig(0, "/no/such/device"), nullptr);
}

}  // namespace
