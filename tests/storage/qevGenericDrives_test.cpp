// Generic drive discovery and the generic drive status rule over a kernel-like sysfs tree, with
// the drives answering through the SG_IO seam from byte tables.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "storage/generic_fixture.h"
#include "support/storage_fakes.h"
#include "support/test_log.h"

namespace {

using namespace qevtest;

// These paths are relative to sys/devices. The ata3 directory gives drives of the SATA host their
// ATA device number 3; the adapter's path has no such directory, and its drive reports -1.
const char kSataPci[] = "pci0000:00/0000:00:17.0";
const char kSataHost[] = "pci0000:00/0000:00:17.0/ata3/host2";
const char kHbaHost[] = "pci0000:00/0000:00:01.0/0000:03:00.0/host4";

// Both hosts are in one tree, so a discovery has to tell their drives apart by PCI address. fx
// must stay declared before tree, which keeps a reference to it.
struct GenericDrives : ::testing::Test {
  void SetUp() override {
    log.configure(TestLog::debugConfig());
    log.capture();
    tree.pciFunction(kSataPci, "0x8086", "0x2826", "0x1d49", "0x0100");
    tree.host(kSataHost, {{"proc_name", "ahci"}, {"state", "running"}});
    tree.host(kHbaHost, {{"proc_name", "mpt3sas"}, {"state", "running"}});
  }

  // The serial differs from the one the IDENTIFY tables report, so a test can see which source
  // ended up in the record.
  DiskFacts sataFacts() {
    DiskFacts f;
    f.vpd80 = " SYSFS-SN ";
    return f;
  }
  // Vendor and model are padded to the INQUIRY widths of 8 and 16 characters, and the record has
  // to hold them without the padding.
  DiskFacts sasFacts() {
    DiskFacts f;
    f.vendor = "QEVDISK ";
    f.model = "QEV SAS DISK 02 ";
    f.rev = "B002";
    f.vpd80 = "QEVSAS0001";
    f.sectors = 4194304;
    f.sg = "sg1";
    return f;
  }
  // Besides the list returned here, a discovery fills the controller's own lists, which tests
  // reach through current() and lastKnown().
  std::vector<qevDiskInfo> discover(qevStorageController& c) {
    std::vector<qevDiskInfo> out;
    EXPECT_EQ(c.discoverPhysicalDiskInventory(out), 0);
    return out;
  }

  TestLog log{"qev-generic-drives"};
  FakeStorageManager manager;  // what the controllers ask of the storage manager
  SysfsFixture fx;
  ScsiTree tree{fx};
  DriveTables drives;
};

TEST_F(GenericDrives, EachControllerFindsTheDrivesBehindItsPciAddress) {
  tree.disk(kSataHost, "2:0:0:0", sataFacts());
  tree.disk(kHbaHost, "4:0:0:0", sasFacts());
  // A rotation value of 1 is the code for non-rotating media and makes this drive an SSD; the 7200
  // of the SAS drive makes that one an HDD.
  drives.set("sg0", sataDrive("QEVSATA0001", 1, 0));
  drives.set("sg1", sasDrive(7200, 0, 35, 38, 60));

  GenericController* sata = new GenericController("0000:00:17.0");
  std::vector<qevDiskInfo> got = discover(*sata);
  ASSERT_EQ(got.size(), 1u);
  qevDiskInfo& d = got[0];
  EXPECT_EQ(d.getOSSCSILink(), "2:0:0:0");
  EXPECT_EQ(d.getSerialNumber(), "QEVSATA0001");  // IDENTIFY replaces the sysfs serial
  EXPECT_EQ(d.getModel(), "QEV SATA DISK 01");
  EXPECT_EQ(d.getRevision(), "FW01");
  // The size attribute counts sectors of 512 bytes, so 2097152 of them are 1 GiB.
  EXPECT_EQ(d.getCapacityBytes(), 2097152ull * 512);
  EXPECT_EQ(d.getProtocol(), "SATA");
  EXPECT_EQ(d.getMediaType(), "SSD");
  EXPECT_EQ(d.getATADeviceNumber(), 3);
  // This is word 80 of IDENTIFY as the table sets it, a bit map of supported versions and not a
  // single version number.
  EXPECT_EQ(d.getATAMajorRevision(), 0x07F0);
  EXPECT_EQ(d.getManufacturer(), "ATA");
  EXPECT_EQ(d.getSlot(), "-1");
  EXPECT_EQ(d.getPhysicalLocation(), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(d.getOSDeviceName(), fx.path("dev/sg0"));
  EXPECT_EQ(d.getOSSGHandle(), -1);
  // The base class sets no slot, so the synchronisation cannot place the drive and leaves its
  // status to the poll.
  EXPECT_EQ(d.getState(), QEV_STATE_UNKNOWN);
  // A descriptor number kept in either list would be stale after the discovery; -1 means none is
  // held.
  for (qevDiskInfo& k : sata->lastKnown()) EXPECT_EQ(k.getOSSGHandle(), -1);
  sata->release();

  GenericController* hba = new GenericController("0000:03:00.0", 0x00971000, 0x30e01000);
  got = discover(*hba);
  ASSERT_EQ(got.size(), 1u);
  // The SAS table has no reply carrying a serial, model or revision, so these three come from the
  // sysfs attributes.
  EXPECT_EQ(got[0].getSerialNumber(), "QEVSAS0001");
  EXPECT_EQ(got[0].getModel(), "QEV SAS DISK 02");
  EXPECT_EQ(got[0].getRevision(), "B002");
  EXPECT_EQ(got[0].getProtocol(), "SAS");
  EXPECT_EQ(got[0].getMediaType(), "HDD");
  EXPECT_EQ(got[0].getATADeviceNumber(), -1);
  EXPECT_EQ(got[0].getManufacturer(), "QEVDISK");
  EXPECT_EQ(got[0].getCapacityBytes(), 4194304ull * 512);
  hba->release();
}

TEST_F(GenericDrives, DevicesThatAreNotPhysicalDrivesOfThisControllerAreSkipped) {
  const struct {
    const char* what;
    std::string host;
    DiskFacts facts;
  } rows[] = {
      // clang-format off
      {"logical volume",                    kSataHost,                        [] { DiskFacts f; f.model = "Virtual logical Volume"; return f; }()},
      {"enclosure",                         kSataHost,                        [] { DiskFacts f; f.type = "13"; return f; }()},
      {"no generic node",                   kSataHost,                        [] { DiskFacts f; f.sg = ""; return f; }()},
      {"node not sg<digits>",               kSataHost,                        [] { DiskFacts f; f.sg = "sg0x"; return f; }()},
      {"address only inside a longer name", "pci0000:00/10000:00:17.0/host9", DiskFacts()},
      // clang-format on
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A tree for each row keeps disks of earlier rows out of the result, as they all use the
    // address 2:0:0:0.
    SysfsFixture own;
    ScsiTree t(own);
    t.disk(r.host, "2:0:0:0", r.facts);
    GenericController* c = new GenericController("0000:00:17.0");
    EXPECT_TRUE(discover(*c).empty());
    c->release();
  }
}

TEST_F(GenericDrives, CapacityProtocolAndMediaEdges) {
  DiskFacts f = sasFacts();
  f.vendor = "ATA";  // padded otherwise: not an ATA drive by the vendor test
  f.sectors = 0;
  tree.disk(kHbaHost, "4:0:0:0", f);
  // Replaces the 0 that disk() has just written with an empty file, which leaves no number to
  // parse.
  fx.file("sys/devices/" + std::string(kHbaHost) + "/target4:0:0/4:0:0:0/block/sd4/size", "");
  // 1024 is one below the lowest rotation rate the SCSI standard defines, and it is not the code 1
  // either, so no media type can be named.
  Table t = sasDrive(1024, 0, 30);
  // Protocol 15 is neither SAS nor SATA; the record then shows the number in hexadecimal, 0xf, and
  // the log gets one line.
  t["1A/19"] = good(protocolPage(15));
  drives.set("sg1", t);
  GenericController* c = new GenericController("0000:03:00.0");
  std::vector<qevDiskInfo> got = discover(*c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].getCapacityBytes(), 0u);  // unreadable size: unknown, not all ones * 512
  EXPECT_EQ(got[0].getProtocol(), "0xf");
  EXPECT_EQ(got[0].getMediaType(), "");  // 1024 is no rotation rate
  EXPECT_EQ(log.count("4:0:0:0: Unable to identify disk protocol."), 1);
  c->release();
}

// The size in bytes is sectors x 512, saturating where that does not fit 64 bits.
TEST_F(GenericDrives, CapacitySaturatesBeyondSixtyFourBits) {
  // 2^55 sectors of 512 bytes are 2^64 bytes, the first product that does not fit. One sector
  // fewer gives 2^64 - 512, which is UINT64_MAX - 511.
  struct Case {
    unsigned long long sectors;
    uint64_t bytes;
  } cases[] = {
      {4194304, 4194304ull * 512},
      {(1ull << 55) - 1, UINT64_MAX - 511},  // the largest that fits
      {1ull << 55, UINT64_MAX},
      {~0ULL - 1, UINT64_MAX},
  };
  tree.disk(kHbaHost, "4:0:0:0", sasFacts());
  drives.set("sg1", sasDrive(7200, 0, 30));
  for (const Case& c : cases) {
    fx.file("sys/devices/" + std::string(kHbaHost) + "/target4:0:0/4:0:0:0/block/sd4/size",
            std::to_string(c.sectors) + "\n");
    // A new controller for each size, so no capacity from an earlier round can be carried over.
    GenericController* hba = new GenericController("0000:03:00.0");
    std::vector<qevDiskInfo> got = discover(*hba);
    ASSERT_EQ(got.size(), 1u) << c.sectors;
    EXPECT_EQ(got[0].getCapacityBytes(), c.bytes) << c.sectors;
    hba->release();
  }
}

// removeDisk() takes away the class link and the node but leaves the directory under sys/devices,
// so the drive must not be found through what remains there.
TEST_F(GenericDrives, DriveRemovedAndAddedBackAcrossDiscoveries) {
  tree.disk(kSataHost, "2:0:0:0", sataFacts());
  drives.set("sg0", sataDrive("QEVSATA0001", 7200, 0));
  GenericController* c = new GenericController("0000:00:17.0");
  ASSERT_EQ(discover(*c).size(), 1u);
  tree.removeDisk("2:0:0:0", "sg0");
  EXPECT_TRUE(discover(*c).empty());  // an unlocated drive leaves no placeholder
  tree.disk(kSataHost, "2:0:0:0", sataFacts());
  EXPECT_EQ(discover(*c).size(), 1u);
  c->release();
}

// The count includes the two dot entries and the descriptor opendir() itself holds. These add the
// same to each call, so only the difference between two counts has a meaning.
int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(GenericDrives, NoDescriptorOutlivesADiscoveryOrAStatusRead) {
  tree.disk(kSataHost, "2:0:0:0", DiskFacts());  // no VPD page: the serial is not compared
  DiskFacts volume;
  volume.model = "Virtual logical Volume";
  volume.sg = "sg2";
  tree.disk(kSataHost, "2:0:1:0", volume);  // opened, then skipped
  drives.set("sg0", sataDrive("QEVSATA0001", 7200, 0));
  GenericController* c = new GenericController("0000:00:17.0");
  // Taken once the controller exists, so that a higher count later points to a discovery or a
  // status read.
  const int before = openDescriptors();
  // The second round runs with the lists of the first already in place.
  for (int round = 0; round < 2; ++round) {
    std::vector<qevDiskInfo> got = discover(*c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getOSSGHandle(), -1);
    EXPECT_EQ(openDescriptors(), before) << "discovery " << round;
  }
  // d is a copy, so the status read writes its result there and not into the controller's list.
  qevDiskInfo d = c->current()[0];
  ASSERT_EQ(c->discoverPhysicalDiskStatus(d), 0);  // opens its own descriptor
  EXPECT_EQ(d.getState(), QEV_STATE_RUNNING);
  EXPECT_EQ(openDescriptors(), before);
  c->release();
}

TEST_F(GenericDrives, RemovedControllerAnswersItsLastListWithoutTouchingDevices) {
  tree.disk(kSataHost, "2:0:0:0", sataFacts());
  drives.set("sg0", sataDrive("QEVSATA0001", 7200, 0));
  GenericController* c = new GenericController("0000:00:17.0");
  ASSERT_EQ(discover(*c).size(), 1u);
  // The discovery before this leaves a list to answer from. With the command log emptied and the
  // disk gone from the tree, one drive returned and no command sent show that the stored list was
  // used.
  c->markRemoved();
  drives.clearSent();
  tree.removeDisk("2:0:0:0", "sg0");
  EXPECT_EQ(discover(*c).size(), 1u);
  EXPECT_TRUE(drives.sent().empty());
  c->release();
}

// --- The status rule ---------------------------------------------------------------------------

struct Case {
  const char* what;
  // Both go straight into the record without a discovery, and the protocol decides which health
  // source is read.
  std::string protocol, media;
  Table table;
  QEV_RESOURCE_STATE state;
  QEV_RESOURCE_HEALTH health;
  std::string info;
};

// SATA and ATA drives are judged by the SMART error log, SAS drives by the informational
// exceptions page. Wear, heat or a reported error gives Predictive Failure with Warning; a health
// source that cannot be read gives Failed with Critical.
TEST_F(GenericDrives, StatusRuleForSataAndSasDrives) {
  DiskFacts f;  // no VPD page: the serial is not compared
  tree.disk(kSataHost, "2:0:0:0", f);
  Table sataUnreadable = sataDrive("S", 7200, 0);
  // Without its key the command is answered with CHECK CONDITION, while the drive's other commands
  // still succeed.
  sataUnreadable.erase("85/2F/03");
  Table sasUnreadable = sasDrive(7200, 0, 40);
  sasUnreadable.erase("4D/2F");
  // The long form is expected where a current and a maximum temperature are known, the short form
  // below where they are not. A wear value that was not read shows as -1.
  static const char kLongText[] =
      "[SSD Wear percentage (%d); Threshold (95)], [Current Temp (%d C); Max Operating Temperature "
      "(%d C)], [%d errors reported in Summary SMART error log / Informational Exceptions log "
      "page.]";
  // The arguments are wear, current temperature, maximum and error count. For SAS the last is the
  // sense code and qualifier as one decimal number, so 0x5D00 prints as 23808.
  auto text = [&](int w, int t, int m, int h) {
    char b[256];
    snprintf(b, sizeof b, kLongText, w, t, m, h);
    return std::string(b);
  };
  // Maximum operating temperature flagged supported but not valid: its value 0 is no maximum.
  Table sataNoMaximum = sataDrive("S", 7200, 0);
  Bytes noMaximum = sataTempPage(40, 0);
  // Byte 95 holds the flags for the maximum in byte 88, and 0x80 lacks the valid bit 0x40 of the
  // usual 0xC0. If the 0 were taken as a real limit, 40 C would count as too hot.
  noMaximum[95] = 0x80;
  sataNoMaximum["85/2F/04/05"] = good(noMaximum);
  auto shortText = [](int w, int h) {
    return "[SSD Wear percentage (" + std::to_string(w) + "); Threshold (95)], [" +
           std::to_string(h) +
           " errors reported in Summary SMART error log / Informational Exceptions log page.]";
  };
  // Neighbouring rows mark the limits. Wear of 95 warns and 94 does not, so the threshold itself
  // counts; 60 C over a maximum of 55 warns but 55 at 55 does not, so temperature has to exceed
  // its limit. A SAS reference temperature of 0 sets no limit.
  const Case cases[] = {
      {"SATA healthy", "SATA", "HDD", sataDrive("S", 7200, 0, 40, 70), QEV_STATE_RUNNING,
       QEV_HEALTH_OK, ""},
      {"SATA worn 95", "SATA", "SSD", sataDrive("S", 1, 0, -1, -1, 95),
       QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING, shortText(95, 0)},
      {"SATA wear 94", "SATA", "SSD", sataDrive("S", 1, 0, -1, -1, 94), QEV_STATE_RUNNING,
       QEV_HEALTH_OK, ""},
      {"SATA hot", "ATA", "HDD", sataDrive("S", 7200, 0, 60, 55), QEV_STATE_PREDICTIVE_FAILURE,
       QEV_HEALTH_WARNING, text(-1, 60, 55, 0)},
      {"SATA at its maximum", "SATA", "HDD", sataDrive("S", 7200, 0, 55, 55), QEV_STATE_RUNNING,
       QEV_HEALTH_OK, ""},
      {"SATA maximum not valid", "SATA", "HDD", sataNoMaximum, QEV_STATE_RUNNING, QEV_HEALTH_OK,
       ""},
      {"SATA failing", "SATA", "HDD", sataDrive("S", 7200, 3), QEV_STATE_PREDICTIVE_FAILURE,
       QEV_HEALTH_WARNING, shortText(-1, 3)},
      {"SATA error log unreadable", "SATA", "HDD", sataUnreadable, QEV_STATE_FAILED,
       QEV_HEALTH_CRITICAL, "Failed to read Summary SMART Error Log from disk drive."},
      {"SAS healthy", "SAS", "HDD", sasDrive(7200, 0, 40, 40, 60), QEV_STATE_RUNNING, QEV_HEALTH_OK,
       ""},
      {"SAS hot", "SAS", "HDD", sasDrive(7200, 0, 70, 70, 60), QEV_STATE_PREDICTIVE_FAILURE,
       QEV_HEALTH_WARNING, text(-1, 70, 60, 0)},
      {"SAS unit temperature only", "SAS", "HDD", sasDrive(7200, 0, 40), QEV_STATE_RUNNING,
       QEV_HEALTH_OK, ""},
      {"SAS without a reference temperature", "SAS", "HDD", sasDrive(7200, 0, 40, 40, 0),
       QEV_STATE_RUNNING, QEV_HEALTH_OK, ""},
      {"SAS failure predicted", "SAS", "HDD", sasDrive(7200, 0x5D00, 40, 40, 60),
       QEV_STATE_PREDICTIVE_FAILURE, QEV_HEALTH_WARNING, text(-1, 40, 60, 0x5D00)},
      {"SAS worn", "SAS", "SSD", sasDrive(1, 0, 40, 40, 60, 95), QEV_STATE_PREDICTIVE_FAILURE,
       QEV_HEALTH_WARNING, text(95, 40, 60, 0)},
      {"SAS informational exceptions unreadable", "SAS", "HDD", sasUnreadable, QEV_STATE_FAILED,
       QEV_HEALTH_CRITICAL, "Failed to read Informational Exceptions log page from disk drive."},
      {"unknown protocol", "Fibre Channel", "HDD", Table(), QEV_STATE_UNKNOWN, QEV_HEALTH_UNKNOWN,
       "Unknown transport protocol (Fibre Channel) for disk drive. (SCSI link: 2:0:0:0)"},
      {"no protocol", "", "HDD", Table(), QEV_STATE_FAILED, QEV_HEALTH_CRITICAL,
       "Unable to determine the transport protocol of the disk drive."},
  };
  GenericController* c = new GenericController("0000:00:17.0");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    drives.set("sg0", k.table);
    // A new record for each row, as status and page support flags are kept in it and would carry
    // over to the next drive.
    qevDiskInfo d;
    d.setOSSCSILink("2:0:0:0");
    d.setProtocol(k.protocol);
    d.setMediaType(k.media);
    // 0x07F0 includes bit 9, ACS-2; without it the temperature page would not be requested.
    d.setATAMajorRevision(0x07F0);
    // The call returns 0 for failed and unknown drives too; the outcome is in the record.
    EXPECT_EQ(c->discoverPhysicalDiskStatus(d), 0);
    EXPECT_EQ(d.getState(), k.state);
    EXPECT_EQ(d.getHealth(), k.health);
    EXPECT_EQ(d.getEventInfoString(), k.info);
  }
  c->release();
}

// The support flags live in the record, so one d goes through all three reads. The first has the
// wear page refused and does not try the temperature page, whose flag stays true; the second has
// that page refused as well; the third asks for neither.
TEST_F(GenericDrives, RejectedStatisticsPagesAreNotAskedAgain) {
  tree.disk(kSataHost, "2:0:0:0", DiskFacts());
  drives.set("sg0", sataDrive("S", 1, 0));  // neither page 05h nor 07h
  GenericController* c = new GenericController("0000:00:17.0");
  qevDiskInfo d;
  d.setOSSCSILink("2:0:0:0");
  d.setProtocol("SATA");
  d.setMediaType("SSD");
  d.setATAMajorRevision(0x0100);  // only bit 8: no temperature page before ACS-2
  c->discoverPhysicalDiskStatus(d);
  EXPECT_FALSE(d.getIfSSDWearPageSupported());
  EXPECT_TRUE(d.getIfTempPageSupported());
  EXPECT_EQ(log.count("The SSD Statistics Page(07h) is not supported"), 1);
  d.setATAMajorRevision(0x07F0);
  c->discoverPhysicalDiskStatus(d);
  EXPECT_FALSE(d.getIfTempPageSupported());
  drives.clearSent();
  c->discoverPhysicalDiskStatus(d);
  // The one command left is the read of the error log, log address 03h.
  EXPECT_EQ(drives.sent(), (std::vector<std::string>{"sg0 85/2F/03"}));
  EXPECT_EQ(d.getState(), QEV_STATE_RUNNING);
  c->release();
}

TEST_F(GenericDrives, UnreachableOrReplacedDrives) {
  GenericController* c = new GenericController("0000:00:17.0");
  c->bindManager(&manager);
  // Each run starts from a new record, so no earlier state carries over. The serial passed in
  // plays the part of the last known one.
  auto run = [&](const std::string& serial) {
    qevDiskInfo d;
    d.setOSSCSILink("2:0:0:0");
    d.setProtocol("SATA");
    d.setSerialNumber(serial);
    c->discoverPhysicalDiskStatus(d);
    return d;
  };
  // Gone: no generic node.
  qevDiskInfo d = run("S");
  EXPECT_EQ(d.getState(), QEV_STATE_OFFLINE);
  EXPECT_EQ(d.getEventInfoString(), "SCSI generic device for SCSI link 2:0:0:0 not available.");

  DiskFacts f;
  // The blanks have to be trimmed before the comparison, or the unchanged drive would look like a
  // replaced one.
  f.vpd80 = " NEW-SN ";
  tree.disk(kSataHost, "2:0:0:0", f);
  // The sg0 entry in sysfs remains, so the node's name is still found and it is the open that
  // fails.
  unlink(fx.path("dev/sg0").c_str());
  d = run("NEW-SN");  // the node cannot be opened (ENOENT): failed
  EXPECT_EQ(d.getState(), QEV_STATE_FAILED);
  EXPECT_EQ(d.getHealth(), QEV_HEALTH_CRITICAL);
  EXPECT_EQ(manager.rebuilds(), 1);

  int s = socket(AF_UNIX, SOCK_STREAM, 0);  // opening a socket file fails with ENXIO: offline
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string node = fx.path("dev/sg0");
  // Strictly less leaves room for the terminating zero, which the zero-initialised address already
  // holds after the copied path.
  ASSERT_LT(node.size(), sizeof a.sun_path);
  memcpy(a.sun_path, node.c_str(), node.size());
  // bind() creates the socket file at the node's path and would fail if a file were still there,
  // so it relies on the unlink above.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  d = run("NEW-SN");
  EXPECT_EQ(d.getState(), QEV_STATE_OFFLINE);
  EXPECT_EQ(d.getEventInfoString(),
            "Unable to open SCSI generic device " + node +
                " (SCSI link: 2:0:0:0). Error number: " + std::to_string(ENXIO) + ".");
  close(s);
  // The socket file has to go first, because it cannot be opened for writing as a regular file
  // either.
  unlink(node.c_str());
  fx.file("dev/sg0", "");

  drives.set("sg0", sataDrive("S", 7200, 0));
  // The drive answers and its error log is empty, so the changed serial alone makes it Offline.
  d = run("OLD-SN");
  EXPECT_EQ(d.getState(), QEV_STATE_OFFLINE);
  EXPECT_EQ(d.getEventInfoString(),
            "Detected change in disk serial number (Current serial number: NEW-SN; Last known "
            "serial number: OLD-SN).");
  // The count runs over the whole test: it was 1 after the first two runs, so the ENXIO failure
  // and the changed serial added 2.
  EXPECT_EQ(manager.rebuilds(), 3);
  // IDENTIFY would report "S" here, so the match shows that the comparison uses the serial from
  // sysfs.
  EXPECT_EQ(run("NEW-SN").getState(), QEV_STATE_RUNNING);
  c->release();
}

}  // namespace
