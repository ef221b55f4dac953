// The RAID library's record layouts against byte tables: a field written through the struct lands
// on the bytes the library reads, and bytes the library writes are read back from the field.
#include "raid/qevStoreLibRecords.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cstdint>
#include <vector>

namespace {

// Copies the whole object, padding included, so a record has to be cleared before its fields are
// set or stray bytes would show up.
template <typename T>
std::vector<uint8_t> bytesOf(const T& r) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(p, p + sizeof r);
}

struct ByteAt {
  size_t offset;
  uint8_t value;
};

// Checks the listed bytes, then compares the number of non-zero bytes in the record with the
// number in the table. A field that spills outside its listed place therefore fails even though no
// entry names that byte. List each offset once: a repeated non-zero entry would be counted twice.
template <typename T>
void expectBytes(const T& r, std::initializer_list<ByteAt> table) {
  std::vector<uint8_t> b = bytesOf(r);
  size_t nonZero = 0;
  for (const ByteAt& e : table) {
    ASSERT_LT(e.offset, b.size());
    EXPECT_EQ(b[e.offset], e.value) << "byte " << e.offset;
    if (e.value != 0) ++nonZero;
  }
  size_t seen = 0;
  for (uint8_t v : b) seen += v != 0;
  EXPECT_EQ(seen, nonZero) << "bytes outside the table were written";
}

TEST(StoreLibRecords, CommandRecordPlacesEveryField) {
  _SL_LIB_CMD_PARAM_T c;
  memset(&c, 0, sizeof c);
  c.cmdType = 6;
  c.cmd = 3;
  c.option = 1;
  // Values are stored low byte first, so the id 5 lands on byte 4 and the tag 1 on byte 7, with
  // zeros between them.
  c.ctrlId = 0x01000005;
  c.ref.deviceId = 0x1234;
  c.ref.targetId = 0x56;
  c.dataSize = 0x00000244;
  // The pointer is a bit pattern and is not dereferenced. Its eight distinct bytes expose a
  // shifted or swapped field; the table expects 64-bit pointers.
  c.pData = reinterpret_cast<void*>(uintptr_t{0x1122334455667788});
  expectBytes(c, {{0, 6},
                  {1, 3},
                  {2, 1},
                  {4, 5},
                  {7, 1},
                  {8, 0x34},
                  {9, 0x12},
                  {10, 0x56},
                  {28, 0x44},
                  {29, 0x02},
                  {32, 0x88},
                  {33, 0x77},
                  {34, 0x66},
                  {35, 0x55},
                  {36, 0x44},
                  {37, 0x33},
                  {38, 0x22},
                  {39, 0x11}});

  // Cleared again so that the fields set above do not count as bytes outside the second table.
  memset(&c, 0, sizeof c);
  c.ref.reg.id = 0xA1B2C3D4;
  expectBytes(c, {{16, 0xD4}, {17, 0xC3}, {18, 0xB2}, {19, 0xA1}});
}

TEST(StoreLibRecords, PassThroughAndFirmwareBlocks) {
  qevStoreLibFwCmd f;
  memset(&f, 0, sizeof f);
  f.dataLength = 32;
  // The table shows this opcode as 01 03 0E 01 from byte 4, which is 0x010E0301.
  f.opcode = QEV_SL_DCMD_MFC_MFG_GET;
  f.direction = QEV_SL_DIR_TO_HOST;
  f.mbox[0] = 7;
  // The pointer starts at byte 28, which is not a multiple of eight, so the record has to stay
  // packed; natural alignment would move it to 32.
  f.pData = reinterpret_cast<void*>(uintptr_t{0x0102030405060708});
  expectBytes(f, {{0, 32},
                  {4, 0x01},
                  {5, 0x03},
                  {6, 0x0E},
                  {7, 0x01},
                  {12, 2},
                  {16, 7},
                  {28, 8},
                  {29, 7},
                  {30, 6},
                  {31, 5},
                  {32, 4},
                  {33, 3},
                  {34, 2},
                  {35, 1}});

  qevStoreLibPassThru p;
  memset(&p, 0, sizeof p);
  p.deviceId = 0x0102;
  p.one = 1;
  p.direction = 2;
  p.sixty = 60;
  p.scsiStatus = 2;
  p.cdbLength = 6;
  p.cdb[0] = 0x12;
  p.cdb[5] = 0x9;
  // Three different bytes show the order: 0x10203 is stored as 3, 2, 1 from byte 60. This
  // four-byte field ends the first 64 bytes of the record.
  p.dataLength = 0x10203;
  expectBytes(p, {{0, 2},
                  {1, 1},
                  {2, 1},
                  {4, 2},
                  {8, 60},
                  {10, 2},
                  {11, 6},
                  {12, 0x12},
                  {17, 9},
                  {60, 3},
                  {61, 2},
                  {62, 1}});
}

TEST(StoreLibRecords, DriveAndVolumeFieldsReadFromLibraryBytes) {
  // From here the direction is reversed: bytes are placed at fixed offsets and read through the
  // fields. The buffer takes its size from the record, so the copy below stays within it.
  std::vector<uint8_t> raw(sizeof(_MR_PD_INFO), 0);
  raw[12] = 'V';  // vendor
  raw[20] = 'P';  // product
  raw[36] = 'R';  // revision
  raw[40] = 'S';  // serial text
  raw[165] = 0x0D;
  raw[184] = 0x14;
  // The upper four bits carry the value that is checked, so 0x30 reads as 3 after the shift.
  raw[189] = 0x30;
  // Setting the lowest and the highest byte proves that the size spans all eight bytes, 232 to
  // 239.
  raw[232] = 0x01;
  raw[239] = 0x80;
  raw[256] = 0xFC;
  raw[259] = 7;
  raw[370] = 1;
  // Bytes 00 10 read as 0x1000, which is 4096.
  raw[404] = 0x00;
  raw[405] = 0x10;
  _MR_PD_INFO pd;
  memcpy(&pd, raw.data(), sizeof pd);
  EXPECT_EQ(pd.inquiry.vendorId[0], 'V');
  EXPECT_EQ(pd.inquiry.productId[0], 'P');
  EXPECT_EQ(pd.inquiry.revision[0], 'R');
  EXPECT_EQ(pd.inquiry.serial[0], 'S');
  EXPECT_EQ(pd.scsiDevType, 0x0D);
  EXPECT_EQ(pd.fwState, 0x14);
  EXPECT_EQ(pd.interfaceByte >> 4, 3);
  EXPECT_EQ(pd.rawSize, 0x8000000000000001ULL);
  EXPECT_EQ(pd.enclDeviceId, 0xFC);
  EXPECT_EQ(pd.slotNumber, 7);
  EXPECT_EQ(pd.mediaType, 1);
  EXPECT_EQ(pd.userDataBlockSize, 4096);

  raw.assign(sizeof(_MR_LD_INFO), 0);
  raw[0] = 9;
  raw[32] = 1;
  raw[33] = 2;
  raw[34] = 3;
  raw[37] = 4;
  raw[38] = 5;
  raw[256] = 0xFF;
  // Byte 260 lies above the low 32 bits of the size, so a field cut to four bytes would read 0xFF
  // and lose the leading 1.
  raw[260] = 0x01;
  // The first and last of the 16 identifier bytes, 312 and 327, fix both its start and its length.
  raw[312] = 0x06;
  raw[327] = 0xAB;
  _MR_LD_INFO ld;
  memcpy(&ld, raw.data(), sizeof ld);
  EXPECT_EQ(ld.targetId, 9);
  EXPECT_EQ(ld.primaryRaidLevel, 1);
  EXPECT_EQ(ld.raidLevelQualifier, 2);
  EXPECT_EQ(ld.secondaryRaidLevel, 3);
  EXPECT_EQ(ld.spanDepth, 4);
  EXPECT_EQ(ld.state, 5);
  EXPECT_EQ(ld.size, 0x1000000FFULL);
  EXPECT_EQ(ld.identifier[0], 0x06);
  EXPECT_EQ(ld.identifier[15], 0xAB);
}

TEST(StoreLibRecords, ListsAndControllerRecords) {
  // Four 16-bit ids follow one another from byte 0, low byte first: E2 10 reads as 0x10E2.
  std::vector<uint8_t> raw(sizeof(_MR_CTRL_INFO), 0);
  raw[0] = 0x00;
  raw[1] = 0x10;
  raw[2] = 0xE2;
  raw[3] = 0x10;
  raw[4] = 0x00;
  raw[5] = 0x10;
  raw[6] = 0x00;
  raw[7] = 0x40;
  raw[1600] = '5';
  _MR_CTRL_INFO ci;
  memcpy(&ci, raw.data(), sizeof ci);
  EXPECT_EQ(ci.vendorId, 0x1000);
  EXPECT_EQ(ci.deviceId, 0x10E2);
  EXPECT_EQ(ci.subVendorId, 0x1000);
  EXPECT_EQ(ci.subDeviceId, 0x4000);
  EXPECT_EQ(ci.packageVersion[0], '5');

  raw.assign(sizeof(qevStoreLibPciInfo), 0);
  raw[0] = 0x3B;
  raw[4] = 0x1F;
  raw[5] = 0x7;
  raw[80] = 0x02;
  qevStoreLibPciInfo pci;
  memcpy(&pci, raw.data(), sizeof pci);
  EXPECT_EQ(pci.bus, 0x3Bu);
  EXPECT_EQ(pci.device, 0x1F);
  EXPECT_EQ(pci.function, 7);
  EXPECT_EQ(pci.segment, 2u);

  raw.assign(sizeof(qevStoreLibCtrlList), 0);
  raw[0] = 2;
  raw[2] = 1;
  // The ids start at byte 4, so the second one covers bytes 8 to 11. The 1 in byte 11 is its top
  // byte, which is the tag.
  raw[8] = 5;
  raw[11] = 1;
  qevStoreLibCtrlList cl;
  memcpy(&cl, raw.data(), sizeof cl);
  EXPECT_EQ(cl.count, 2);
  EXPECT_EQ(cl.simulation, 1);
  EXPECT_EQ(cl.ctrlId[1], 0x01000005u);
  EXPECT_EQ(qevStoreLibTag(cl.ctrlId[1]), 1u);

  raw.assign(sizeof(_MR_PD_LIST), 0);
  raw[4] = 3;
  // Drive entries are 24 bytes apart behind an 8-byte header, so entry 2 starts at byte 56. The
  // count of this list is at byte 4, while the volume list below has it at byte 0 and uses 16-byte
  // entries.
  raw[8 + 24 * 2] = 0x21;
  _MR_PD_LIST pl;
  memcpy(&pl, raw.data(), sizeof pl);
  EXPECT_EQ(pl.count, 3u);
  EXPECT_EQ(pl.entry[2].deviceId, 0x21);

  raw.assign(sizeof(qevStoreLibLdList), 0);
  raw[0] = 2;
  raw[8 + 16] = 0x11;
  qevStoreLibLdList ll;
  memcpy(&ll, raw.data(), sizeof ll);
  EXPECT_EQ(ll.count, 2u);
  EXPECT_EQ(ll.entry[1].targetId, 0x11);

  raw.assign(sizeof(qevStoreLibLdPdList), 0);
  raw[0] = 1;
  // The member ids are 16-bit values starting at byte 4, so the second one is at byte 6.
  raw[4] = 0x08;
  raw[6] = 0x09;
  qevStoreLibLdPdList lp;
  memcpy(&lp, raw.data(), sizeof lp);
  EXPECT_EQ(lp.deviceId[0], 8);
  EXPECT_EQ(lp.deviceId[1], 9);

  _MR_MFC_MFG mfg;
  memset(&mfg, 0, sizeof mfg);
  reinterpret_cast<uint8_t*>(&mfg)[2] = 'K';
  EXPECT_EQ(mfg.serialNumber[0], 'K');
}

TEST(StoreLibRecords, EventRegistrationAndNotification) {
  _SL_REG_AEN_INPUT_T in;
  memset(&in, 0, sizeof in);
  in.count = 2;
  // Entry 1 is used rather than entry 0 so that the distance between entries is checked too: its
  // fields land on bytes 16, 20 and 24.
  in.entry[1].ctrlId = 3;
  in.entry[1].localeMask = 0xFFFF;
  in.entry[1].seqNum = 0x0A0B0C0D;
  // Byte 772 is not a multiple of eight either, so this record also depends on packing.
  in.callback = reinterpret_cast<qevStoreLibAenCallback>(uintptr_t{0x1122334455667788});
  expectBytes(in, {{0, 2},
                   {16, 3},
                   {20, 0xFF},
                   {21, 0xFF},
                   {24, 0x0D},
                   {25, 0x0C},
                   {26, 0x0B},
                   {27, 0x0A},
                   {772, 0x88},
                   {773, 0x77},
                   {774, 0x66},
                   {775, 0x55},
                   {776, 0x44},
                   {777, 0x33},
                   {778, 0x22},
                   {779, 0x11}});

  std::vector<uint8_t> raw(sizeof(_SL_EVENT_DETAIL_T), 0);
  raw[0] = 3;
  raw[4] = 1;
  // The event starts at byte 12 of the notification; the second number in each sum is the offset
  // inside the event.
  raw[12 + 8] = 0x72;
  raw[12 + 12] = 0x02;
  // The class is a signed byte: 0xFE has to read as -2, where an unsigned field would give 254.
  raw[12 + 15] = 0xFE;  // class -2
  raw[12 + 16] = 29;
  // The arguments start at 32 inside the event, so args[5] is byte 49 of the whole record.
  raw[12 + 32 + 5] = 4;
  raw[12 + 128] = 'D';
  _SL_EVENT_DETAIL_T e;
  memcpy(&e, raw.data(), sizeof e);
  EXPECT_EQ(e.status, 3);
  EXPECT_EQ(e.ctrlId, 1u);
  EXPECT_EQ(e.evt.code, 0x72u);
  EXPECT_EQ(e.evt.locale, 2);
  EXPECT_EQ(e.evt.eventClass, -2);
  EXPECT_EQ(e.evt.argType, 29);
  EXPECT_EQ(e.evt.args[5], 4);
  EXPECT_EQ(e.evt.description[0], 'D');

  _SL_REG_AEN_OUTPUT_T out;
  memset(&out, 0, sizeof out);
  reinterpret_cast<uint8_t*>(&out)[260] = 0x44;
  EXPECT_EQ(out.registrationId, 0x44u);
}

}  // namespace
