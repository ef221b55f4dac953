// The chipset SATA RAID controller under the generic factory: the claim, the factory's scan and
// change check, removal and re-addition across discoveries, firmware from the mdadm report
// (the exact command through the command seam), ports per platform and the slot mapping.
// The platform family of this process is "7305PID94617702" (8 ports, slot = offset + 1).
#include "storage/qevLewisburgSATARAIDController.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/qevPlatformFamilies.h"
#include "storage/generic_fixture.h"
#include "storage/qevStorageControllerFactory.h"
#include "support/hardware_fakes.h"
#include "support/storage_fakes.h"
#include "support/test_log.h"

namespace {

using namespace qevtest;

// The last part of the path is the PCI address that the controller must report as its location.
const char kChipset[] = "pci0000:00/0000:00:17.0";
// The fake shell finds its reply by this text, so the controller must build the command exactly
// so, quotes and pipe included.
const char kMdadm[] =
    "/usr/sbin/mdadm --detail-platform | /usr/bin/grep -e \"Version : \" -e \"Controller : \"";

// Answers yes for this one path only, so a check of any other location counts as no mdadm
// installed.
bool mdadmThere(const char* path) {
  return std::string(path) == "/usr/sbin/mdadm";
}

struct Lewisburg : ::testing::Test {
  // Runs once for the suite and not per test, because the platform family holds for the whole
  // process.
  static void SetUpTestSuite() { facts = new HostFacts(qev::family::kFirst, {}); }
  // The manager is bound and the discovery pass reset before a test can discover anything; without
  // the reset, a controller found here could count as found on a later pass because of an earlier
  // test.
  void SetUp() override {
    log.configure(TestLog::debugConfig());
    log.capture();
    factory.bindManager(&manager);
    qev::testing::resetGenericDiscoveryPass();
    qev::testing::setMdadmProgramCheck(mdadmThere);
    // Each version line comes before the controller it belongs to. The function under test is in
    // the second pair, so the right answer is 6.3.0.1005; taking the first version would give
    // 5.2.0.1034. The two controllers are also written differently, one as a bare address and one
    // as a sysfs path.
    events.shell.on(kMdadm, {0,
                             "          Version : 5.2.0.1034\n"
                             "       Controller : 0000:00:11.5 (SATA)\n"
                             "          Version : 6.3.0.1005\n"
                             "       Controller : /sys/devices/pci0000:00/0000:00:17.0 (SATA)\n",
                             nullptr});
    tree.pciFunction(kChipset, "0x8086", "0x2826", "0x1d49", "0x0100");
    // The ports are added out of order, as host2, host3 and host0, so an ordered port list can
    // only come from the controller's own sorting.
    for (int ata : {3, 4, 1}) addPort(ata);
  }
  // The factory is shut down while the manager is still bound, and only then let go of it. The
  // mdadm check is set through a free function and would outlast this fixture, so it is taken back
  // too.
  void TearDown() override {
    factory.shutdownFactory();
    factory.bindManager(nullptr);
    qev::testing::setMdadmProgramCheck(nullptr);
  }
  // ATA port n is host n - 1 on the chipset function.
  void addPort(int ata) {
    // For example, addPort(3) creates ata3/host2 below the chipset function.
    tree.host(
        std::string(kChipset) + "/ata" + std::to_string(ata) + "/host" + std::to_string(ata - 1),
        {{"proc_name", "ahci"}, {"state", "running"}});
  }
  // The caller must hand each returned controller back through release(). A failed discovery is
  // reported, but the list is returned all the same.
  std::vector<IqevStorageController*> discover() {
    std::vector<IqevStorageController*> list;
    EXPECT_EQ(factory.discoverControllers(list), 0);
    return list;
  }
  // Clearing the list keeps a test from using a controller after giving it back.
  static void release(std::vector<IqevStorageController*>& list) {
    for (IqevStorageController* c : list) c->release();
    list.clear();
  }

  static HostFacts* facts;
  TestLog log{"qev-lewisburg"};
  EventCapture events;         // the mdadm report through the command seam
  FakeStorageManager manager;  // what the factory and its controllers ask of the manager
  // Declared before the tree that is built from it, since members are constructed in the order of
  // declaration.
  SysfsFixture fx;
  ScsiTree tree{fx};
  DriveTables drives;
  // Declared last and so destroyed first, while the manager and the fake devices still exist.
  qevStorageControllerFactory factory;
};
HostFacts* Lewisburg::facts = nullptr;

TEST_F(Lewisburg, TheClassEntryIsRegisteredAndClaimsOnlyTheChipsetFamily) {
  auto& classes = qevRegistryManager<_QEV_STORAGE_CONTROLLER_CLASS_METADATA>::_registryList();
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes[0].className, "qevLewisburgSATARAIDController");
  std::string pci = "0000:00:17.0";
  qevStorageController* out = nullptr;
  // The first argument packs the device ID in the high half and the vendor ID in the low half.
  // Here the vendor half is 0x1000, so the claim is refused and the output pointer stays null.
  EXPECT_FALSE(qevLewisburgSATARAIDController::claimDevice(0x00971000, 0, pci, false, &out));
  EXPECT_EQ(out, nullptr);
  // 0x28268086 is device 0x2826 of vendor 0x8086, and 0x01001d49 packs the subsystem pair 0x0100
  // and 0x1d49 the same way; these are the IDs the fixture gives its PCI function. ASSERT is used
  // because the pointer is dereferenced below.
  ASSERT_TRUE(
      qevLewisburgSATARAIDController::claimDevice(0x28268086, 0x01001d49, pci, false, &out));
  ASSERT_NE(dynamic_cast<qevLewisburgSATARAIDController*>(out), nullptr);
  EXPECT_EQ(out->getFamilyFlags(), STORAGE_FAMILY_INTEL_SATA_RAID);
  EXPECT_FALSE(out->getFoundOnFirstDiscoveryPass());
  // The claim hands a new controller to the caller, who has to release it.
  out->release();
}

TEST_F(Lewisburg, DiscoveryOrdersPortsReadsFirmwareAndMapsSlots) {
  // The disk sits behind ATA port 4, which is host3; the first number of its SCSI link is that
  // host number.
  tree.disk(std::string(kChipset) + "/ata4/host3", "3:0:0:0", DiskFacts());
  drives.set("sg0", sataDrive("QEVSATA0004", 7200, 0));
  std::vector<IqevStorageController*> list = discover();
  ASSERT_EQ(list.size(), 1u);
  auto* c = dynamic_cast<qevLewisburgSATARAIDController*>(list[0]);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->getFoundOnFirstDiscoveryPass());
  EXPECT_EQ(c->getPciLocation(), "0000:00:17.0");

  qevStorageControllerInfo info;
  ASSERT_EQ(c->discoverInventory(info), 0);
  // The record handed to the caller says "SATA" while the controller's own inventory keeps
  // "SAS/SATA", so the two must not be taken for the same object.
  EXPECT_EQ(info.getProtocol(), "SATA");
  EXPECT_EQ(c->getInventory().getProtocol(), "SAS/SATA");
  EXPECT_EQ(info.getFirmwareVersion(), "6.3.0.1005");
  EXPECT_EQ(info.getModel(), "Intel C600/X79 series chipset SATA RAID Controller");
  // The fixture added the ports as 3, 4, 1, but they come back by host number: host0, host2,
  // host3. Port index 0 is therefore ATA device 1.
  std::vector<std::string> ports = c->getPortVector();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], fx.path("sys/class/scsi_host/host0"));
  EXPECT_EQ(ports[2], fx.path("sys/class/scsi_host/host3"));
  EXPECT_EQ(info.getControllerPort(0).getATADeviceNumber(), 1);
  EXPECT_EQ(info.getEventInfoString(),
            "All ports of the Intel SATA RAID controller are now online.");
  // The 8 comes from the platform family and not from the three hosts in the tree; the threshold
  // in the text is one less, 7.
  EXPECT_EQ(c->formatControllerEventInfoString(STORAGE_EVENT_INFO_PORTS_CRITICAL),
            "At least 7 of 8 ports of the Intel SATA RAID controller have gone offline or will be "
            "removed from the system, or have been in recovery state for >= 60 seconds.");

  std::vector<qevDiskInfo> disks;
  ASSERT_EQ(c->discoverPhysicalDiskInventory(disks), 0);
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].getATADeviceNumber(), 4);
  EXPECT_EQ(disks[0].getSlot(), "4");                 // base 1, offset 3, slot offset + 1
  EXPECT_EQ(disks[0].getState(), QEV_STATE_RUNNING);  // a new drive meets the status rule
  // The report is read once per process.
  c->discoverInventory(info);
  // Counts exact matches of the command after one discovery and two inventory calls; each match
  // adds 1 to the sum.
  int runs = 0;
  for (const std::string& cmd : events.shell.commands()) runs += cmd == kMdadm;
  EXPECT_EQ(runs, 1);
  release(list);
}

TEST_F(Lewisburg, ControllerAndDriveRemovedAndAddedBackAcrossDiscoveries) {
  tree.disk(std::string(kChipset) + "/ata3/host2", "2:0:0:0", DiskFacts());
  drives.set("sg0", sataDrive("QEVSATA0003", 7200, 0));
  std::vector<IqevStorageController*> list = discover();
  ASSERT_EQ(list.size(), 1u);
  IqevStorageController* c = list[0];
  std::vector<qevDiskInfo> disks;
  qevStorageControllerInfo info;
  // The first look at the controller and its drive is the baseline against which the removals
  // below are noticed.
  c->discoverInventory(info);
  c->discoverPhysicalDiskInventory(disks);
  ASSERT_EQ(disks.size(), 1u);
  c->enableEvents();  // found on the first pass: announces nothing
  EXPECT_TRUE(manager.ids().empty());

  tree.removeDisk("2:0:0:0", "sg0");
  // Pushes are compared with a count taken just before, because the earlier discovery may already
  // have made some.
  int pushes = manager.pushes();
  // The vector still holds the drive from the first call, so the empty result also shows that the
  // list is replaced and not appended to.
  c->discoverPhysicalDiskInventory(disks);
  EXPECT_TRUE(disks.empty());  // reported once and dropped, no placeholder
  EXPECT_EQ(manager.pushes(), pushes + 1);
  EXPECT_TRUE(manager.ids().empty());  // no bay location on this host: the rule raises nothing
  release(list);

  // Only the hosts go; the PCI function stays in the tree. A controller without any host port is
  // enough to count as removed.
  for (const char* h : {"host0", "host2", "host3"}) tree.removeHost(h);
  pushes = manager.pushes();
  list = discover();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(manager.pushes(), pushes + 1);
  EXPECT_EQ(log.count("removal processing started."), 1);

  // One returning port is enough to bring the controller back. It is now a new device, and no
  // longer one found on the first pass.
  addPort(3);
  list = discover();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0]->getFoundOnFirstDiscoveryPass());
  EXPECT_TRUE(list[0]->getNewDevice());
  release(list);
}

// The first poll only records what it sees, and the second finds it unchanged. Touching the
// directory causes one rebuild, and the fourth poll causes none because the new state has been
// recorded in turn.
TEST_F(Lewisburg, FactoryPollNoticesChangesOnlyAfterTheFirstLook) {
  factory.poll();
  EXPECT_EQ(manager.rebuilds(), 0);
  factory.poll();
  EXPECT_EQ(manager.rebuilds(), 0);
  tree.touch("sys/class/scsi_device");
  factory.poll();
  EXPECT_EQ(manager.rebuilds(), 1);
  factory.poll();
  EXPECT_EQ(manager.rebuilds(), 1);
}

TEST_F(Lewisburg, HostWithoutAPciAddressOrIdsIsSkipped) {
  // This host lies under devices/virtual, so its path holds no PCI address.
  fx.link("sys/class/scsi_host/host9", "../../devices/virtual/host9/scsi_host/host9");
  fx.file("sys/devices/virtual/host9/scsi_host/host9/state", "running\n");
  fx.file("sys/devices/virtual/vendor", "0x8086\n");
  // The link leads back to devices/virtual/host9, whose parent is devices/virtual. Both
  // directories get a vendor file but no device file, so the IDs stay incomplete at either level.
  fx.link("sys/devices/virtual/host9/scsi_host/host9/device", "../../../host9");
  fx.file("sys/devices/virtual/host9/vendor", "0x8086\n");
  std::vector<IqevStorageController*> list = discover();
  // Skipping is per host: the scan goes on and still finds the chipset controller.
  EXPECT_EQ(list.size(), 1u);  // only the chipset controller
  EXPECT_EQ(log.count("Skipping host port [host9"), 1);
  release(list);
}

TEST_F(Lewisburg, NoMdadmMeansNoFirmwareAndNoCommand) {
  // Replaces the check installed by SetUp for this test; TearDown takes it back.
  qev::testing::setMdadmProgramCheck([](const char*) { return false; });
  std::vector<IqevStorageController*> list = discover();
  ASSERT_EQ(list.size(), 1u);
  // With no program there is no version, and the answer is a null pointer and not an empty text,
  // so callers have to test for it.
  EXPECT_EQ(list[0]->discoverFirmwareVersion(), nullptr);
  for (const std::string& cmd : events.shell.commands())
    EXPECT_EQ(cmd.find("mdadm"), std::string::npos);
  release(list);
}

// The controller with its drive lists and event flags in the test's hands.
class LewisburgLists : public qevLewisburgSATARAIDController {
 public:
  // Lets a case run with events on or off without going through enableEvents.
  void setEventFlags(uint32_t f) { eventFlags.store(f); }
  // One synchronisation of fresh against previous, as the discovery runs it.
  void sync(const qevDiskInfo& previous, const qevDiskInfo& fresh) {
    // The lists are filled and synchronised under one hold of the controller lock. The mutex is
    // recursive, so code called from here may lock it again on the same thread.
    std::lock_guard<std::recursive_mutex> g(controllerLock);
    lastDiskInfoList = {previous};
    diskInfoList = {fresh};
    synchronizePhysicalDrivesInventory();
  }
  // Gives a reference into the controller, valid only until the controller is released.
  std::vector<qevDiskInfo>& current() { return diskInfoList; }
};

const char kBay[] = "0000000000000A03";

// A SATA drive at bay kBay, slot 3, behind SCSI link 2:0:0:0 (the fixture's drive sg0).
qevDiskInfo bayDrive(const std::string& serial) {
  // Every attribute that the cases blank out is filled in here, so a restored value can only have
  // come from the previous drive.
  qevDiskInfo d;
  d.setPhysicalLocation(kBay);
  d.setSlot("3");
  d.setOSSCSILink("2:0:0:0");
  d.setSerialNumber(serial);
  d.setModel("QEV SATA DISK 01");
  d.setRevision("FW01");
  d.setProtocol("SATA");
  d.setMediaType("HDD");
  d.setCapacityBytes(1000204886016ull);
  d.setState(QEV_STATE_RUNNING);
  d.setHealth(QEV_HEALTH_OK);
  return d;
}

// A drive is recognised from one discovery to the next by its SCSI link, even when slot and
// location are lost. What the new look failed to read is taken from the previous one, unless the
// serial number shows another drive.
TEST_F(Lewisburg, DriveSynchronisationMatchesByLinkAndCarriesAttributesOver) {
  tree.disk(std::string(kChipset) + "/ata3/host2", "2:0:0:0", DiskFacts());
  drives.set("sg0", sataDrive("S1", 7200, 0));
  // Each row changes a fresh copy of the same drive and lists what must remain. An empty or
  // partial text gives way to the old one: "DISK 01" is contained in "QEV SATA DISK 01", so the
  // longer model stays. "QEV SATA DISK 02" is not contained in it, so it wins and is pushed. In
  // the last row the serial is S2, so the empty model and the protocol 0xf stay as found; the
  // revision FW01 is the fresh drive's own and not carried over.
  const struct {
    const char* what;
    std::function<void(qevDiskInfo&)> fresh;  // what the discovery found, from the previous
    bool events;
    const char *serial, *model, *revision, *protocol;
    int pushes;
    std::vector<int> ids;
  } cases[] = {
      // clang-format off
      {"followed by its SCSI link, slot and location filled in",
       [](qevDiskInfo& d) { d.setSlot("-1"); d.setPhysicalLocation("FFFFFFFFFFFFFFFF"); },
       true,  "S1", "QEV SATA DISK 01", "FW01", "SATA", 0, {}},
      // The copy of the previous drive meets the rule Running -> Offline-marked previous, then
      // the drive itself: two 540 events, and no push for an empty serial.
      {"empty serial taken over, with the serial-change event",
       [](qevDiskInfo& d) { d.setSerialNumber(""); },
       true,  "S1", "QEV SATA DISK 01", "FW01", "SATA", 0, {540, 540}},
      {"model and revision empty",
       [](qevDiskInfo& d) { d.setModel(""); d.setRevision(""); },
       false, "S1", "QEV SATA DISK 01", "FW01", "SATA", 0, {}},
      {"model and revision a part of the previous ones",
       [](qevDiskInfo& d) { d.setModel("DISK 01"); d.setRevision("FW"); },
       false, "S1", "QEV SATA DISK 01", "FW01", "SATA", 0, {}},
      {"model and revision of their own, pushed",
       [](qevDiskInfo& d) { d.setModel("QEV SATA DISK 02"); d.setRevision("FW02"); },
       false, "S1", "QEV SATA DISK 02", "FW02", "SATA", 1, {}},
      {"protocol 0xf",
       [](qevDiskInfo& d) { d.setProtocol("0xf"); },
       false, "S1", "QEV SATA DISK 01", "FW01", "SATA", 0, {}},
      {"protocol ATA",
       [](qevDiskInfo& d) { d.setProtocol("ATA"); },
       false, "S1", "QEV SATA DISK 01", "FW01", "SATA", 0, {}},
      {"protocol empty",
       [](qevDiskInfo& d) { d.setProtocol(""); },
       false, "S1", "QEV SATA DISK 01", "FW01", "SATA", 0, {}},
      {"another drive in the bay: nothing carried, pushed",
       [](qevDiskInfo& d) { d.setSerialNumber("S2"); d.setModel(""); d.setProtocol("0xf"); },
       false, "S2", "",                 "FW01", "0xf",  1, {}},
      // clang-format on
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The manager and the log are shared by all rows, so they are cleared to make the pushes and
    // event IDs below those of one row.
    manager.clear();
    log.clear();
    // A new controller per row starts with empty lists. It is given back with release(), not
    // delete.
    auto* c = new LewisburgLists;
    c->bindManager(&manager);
    c->setEventFlags(k.events ? QEV_EVENTS_ENABLED : 0);
    qevDiskInfo fresh = bayDrive("S1");
    // The row's function alters only the attributes it is about; the rest equal the previous
    // drive's.
    k.fresh(fresh);
    c->sync(bayDrive("S1"), fresh);
    // Synchronising must neither drop the drive nor add a second entry for it.
    ASSERT_EQ(c->current().size(), 1u);
    qevDiskInfo& d = c->current()[0];
    EXPECT_EQ(d.getSerialNumber(), k.serial);
    EXPECT_EQ(d.getModel(), k.model);
    EXPECT_EQ(d.getRevision(), k.revision);
    EXPECT_EQ(d.getProtocol(), k.protocol);
    // Slot and location must be the same in every row, including the first, where the fresh drive
    // came with "-1" and a location of all F.
    EXPECT_EQ(d.getSlot(), "3");
    EXPECT_EQ(d.getPhysicalLocation(), kBay);
    EXPECT_EQ(manager.pushes(), k.pushes);
    // The IDs are compared as a list, so their number and order count, and an empty list means
    // that no event was raised.
    EXPECT_EQ(manager.ids(), k.ids);
    c->release();
  }
}

// With offset 2 the 8-port platform gives slot 3 and the 4-port ones give slot 2, so the mapping
// differs by platform. An unknown family gives 0 ports and slot -1 and no guess.
TEST(LewisburgTables, PortsPerPlatformSlotsAndPortOrder) {
  const struct {
    const char* family;
    uint64_t ports;
    int slotOfOffset2;
  } rows[] = {{"7305PID94617702", 8, 3},
              {"7305PID94718824", 4, 2},
              {"7305PID94718813", 4, 2},
              {"other", 0, -1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.family);
    EXPECT_EQ(lewisburgMaxPorts(r.family), r.ports);
    EXPECT_EQ(lewisburgSlotFromOffset(r.family, 2), r.slotOfOffset2);
  }
  // host12 is in the list to tell numeric order from text order: sorted as text it would come
  // before host2.
  std::vector<std::string> names = {"/sys/class/scsi_host/host3",  "/x/none",
                                    "/sys/class/scsi_host/host1",  "/y/none",
                                    "/sys/class/scsi_host/host12", "/sys/class/scsi_host/host2"};
  // std::sort needs a strict weak ordering. Names without a host number rank as equal to each
  // other and after all numbered ones. Only the first four places are checked, since std::sort
  // does not fix the order of equal names.
  std::sort(names.begin(), names.end(), lewisburgPortBefore);
  EXPECT_EQ(names[0], "/sys/class/scsi_host/host1");
  EXPECT_EQ(names[1], "/sys/class/scsi_host/host2");
  EXPECT_EQ(names[2], "/sys/class/scsi_host/host3");
  EXPECT_EQ(names[3], "/sys/class/scsi_host/host12");
  // Neither of two unnumbered names may come before the other; answering true in both directions
  // would break the sort.
  EXPECT_FALSE(lewisburgPortBefore("/x/none", "/y/none"));
  EXPECT_FALSE(lewisburgPortBefore("/x/none", "/a/host1"));
  EXPECT_TRUE(lewisburgPortBefore("/a/host1", "/x/none"));
}

}  // namespace
