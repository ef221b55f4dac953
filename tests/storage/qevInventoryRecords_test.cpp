// Storage records: defaults, list operations and member-wise copies.
#include "storage/qevInventoryRecords.h"

#include <gtest/gtest.h>

namespace {

// Sets only the name and the state; the other port fields keep their defaults.
qevStorageControllerPortInfo port(const std::string& name, QEV_RESOURCE_STATE state) {
  qevStorageControllerPortInfo p;
  p.setOSInstanceName(name);
  p.setState(state);
  return p;
}

// The defaults matter to callers because several of them mean "not known" and not a real value:
// the slot is the text "-1", while the ATA device number and the SG handle are the integer -1.
TEST(StorageRecords, Defaults) {
  qevDiskInfo d;
  EXPECT_EQ(d.getSlot(), "-1");
  EXPECT_EQ(d.getATADeviceNumber(), -1);
  EXPECT_EQ(d.getOSSGHandle(), -1);
  EXPECT_EQ(d.getCapacityBytes(), 0u);
  EXPECT_EQ(d.getATAMajorRevision(), 0);
  // Both page flags start as true, so a drive counts as supporting the pages until something
  // clears them.
  EXPECT_TRUE(d.getIfTempPageSupported());
  EXPECT_TRUE(d.getIfSSDWearPageSupported());
  EXPECT_FALSE(d.getDeviceMissing());
  // The third value keeps "not decided" apart from false. Its number, -1, and the four-byte size
  // are checked as well, so a change of the underlying type shows up here.
  EXPECT_EQ(d.getPreferSCModelNumber(), TRISTATE_UNSET);
  EXPECT_EQ(static_cast<int>(d.getPreferSCModelNumber()), -1);
  EXPECT_EQ(sizeof(TRISTATE_BOOL), 4u);
  EXPECT_EQ(d.getState(), QEV_STATE_UNKNOWN);
  EXPECT_EQ(d.getHealth(), QEV_HEALTH_UNKNOWN);
  EXPECT_EQ(d.getEventState(), QEV_STATE_UNKNOWN);
  EXPECT_EQ(d.getEventHealth(), QEV_HEALTH_UNKNOWN);
  for (const std::string& t :
       {d.getSerialNumber(), d.getPartNumber(), d.getModel(), d.getProtocol(), d.getManufacturer(),
        d.getMediaType(), d.getRevision(), d.getOSDeviceName(), d.getOSSCSILink(),
        d.getEventInfoString(), d.getPhysicalLocation()})
    EXPECT_EQ(t, "");

  qevStorageControllerPortInfo p;
  EXPECT_EQ(p.getATADeviceNumber(), -1);
  EXPECT_EQ(p.getLastRecoveryTimestamp(), 0);
  EXPECT_EQ(p.getState(), QEV_STATE_UNKNOWN);
  EXPECT_EQ(p.getOSInstanceName(), "");
  EXPECT_EQ(p.getDriverName(), "");

  qevStorageControllerInfo c;
  EXPECT_EQ(c.getChipsetID(), 0u);
  EXPECT_EQ(c.getBoardID(), 0u);
  EXPECT_EQ(c.getControllerPortListSize(), 0u);
  EXPECT_EQ(c.getHealth(), QEV_HEALTH_UNKNOWN);
  // The joined text is empty only if all nine parts are, so one check covers them; a failure shows
  // the stray text but not which getter gave it.
  EXPECT_EQ(c.getModel() + c.getSerialNumber() + c.getPartNumber() + c.getFirmwareVersion() +
                c.getManufacturer() + c.getProtocol() + c.getEventInfoString() +
                c.getPhysicalLocation() + c.getDescription(),
            "");

  qevLogicalDiskInfo v;
  EXPECT_EQ(v.getPhysicalDiskListSize(), 0u);
  EXPECT_TRUE(v.getPhysicalDiskVector().empty());
  EXPECT_EQ(v.getLastCCResult(), 0);
  EXPECT_FALSE(v.getErrorInCurrentPass());
  EXPECT_FALSE(v.getDeviceMissing());
  EXPECT_FALSE(v.getDeletedEventReceived());
  EXPECT_EQ(v.getCapacityBytes(), 0u);
  EXPECT_EQ(v.getState(), QEV_STATE_UNKNOWN);

  qevStorageEnclosureInfo e;
  // The box starts at -1 while the two counts start at 0.
  EXPECT_EQ(e.getBox(), -1);
  EXPECT_EQ(e.getBayCount(), 0);
  EXPECT_EQ(e.getSegmentCount(), 0);
  EXPECT_EQ(e.getEnclosureType(), QEV_STORAGE_ENCLOSURE_TYPE_UNKNOWN);
  EXPECT_EQ(
      e.getModel() + e.getSerialNumber() + e.getPhysicalLocation() + e.getControllerPCILocation(),
      "");
}

// Indexes shift down after a deletion. From host0, host1, host2, deleting index 0 leaves host1 at
// 0 and host2 at 1, so deleting index 1 next removes host2.
TEST(StorageRecords, PortListKeepsOrderOnDeleteAndSetReplacesEverything) {
  qevStorageControllerInfo c;
  for (const char* n : {"host0", "host1", "host2"}) {
    qevStorageControllerPortInfo p = port(n, QEV_STATE_RUNNING);
    c.addControllerPort(p);
  }
  c.deleteControllerPort(0);
  // ASSERT stops the test before the lines below index into a list that is too short.
  ASSERT_EQ(c.getControllerPortListSize(), 2u);
  EXPECT_EQ(c.getControllerPort(0).getOSInstanceName(), "host1");
  EXPECT_EQ(c.getControllerPort(1).getOSInstanceName(), "host2");
  c.deleteControllerPort(1);
  ASSERT_EQ(c.getControllerPortListSize(), 1u);
  EXPECT_EQ(c.getControllerPort(0).getOSInstanceName(), "host1");

  // Each field set here differs from its default and from the port being replaced, so a
  // replacement that copied only some of them would show.
  qevStorageControllerPortInfo replacement = port("host9", QEV_STATE_OFFLINE);
  replacement.setHealth(QEV_HEALTH_CRITICAL);
  replacement.setDriverName("drv");
  replacement.setLastRecoveryTimestamp(77);
  replacement.setATADeviceNumber(3);
  // The index must already exist. The size stays 1 because the element is overwritten in place,
  // not inserted.
  c.setControllerPort(0, replacement);
  ASSERT_EQ(c.getControllerPortListSize(), 1u);
  qevStorageControllerPortInfo got = c.getControllerPort(0);
  EXPECT_EQ(got.getOSInstanceName(), "host9");
  EXPECT_EQ(got.getState(), QEV_STATE_OFFLINE);
  EXPECT_EQ(got.getHealth(), QEV_HEALTH_CRITICAL);
  EXPECT_EQ(got.getDriverName(), "drv");
  EXPECT_EQ(got.getLastRecoveryTimestamp(), 77);
  EXPECT_EQ(got.getATADeviceNumber(), 3);
  c.clearControllerPortList();
  EXPECT_EQ(c.getControllerPortListSize(), 0u);

  qevLogicalDiskInfo v;
  for (std::string id : {"3", "4", "5"}) v.addPhysicalDisk(id);
  // Index 1 of 3, 4, 5 is "4"; the argument is a position in the list and not a disk ID.
  v.deletePhysicalDisk(1);
  EXPECT_EQ(v.getPhysicalDiskVector(), (std::vector<std::string>{"3", "5"}));
  std::string nine = "9";
  v.setPhysicalDisk(0, nine);
  EXPECT_EQ(v.getPhysicalDisk(0), "9");
  v.clearPhysicalDiskList();
  EXPECT_EQ(v.getPhysicalDiskListSize(), 0u);
}

// The values come from different base parts of the record (status, event status, location, event
// text), so a copy that skipped one base would be caught.
TEST(StorageRecords, CopiesOwnTheirListsAndCarryEveryPart) {
  qevStorageControllerInfo c;
  c.setModel("M");
  c.setChipsetID(0x10E21000);
  c.setState(QEV_STATE_RUNNING);
  c.setEventHealth(QEV_HEALTH_WARNING);
  c.setPhysicalLocation("0000000000000001");
  c.setEventInfoString("info");
  qevStorageControllerPortInfo p = port("host0", QEV_STATE_RUNNING);
  c.addControllerPort(p);

  qevStorageControllerInfo copy = c;
  EXPECT_EQ(copy.getModel(), "M");
  EXPECT_EQ(copy.getChipsetID(), 0x10E21000u);
  EXPECT_EQ(copy.getState(), QEV_STATE_RUNNING);
  EXPECT_EQ(copy.getEventHealth(), QEV_HEALTH_WARNING);
  EXPECT_EQ(copy.getPhysicalLocation(), "0000000000000001");
  EXPECT_EQ(copy.getEventInfoString(), "info");
  // The copy is changed and the original checked, which would fail if the two shared one port
  // list.
  qevStorageControllerPortInfo changed = port("hostX", QEV_STATE_FAILED);
  copy.setControllerPort(0, changed);
  EXPECT_EQ(c.getControllerPort(0).getOSInstanceName(), "host0");

  qevStorageControllerInfo assigned;
  // Assigning in a statement of its own runs the assignment operator; an initialiser, as for copy
  // above, would run the copy constructor.
  assigned = c;
  EXPECT_EQ(assigned.getControllerPortListSize(), 1u);
  EXPECT_EQ(assigned.getModel(), "M");

  qevDiskInfo d;
  d.setSlot("3");
  d.setPhysicalLocation("00000000000000AA");
  d.setSerialNumber("S");
  // This flag and the next are set to the opposite of their defaults, so a copy that lost them
  // would fall back and fail.
  d.setDeviceMissing(true);
  d.setIfTempPageSupported(false);
  d.setPreferSCModelNumber(TRISTATE_TRUE);
  d.setState(QEV_STATE_PREDICTIVE_FAILURE);
  // The drive is copied into the vector and out again, so the values must survive more than one
  // copy.
  std::vector<qevDiskInfo> list{d};
  qevDiskInfo back = list[0];
  EXPECT_EQ(back.getSlot(), "3");
  EXPECT_EQ(back.getPhysicalLocation(), "00000000000000AA");
  EXPECT_TRUE(back.getDeviceMissing());
  EXPECT_FALSE(back.getIfTempPageSupported());
  EXPECT_EQ(back.getPreferSCModelNumber(), TRISTATE_TRUE);
  EXPECT_EQ(back.getState(), QEV_STATE_PREDICTIVE_FAILURE);

  qevLogicalDiskInfo v;
  v.setDurableName("D");
  v.setDeviceName("/dev/sda");
  v.setLastCCResult(5);
  v.setCCEventMessage("cc");
  std::string id = "7";
  v.addPhysicalDisk(id);
  qevLogicalDiskInfo vc = v;
  // Here the original is cleared and the copy must keep its disk, the reverse of the controller
  // check above.
  v.clearPhysicalDiskList();
  EXPECT_EQ(vc.getPhysicalDiskListSize(), 1u);
  EXPECT_EQ(vc.getDeviceName(), "/dev/sda");
  EXPECT_EQ(vc.getLastCCResult(), 5);
  EXPECT_EQ(vc.getCCEventMessage(), "cc");

  // Destroyed through any of its bases.
  qevInventoryBase* base = new qevStorageEnclosureInfo();
  // Deleting through a base pointer is defined only if that base has a virtual destructor. Both
  // bases are tried, since a record has several and each needs its own.
  delete base;
  qevStatusInfo* status = new qevDiskInfo(d);
  delete status;
}

}  // namespace
