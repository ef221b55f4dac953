// The RAID library binding against the library stand-in: loading and its latch, initialisation
// statuses, the controller lists, and each query and pass-through command with the library's
// answers and forced failure statuses.
#include "raid/qevStoreLibInterface.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/storelib_fixture.h"

namespace {

using qevtest::Seen;
using qevtest::StoreLibLoader;
using Peer = qevStoreLibTestPeer;

// Shared library answers for most tests here. Controller 1 has id 5 and tag 1, which the library
// hands out as the single value 0x01000005. Each drive stands for one case, told apart by its
// serial, forced status or block size, so changing one alters the test that names its deviceId.
// Several tests insert a "failures" member at offset 1, right behind the opening brace, so the
// text has to start with that brace.
const char* const kTwoControllers = R"({"controllers": [
  {"id": 0, "deviceId": "0x10e2", "subDeviceId": "0x4000", "pci": "0000:3b:00.0",
   "serialNumber": "SKA100", "firmwareVersion": "52.26.0-5179",
   "drives": [
     {"deviceId": 8, "slot": 1, "interface": "SAS", "vpdSerial": " WB 01 ", "sizeBlocks": 100},
     {"deviceId": 9, "slot": 2, "interface": "SAS"},
     {"deviceId": 10, "slot": 3, "interface": "SATA", "vendorMarker": true},
     {"deviceId": 11, "slot": 4, "interface": "SATA", "vendorLogStatus": "0x4045"},
     {"deviceId": 12, "slot": 5, "interface": "SATA", "vendorLogStatus": "0x4044",
      "vendorLogScsiStatus": 2},
     {"deviceId": 13, "slot": 6, "interface": "SATA", "vendorLogPageByte": "0x30"},
     {"deviceId": 14, "slot": 7, "blockSize": 0},
     {"deviceId": 15, "slot": 8, "blockSize": 4096}],
   "volumes": [{"targetId": 0, "members": [14]}, {"targetId": 1, "members": [15, 14]}]},
  {"id": 5, "tag": 1, "deviceId": "0x005d", "serialNumber": "SKB500"}]})";

class StoreLibBinding : public qevtest::StoreLibTest {
 protected:
  // Passing a null new action to sigaction reads the current disposition and leaves it in place.
  static void (*childHandler())(int) {
    struct sigaction sa;
    sigaction(SIGCHLD, nullptr, &sa);
    return sa.sa_handler;
  }
  static void defaultChildHandler() { signal(SIGCHLD, SIG_DFL); }
};

TEST_F(StoreLibBinding, MissingLibraryLatchesAfterOneErrorLine) {
  loader_.setMode(StoreLibLoader::kMissing);
  // The SIGCHLD disposition belongs to the whole process, so it is set to the default first;
  // otherwise a handler left by an earlier load would satisfy the check below.
  defaultChildHandler();
  EXPECT_EQ(lib().qevStoreInit(), 0);
  EXPECT_EQ(childHandler(), &qevStoreLibInterface::sighdlr) << "installed on a failed load too";
  EXPECT_EQ(log_.count("Failed to load library for monitoring MegaRAID devices. If you need QEV to "
                       "monitor this class of devices, then kindly remove and install storelib "
                       "package and restart qev.service."),
            1);
  EXPECT_EQ(log_.count("Error occurred while loading MegaRAID lib dlerror = libstorelib.so: cannot "
                       "open shared object file"),
            1);
  // The total is taken after the first attempt, so the second one is shown to log nothing at all,
  // not merely to avoid the two lines counted above.
  size_t lines = log_.size();
  EXPECT_EQ(lib().qevStoreInit(), 0);
  EXPECT_EQ(loader_.opens(), 1) << "the failed load is never retried";
  EXPECT_EQ(log_.size(), lines);
  EXPECT_EQ(qevStoreLibInterface::initializeMRsuccessful, 0);
}

TEST_F(StoreLibBinding, MissingEntryPointLoadsAgainNextTime) {
  fixture(kTwoControllers);
  loader_.setMode(StoreLibLoader::kNoSymbol);
  defaultChildHandler();
  EXPECT_EQ(lib().qevStoreInit(), 0);
  EXPECT_EQ(log_.count("Unable to get Entry Point function address Exiting."), 1);
  EXPECT_EQ(childHandler(), SIG_DFL) << "not installed without the entry point";
  // Unlike a missing library, a missing entry point sets no latch. With the symbol available the
  // same binding loads without a reset, which makes two opens in total.
  loader_.setMode(StoreLibLoader::kReal);
  EXPECT_EQ(lib().qevStoreInit(), 1);
  EXPECT_EQ(childHandler(), &qevStoreLibInterface::sighdlr);
  // Puts the process-wide disposition back, so the installed handler does not outlast this test.
  defaultChildHandler();
  EXPECT_EQ(loader_.opens(), 2);
}

TEST_F(StoreLibBinding, RefusedInitialisationLogsItsStatusAndCancelsCacheBuilds) {
  // A null line marks a status for which no message of its own is checked; such a case still has
  // to produce the general failure line.
  const struct {
    const char* status;
    const char* line;
  } cases[] = {
      {"0x802B", "User Access level incorrect, administrator privilege required"},
      {"0x8002", "InitializeLibraryMR failed _FAILED"},
      {"0x801E", "InitializeLibraryMR failed:LIBSYSFS_NOT_PRESENT"},
      {"0x802C", "InitializeLibraryMR failed _NOT_PRESENT"},
      {"0x8015", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The binding keeps its state between calls, so without the reset the second case would find
    // the library loaded and answer 1. Clearing the log keeps the expected counts at one per case.
    qev::testing::resetStoreLib();
    log_.clear();
    fixture(
        std::string(R"({"controllers": [{"id": 0}], "failures": [{"command": "0/0", "status": ")") +
        c.status + "\"}]}");
    EXPECT_EQ(lib().qevStoreInit(), 0);
    if (c.line != nullptr) {
      EXPECT_EQ(log_.count(c.line), 1);
    }
    EXPECT_EQ(log_.count("InitLib failed for MegaRAID SAS Controller!!"), 1);
    // An answer of 1 here means loaded, not initialised. The cache build relies on a separate
    // record of the failed initialisation, and leaves the controller collection empty.
    EXPECT_EQ(lib().qevStoreInit(), 1) << "loaded: later calls answer ready";
    lib().cacheBuild("All");
    EXPECT_EQ(log_.count("MR library was not initialized hence cancelling cache build"), 1);
    EXPECT_TRUE(lib().getControllerCollection().empty());
  }
}

TEST_F(StoreLibBinding, NoControllersAnswersZeroOnceAndSimulationModeIsReported) {
  fixture(R"({"controllers": []})");
  EXPECT_EQ(lib().qevStoreInit(), 0);
  EXPECT_EQ(log_.count("No LSI MR controllers found"), 1);
  EXPECT_EQ(lib().qevStoreInit(), 1);

  // The previous call already answered ready, so the new fixture would not be looked at by
  // qevStoreInit without a fresh binding.
  qev::testing::resetStoreLib();
  fixture(R"({"simulation": true, "controllers": [{"id": 3}]})");
  EXPECT_EQ(lib().qevStoreInit(), 1);
  EXPECT_EQ(log_.count("MegaRAID SAS Controller is running under Simulation Mode."), 1);
  EXPECT_EQ(qevStoreLibInterface::gCtrlList.count, 1);
  EXPECT_EQ(qevStoreLibInterface::gCtrlList.simulation, 0) << "the flag is not merged";
  EXPECT_EQ(qevStoreLibInterface::gCtrlList.ctrlId[0], 3u);
}

TEST_F(StoreLibBinding, ControllerMapDropsTheLibraryTag) {
  fixture(kTwoControllers);
  ASSERT_EQ(lib().qevStoreInit(), 1);
  // The tag sits in the top byte and the id below it: 1 << 24 plus 5 gives 0x01000005. The map is
  // keyed by position in this list and holds the id with the tag removed, hence {1, 5}.
  EXPECT_EQ(qevStoreLibInterface::gCtrlList.ctrlId[1], 0x01000005u);
  qevStoreLibInterface::CtrlMap expected{{0, 0}, {1, 5}};
  EXPECT_EQ(lib().getCtrlList(), expected);
  EXPECT_EQ(Peer::ctrlMap(lib()), expected);

  // No reset here: the library stays loaded and just its answers change. A failed list command has
  // to empty the stored map as well as the returned one, so that no controller of the earlier list
  // lingers.
  fixture(R"({"controllers": [{"id": 0}], "failures": [{"command": "0/3", "status": 1}]})");
  EXPECT_TRUE(lib().getCtrlList().empty());
  EXPECT_TRUE(Peer::ctrlMap(lib()).empty());
}

TEST_F(StoreLibBinding, ControllerSerialNeedsTheSafeIdAndNoTag) {
  fixture(kTwoControllers);
  ASSERT_EQ(lib().qevStoreInit(), 1);
  loader_.clearSeen();
  EXPECT_EQ(lib().getControllerSerialNo(), "SKA100");
  // Both commands go out as type 6, command 3, and are told apart by opcode. Their order matters:
  // the first has to succeed before the serial is requested.
  std::vector<Seen> fw = loader_.seen(6, 3);
  ASSERT_EQ(fw.size(), 2u);
  EXPECT_EQ(fw[0].fw.opcode, 0x01160300u);
  EXPECT_EQ(fw[0].fw.dataLength, 41u);
  EXPECT_EQ(fw[1].fw.opcode, 0x010E0301u);
  EXPECT_EQ(fw[1].fw.dataLength, 32u);
  EXPECT_EQ(fw[1].fw.mbox[0], 0);
  EXPECT_EQ(fw[1].fw.direction, 2);
  // The size in the outer command is that of the firmware block, 36 bytes, and not of the 32-byte
  // answer, which is reached through the pointer in the block.
  EXPECT_EQ(fw[1].cmd.dataSize, 36u);
  EXPECT_EQ(fw[1].cmd.ctrlId, 0u);

  loader_.clearSeen();
  // The index is a position in the controller map, not a controller id; position 1 is id 5.
  Peer::index(lib()) = 1;  // the tagged controller
  EXPECT_EQ(lib().getControllerSerialNo(), "");
  EXPECT_TRUE(loader_.seen().empty()) << "no command for a tagged controller";

  Peer::index(lib()) = 0;
  // The inserted text ends in a comma because the "controllers" member follows it directly.
  fixture(
      std::string(kTwoControllers)
          .insert(1, R"("failures": [{"command": "6/3", "opcode": "0x01160300", "status": 1}], )"));
  loader_.clearSeen();
  EXPECT_EQ(lib().getControllerSerialNo(), "");
  EXPECT_EQ(loader_.seen(6, 3).size(), 1u) << "the manufacturing record is not asked";
}

TEST_F(StoreLibBinding, ControllerInformationAndPciLocation) {
  fixture(kTwoControllers);
  ASSERT_EQ(lib().qevStoreInit(), 1);
  EXPECT_EQ(lib().getCtrlPCILoc(), "0000:3b:00.0");
  EXPECT_EQ(lib().getCtrlFWVersion(), "52.26.0-5179");
  _MR_CTRL_INFO info;
  ASSERT_EQ(lib().getCtrlInfoFunc(&info), 0);
  EXPECT_EQ(info.deviceId, 0x10E2);
  EXPECT_EQ(info.subDeviceId, 0x4000);

  // These two getters return text and no status, so an empty string is how a caller learns that
  // the command failed.
  fixture(
      std::string(kTwoControllers)
          .insert(
              1,
              R"("failures": [{"command": "1/11", "status": 1}, {"command": "1/0", "status": 1}], )"));
  EXPECT_EQ(lib().getCtrlPCILoc(), "");
  EXPECT_EQ(lib().getCtrlFWVersion(), "");
}

TEST_F(StoreLibBinding, BlockSizeOfTheFirstMemberDrive) {
  fixture(kTwoControllers);
  ASSERT_EQ(lib().qevStoreInit(), 1);
  // Volume 0 has drive 14 as its one member. Its reported size of 0 is replaced by 512, so callers
  // do not get a zero block size.
  EXPECT_EQ(lib().GetUserDataBlockSizeOfPdInLD(0), 512) << "a drive reporting 0";
  // Volume 1 lists drives 15 and 14 in that order. The first gives 4096; asking 14 instead would
  // have given 512.
  EXPECT_EQ(lib().GetUserDataBlockSizeOfPdInLD(1), 4096);
  std::vector<Seen> pd = loader_.seen(2, 0);
  ASSERT_FALSE(pd.empty());
  EXPECT_EQ(pd.back().cmd.ref.deviceId, 15);
  // No volume has target 7. The status comes back through the same return value as a block size,
  // so a caller has to tell 0x800C from a real size.
  EXPECT_EQ(lib().GetUserDataBlockSizeOfPdInLD(7), 0x800C) << "the member query's status";
}

TEST_F(StoreLibBinding, VpdInquiryCapsItsLengthAndReportsScsiStatus) {
  fixture(kTwoControllers);
  ASSERT_EQ(lib().qevStoreInit(), 1);
  // The buffer is larger than the 16-bit length limit, and its 0xEE filling reveals any byte
  // written beyond the answer.
  std::vector<uint8_t> buf(70000, 0xEE);
  unsigned long length = 70000;
  loader_.clearSeen();
  EXPECT_EQ(lib().fireSCSIVPDInquiry(8, 0x80, buf.data(), length), 0);
  std::vector<Seen> sent = loader_.seen(6, 0);
  ASSERT_EQ(sent.size(), 1u);
  const qevStoreLibPassThru& h = sent[0].passThru;
  EXPECT_EQ(sent[0].cmd.ref.deviceId, 8);
  // The command carries a 64-byte header followed by the data area. The requested 70000 is cut to
  // 0xFFFF, and the same limit appears in the header's data length and in the two length bytes of
  // the CDB.
  EXPECT_EQ(sent[0].cmd.dataSize, 64u + 0xFFFF);
  EXPECT_EQ(h.deviceId, 8);
  EXPECT_EQ(h.one, 1);
  EXPECT_EQ(h.direction, 2);
  EXPECT_EQ(h.sixty, 60);
  EXPECT_EQ(h.cdbLength, 6);
  EXPECT_EQ(h.dataLength, 0xFFFFu);
  const uint8_t cdb[6] = {0x12, 0x01, 0x80, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(memcmp(h.cdb, cdb, 6), 0);
  // The length is in and out: it returns the four-byte page header plus the seven characters of
  // the serial, whose blanks are kept.
  EXPECT_EQ(length, 4u + 7u);
  EXPECT_EQ(buf[1], 0x80);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[4]), 7), " WB 01 ");
  EXPECT_EQ(buf[11], 0xEE) << "nothing past the returned length";

  // Drive 9 has no VPD serial in the fixture. The command itself completes, so the SCSI status
  // becomes the return value and the length drops to 0.
  length = 64;
  EXPECT_EQ(lib().fireSCSIVPDInquiry(9, 0x80, buf.data(), length), 2) << "check condition";
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(log_.count("ProcessLibCommandCall completed with SCSI status [0x2]."), 1);

  fixture(std::string(kTwoControllers)
              .insert(1, R"("failures": [{"command": "6/0", "device": 8, "status": "0x800A"}], )"));
  // Here the library refuses the command, and its own status is returned. The length keeps the
  // caller's 64, so it says nothing about valid data unless the return value is 0.
  length = 64;
  EXPECT_EQ(lib().fireSCSIVPDInquiry(8, 0x80, buf.data(), length), 0x800A);
  EXPECT_EQ(length, 64u) << "untouched";
  EXPECT_EQ(log_.count("ProcessLibCommandCall failed!! retVal 0x800A"), 1);
}

TEST_F(StoreLibBinding, AtaReadLogCompletesOnUnderrunAndChecksThePage) {
  fixture(kTwoControllers);
  ASSERT_EQ(lib().qevStoreInit(), 1);
  uint8_t page[512];
  unsigned long length = sizeof page;
  loader_.clearSeen();
  EXPECT_TRUE(lib().FireATAReadLogExt(10, 0xD0, page, &length));
  EXPECT_EQ(length, 512u);
  EXPECT_EQ(memcmp(page + 24, "YXD0", 4), 0);
  std::vector<Seen> sent = loader_.seen(6, 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd.dataSize, 576u);
  EXPECT_EQ(sent[0].passThru.cdbLength, 16);
  EXPECT_EQ(sent[0].passThru.dataLength, 512u);
  // An ATA PASS-THROUGH (16) wrapping READ LOG EXT (0x2F): one sector in byte 6 and the log
  // address 0xD0 in byte 8. One 512-byte sector plus the 64-byte header makes the 576 bytes above.
  const uint8_t cdb[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 0x01, 0, 0xD0, 0, 0, 0, 0, 0, 0x2F, 0};
  EXPECT_EQ(memcmp(sent[0].passThru.cdb, cdb, 16), 0);
  EXPECT_EQ(log_.count("ProcessLibCommandCall retVal 0x0 (SCSI DATA OVERRUN)"), 1);

  // Status 0x4045 counts as success because the page still passes its check, while 0x4044 fails
  // the command. Drive 13 completes the command but returns an altered page byte, so the content
  // check rejects it.
  const struct {
    int device;
    bool ok;
    const char* line;
  } cases[] = {
      {11, true, "ProcessLibCommandCall retVal 0x4045 (SCSI DATA UNDERRUN)"},
      {12, false, "ProcessLibCommandCall failed!! retVal 0x4044"},
      {13, false, "SCSI command failed to retrieve log page D0"},
      {8, false, "SCSI command failed to retrieve log page D0"},  // not a SATA drive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    log_.clear();
    // The call overwrites the length, so it is restored for each drive; a rejected page leaves it
    // at 0.
    length = sizeof page;
    EXPECT_EQ(lib().FireATAReadLogExt(c.device, 0xD0, page, &length), c.ok);
    EXPECT_EQ(log_.count(c.line), 1);
    if (c.device != 12) {
      EXPECT_EQ(length, c.ok ? 512u : 0u);
    }
  }
}

// The firmware drive states (text, health, and the record state a state change to them sets) and
// the volume states, by value.
TEST_F(StoreLibBinding, DriveAndVolumeStateTables) {
  const struct {
    uint16_t code;
    const char* pd;
    uint32_t pdHealth;
    QEV_RESOURCE_STATE pdRecord;
    const char* ld;
    uint32_t ldHealth;
  } rows[] = {
      // clang-format off
      {0,     "Online",           1, QEV_STATE_ONLINE,           "Offline",            4},
      {1,     "Unconfigured bad", 4, QEV_STATE_UNCONFIGURED_BAD, "Partially degraded", 2},
      {2,     "Online",           1, QEV_STATE_ONLINE,           "Degraded",           2},
      {3,     "Unknown",          3, QEV_STATE_UNKNOWN,          "Optimal",            1},
      {7,     "Unknown",          3, QEV_STATE_UNKNOWN,          "Undefined",          3},
      {16,    "Offline",          4, QEV_STATE_OFFLINE,          "Undefined",          3},
      {17,    "Failed",           4, QEV_STATE_FAILED,           "Undefined",          3},
      {20,    "Rebuild",          1, QEV_STATE_REBUILD,          "Undefined",          3},
      {24,    "Online",           1, QEV_STATE_ONLINE,           "Undefined",          3},
      {32,    "Online",           1, QEV_STATE_ONLINE,           "Undefined",          3},
      {64,    "Online",           1, QEV_STATE_ONLINE,           "Undefined",          3},
      {65535, "Unknown",          3, QEV_STATE_UNKNOWN,          "Undefined",          3},
      // clang-format on
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(qevStoreLibInterface::getFWStateString(r.code), r.pd);
    EXPECT_EQ(qevStoreLibInterface::getHealth(r.code), r.pdHealth);
    EXPECT_EQ(qevStoreLibInterface::driveState(r.code).recordState, r.pdRecord);
    EXPECT_EQ(qevStoreLibInterface::getLDStateString(r.code), r.ld);
    EXPECT_EQ(qevStoreLibInterface::getLDHealth(r.code), r.ldHealth);
  }
}

TEST_F(StoreLibBinding, UnloadClosesAndTheNextInitLoadsAfresh) {
  fixture(kTwoControllers);
  ASSERT_EQ(lib().qevStoreInit(), 1);
  loader_.clearSeen();
  lib().unloadDLL(0);
  // One unload command, type 0 and command 9, reaches the library before it is closed.
  EXPECT_EQ(loader_.seen(0, 9).size(), 1u);
  EXPECT_EQ(qevStoreLibInterface::libMRPresent, 0);
  EXPECT_EQ(qevStoreLibInterface::pfnProcessLibCommandMR, nullptr)
      << "no entry into a closed library";
  _MR_CTRL_INFO info;
  // With the entry pointer cleared, a query has to return an error instead of calling into the
  // closed library.
  EXPECT_NE(lib().getCtrlInfoFunc(&info), 0);
  // Unloading does not set the latch of a missing library, so this call opens it a second time.
  EXPECT_EQ(lib().qevStoreInit(), 1);
  EXPECT_EQ(loader_.opens(), 2);
}

}  // namespace
