// The MegaRAID drive and volume inventories: records from the storelib cache, drive bays and
// their locations, the 9560 gate, what carries over from one inventory to the next.
#include <gtest/gtest.h>

#include <cstdlib>

#include "raid_fixture.h"
#include "support/built_tables.h"

namespace {

using qevtest::controller;
using qevtest::drive;
using qevtest::volume;

const uint32_t k3108 = 0x005D1000, k9361 = 0x93631000, k9560 = 0x10E21000, k8i = 0x40101000,
               k16i = 0x40001000;
const char kFF[] = "FFFFFFFFFFFFFFFF";

// The drive bay a location of the stand-in location library encodes (byte 11 of its record).
int bayOf(const std::string& location) {
  return static_cast<int>(strtoull(location.c_str(), nullptr, 16) >> 24 & 0xFF);
}

// One discovery of every controller the factory finds, as the storage manager makes it.
struct Discovery {
  std::vector<IqevStorageController*> controllers;
  std::vector<std::vector<qevDiskInfo>> drives;
  std::vector<std::vector<qevLogicalDiskInfo>> volumes;
  Discovery() {
    qevMegaRAIDControllerFactory::getInstance()->discoverControllers(controllers);
    for (IqevStorageController* c : controllers) {
      qevStorageControllerInfo info;
      drives.emplace_back();
      volumes.emplace_back();
      if (c->discoverInventory(info) < 0) continue;
      c->discoverPhysicalDiskInventory(drives.back());
      c->discoverLogicalDiskInventory(volumes.back());
    }
  }
  ~Discovery() {
    for (IqevStorageController* c : controllers) c->release();
  }
  qevMegaRAIDController* mr(size_t i) {
    return static_cast<qevMegaRAIDController*>(controllers.at(i));
  }
};

// On the first family the bays of every chassis-bay model come from the I/O loading rules, which
// place only 9560 cards: a 9361 card's drives get no location there (and one warning).
TEST(MegaRAIDDrives, RecordsFromTheCache) {
  qevtest::RaidHost host("7305PID94617702", "YOX", {{"0000:af:00.0", "r001u05p1i08"}});
  qevtest::StoreLibCache cache;
  PD_INFO first = drive(8, "WBN0A1B2", 252, 1);
  PD_INFO last = drive(9, "ZFL1E5F6", 252, 10, "UNCONFIGURED BAD", 4);
  last.interfaceType = "SATA";
  last.mediaType = "SSD";
  last.model = "SAMPLESSD480G-ALT";
  last.capacityBytes = 480103981056ull;
  PD_INFO outside = drive(10, "X11", 252, 11, "Bogus", 9);
  outside.model = "UNLISTED";
  PD_INFO warn = drive(11, "W12", 252, 2, "rebuild", 2);
  PD_INFO unknown = drive(12, "U13", 252, 3, "Online", 3);
  cache.set({controller(0, "SV-1", k3108, k9361, "0000:af:00.0")},
            {{0, {first, last, outside, warn, unknown}}});
  Discovery d;
  ASSERT_EQ(d.drives.size(), 1u);
  std::vector<qevDiskInfo> drives = d.drives[0];
  ASSERT_EQ(drives.size(), 5u);

  qevDiskInfo a = drives[0];
  EXPECT_EQ(a.getSlot(), "252:1");
  EXPECT_EQ(a.getSerialNumber(), "WBN0A1B2");
  EXPECT_EQ(a.getModel(), "SAMPLEDRV1TB");
  EXPECT_EQ(a.getPartNumber(), qevtest::built::drivePartNumber("SAMPLEDRV1TB", "7305PID94617702"));
  EXPECT_EQ(a.getProtocol(), "SAS");
  EXPECT_EQ(a.getMediaType(), "HDD");
  EXPECT_EQ(a.getCapacityBytes(), 1000204886016ull);
  EXPECT_EQ(a.getRevision(), "A001");
  EXPECT_EQ(a.getManufacturer(), "SEAGATE");
  EXPECT_EQ(a.getState(), QEV_STATE_ONLINE);
  EXPECT_EQ(a.getHealth(), QEV_HEALTH_OK);
  EXPECT_EQ(a.getEventState(), QEV_STATE_ONLINE);
  EXPECT_EQ(a.getEventHealth(), QEV_HEALTH_OK);
  EXPECT_EQ(a.getPhysicalLocation(), kFF);

  qevDiskInfo b = drives[1];
  EXPECT_EQ(b.getSlot(), "252:10");
  EXPECT_EQ(b.getState(), QEV_STATE_UNCONFIGURED_BAD);  // the state text in another case
  EXPECT_EQ(b.getHealth(), QEV_HEALTH_CRITICAL);
  // The table's answer for the model (the sample rows list it as an alternative model).
  EXPECT_EQ(b.getPartNumber(),
            qevtest::built::drivePartNumber("SAMPLESSD480G-ALT", "7305PID94617702"));
  EXPECT_EQ(b.getCapacityBytes(), 480103981056ull);

  // An unknown state text and health code read Unknown.
  EXPECT_EQ(drives[2].getState(), QEV_STATE_UNKNOWN);
  EXPECT_EQ(drives[2].getHealth(), QEV_HEALTH_UNKNOWN);
  EXPECT_EQ(drives[2].getPartNumber(), "");
  EXPECT_EQ(drives[3].getState(), QEV_STATE_REBUILD);
  EXPECT_EQ(drives[3].getHealth(), QEV_HEALTH_WARNING);
  EXPECT_EQ(drives[4].getHealth(), QEV_HEALTH_UNKNOWN);
  EXPECT_EQ(
      host.log().count(
          "Unable to determine enclosure box # [-1] and/or drive bay offset [0] for MegaRAID 9560"),
      1);
}

TEST(MegaRAIDDrives, BaysOfA9560CardFollowItsBoxFromTheFirstToTheLastBay) {
  {
    // Rule 4: the 16i card in 03 serves box 1, the 8i card in 08 box 2 (its bays from 9 on).
    qevtest::RaidHost host("7305PID94617702", "YOX",
                           {{"0000:3b:00.0", "r001u05p1i03"}, {"0000:af:00.0", "r001u05p1i08"}});
    qevtest::StoreLibCache cache;
    cache.set({controller(0, "A", k9560, k16i, "0000:3b:00.0"),
               controller(1, "B", k9560, k8i, "0000:af:00.0")},
              {{0, {drive(8, "A1", 64, 1), drive(11, "A8", 64, 8)}},
               {1, {drive(9, "B1", 65, 1), drive(10, "B2", 65, 2), drive(12, "B3", 65, 3)}}});
    Discovery d;
    ASSERT_EQ(d.drives.size(), 2u);
    ASSERT_EQ(d.drives[0].size(), 2u);
    ASSERT_EQ(d.drives[1].size(), 3u);
    EXPECT_EQ(bayOf(d.drives[0][0].getPhysicalLocation()), 1);  // the first bay
    EXPECT_EQ(bayOf(d.drives[0][1].getPhysicalLocation()), 8);
    EXPECT_EQ(bayOf(d.drives[1][0].getPhysicalLocation()), 9);
    EXPECT_EQ(bayOf(d.drives[1][1].getPhysicalLocation()), 10);  // the last bay
    EXPECT_EQ(d.drives[1][2].getPhysicalLocation(), kFF);        // beyond it
    EXPECT_TRUE(host.log().logged("ZV enclosure box # [2] and Drive bay offset [0]."));
  }
}

TEST(MegaRAIDDrives, SecondFamilyBaysAreTheSlotNumbers) {
  qevtest::RaidHost host("7305PID94718824", "YOX", {{"0000:af:00.0", "r001i01s02"}});
  qevtest::StoreLibCache cache;
  cache.set({controller(0, "A", k9560, k16i, "0000:af:00.0")},
            {{0, {drive(8, "A0", 64, 0), drive(9, "A3", 64, 3)}}});
  Discovery d;
  ASSERT_EQ(d.drives[0].size(), 2u);  // no gate on this family
  EXPECT_EQ(bayOf(d.drives[0][0].getPhysicalLocation()), 0);
  EXPECT_EQ(bayOf(d.drives[0][1].getPhysicalLocation()), 3);
}

TEST(MegaRAIDDrives, ExternalAndUnknownModels) {
  qevtest::RaidHost host("7305PID94617702", "YOX",
                         {{"0000:3b:00.0", "r001u05p1i03"}, {"0000:af:00.0", "r001u05p1i08"}});
  qevtest::StoreLibCache cache;
  cache.set({controller(0, "E", 0x00971000, 0x30A01000, "0000:3b:00.0"),
             controller(1, "U", k3108, 0x12345678, "0000:af:00.0")},
            {{0, {drive(8, "E1", 64, 1)}}, {1, {drive(9, "U1", 64, 1)}}});
  Discovery d;
  ASSERT_EQ(d.drives[0].size(), 1u);
  EXPECT_NE(d.drives[0][0].getPhysicalLocation(), kFF);
  EXPECT_EQ(d.drives[1][0].getPhysicalLocation(), kFF);
  EXPECT_TRUE(
      host.log().logged("Unrecognized or unsupported MegaRAID controller model [005D1000, "
                        "12345678] @ [0000:af:00.0]."));
}

TEST(MegaRAIDDrives, The9560GateHidesDrivesAndVolumesElsewhere) {
  struct Host {
    const char* maker;
    const char* config;
    const char* line;  // expected debug line, or null for none
    int warnings;
  };
  const std::vector<Host> hosts = {
      {"YOX", "{}",
       "Either MegaRAID 9560 [0x10E21000, 0x40001000] @ [0000:5e:00.0] or its hosting chassis not "
       "compliant",
       1},
      {"Yox", "{}",
       "No PD inventory will be reported for MegaRAID 9560 [0000:5e:00.0] on non-YOX system.", 0},
      {"YOX", R"({"DisableMegaRAID9560LoadingInspection": "true"})", nullptr, 0},
  };
  for (const Host& h : hosts) {
    qevtest::RaidHost host("7305PID94617702", h.maker, {{"0000:5e:00.0", "r001u05p1i05"}},
                           h.config);
    qevtest::StoreLibCache cache;
    cache.set({controller(0, "G", k9560, k16i, "0000:5e:00.0")}, {{0, {drive(8, "G1", 64, 1)}}},
              {{0, {volume(0, "600062b2064a1d802c3e54f81a2b3c4d", {"G1"})}}});
    {
      Discovery d;
      EXPECT_TRUE(d.drives[0].empty()) << h.maker << h.config;
      EXPECT_TRUE(d.volumes[0].empty()) << h.maker << h.config;
      // Nothing held back as a placeholder either.
      EXPECT_TRUE(d.mr(0)->getPhysicalDrivesInventory().empty());
    }
    { Discovery again; }
    if (h.line) {
      EXPECT_TRUE(host.log().logged(h.line)) << h.maker;
    } else {
      EXPECT_FALSE(host.log().logged("inventory will be reported")) << h.config;
    }
    EXPECT_EQ(
        host.log().count(
            "or its server chassis not compliant with I/O loading rules. Physical drives and RAID"),
        h.warnings)
        << h.maker << h.config;
  }
}

TEST(MegaRAIDDrives, EventStateCarriesOverBySerialAndSlotAndAVanishedDriveIsHeldBack) {
  qevtest::RaidHost host("7305PID94718824");
  qevtest::StoreLibCache cache;
  const CTRL_INFO ctrl = controller(0, "SV-1", k3108, k9361, "0000:af:00.0");
  cache.set({ctrl},
            {{0, {drive(8, "D1", 252, 1), drive(9, "D2", 252, 2), drive(10, "D3", 252, 3)}}});
  Discovery first;
  // An event has marked D1 and D2.
  {
    std::vector<IqevStorageController*> list;
    qevMegaRAIDControllerFactory::getInstance()->getControllers(list);
    QEV_SAS_EVENT_DETAIL e;
    e.eventLocale = "PD_EVENT";
    e.eventClass = 3;
    e.code = 96;
    e.controllerSerial = "SV-1";
    e.enclosure = 252;
    for (const char* serial : {"D1", "D2"}) {
      e.driveSerial = serial;
      e.slot = serial[1] - '0';
      static_cast<qevMegaRAIDController*>(list[0])->analyzeAndGenerateEvent(&e);
    }
    for (IqevStorageController* c : list) c->release();
  }
  // D2 moved to slot 5, D3 is gone.
  cache.set({ctrl}, {{0, {drive(8, "D1", 252, 1), drive(9, "D2", 252, 5)}}});
  host.log().clear();
  cache.manager().clearRequests();
  Discovery second;
  ASSERT_EQ(second.drives[0].size(), 2u);
  EXPECT_EQ(second.drives[0][0].getEventState(), QEV_STATE_PREDICTIVE_FAILURE);
  EXPECT_EQ(second.drives[0][0].getEventHealth(), QEV_HEALTH_WARNING);
  EXPECT_EQ(second.drives[0][0].getState(),
            QEV_STATE_ONLINE);  // the library's state stays the state
  EXPECT_EQ(second.drives[0][1].getEventState(),
            QEV_STATE_ONLINE);  // a new drive for the event state
  EXPECT_EQ(second.drives[0][1].getEventHealth(), QEV_HEALTH_OK);
  // D2's old slot and D3 are held back as placeholders, out of the list handed on.
  std::vector<qevDiskInfo> held = second.mr(0)->getPhysicalDrivesInventory();
  ASSERT_EQ(held.size(), 4u);
  int missing = 0;
  for (qevDiskInfo& d : held) missing += d.getDeviceMissing();
  EXPECT_EQ(missing, 2);
  EXPECT_GT(cache.manager().pushes(), 0);
}

TEST(MegaRAIDVolumes, RecordsMembersAndWhatCarriesOverByDurableName) {
  qevtest::RaidHost host("7305PID94718824");
  qevtest::StoreLibCache cache;
  const CTRL_INFO ctrl = controller(0, "SV-1", k3108, k9361, "0000:af:00.0");
  LD_INFO big =
      volume(0, "600605b00d9ac6a02c3e54f8061f2a10", {"K1", "K2", "K3"}, "RAID5", "OPTIMAL", 1);
  big.capacityBytes = 7999425282048ull;
  LD_INFO degraded =
      volume(1, "600605b00d9ac6a02c3e54f8061f2a11", {"K4", "K5"}, "RAID10", "Degraded", 2);
  LD_INFO odd = volume(2, "600605b00d9ac6a02c3e54f8061f2a12", {}, "", "Undefined", 3);
  cache.set({ctrl},
            {{0,
              {drive(20, "K1", 252, 1), drive(21, "K2", 252, 2), drive(22, "K3", 252, 3),
               drive(23, "K1", 252, 4)}}},
            {{0, {big, degraded, odd}}});
  Discovery first;
  ASSERT_EQ(first.volumes[0].size(), 3u);
  qevLogicalDiskInfo v = first.volumes[0][0];
  EXPECT_EQ(v.getLogicalDiskID(), "0");
  EXPECT_EQ(v.getDurableName(), "600605b00d9ac6a02c3e54f8061f2a10");
  EXPECT_EQ(v.getRAIDLevel(), "RAID5");
  EXPECT_EQ(v.getCapacityBytes(), 7999425282048ull);
  EXPECT_EQ(v.getState(), QEV_STATE_OPTIMAL);
  EXPECT_EQ(v.getHealth(), QEV_HEALTH_OK);
  EXPECT_EQ(v.getEventHealth(), QEV_HEALTH_OK);
  EXPECT_EQ(v.getPhysicalDiskVector(), std::vector<std::string>({"K1", "K2", "K3"}));
  EXPECT_EQ(v.getDeviceName(), "");
  EXPECT_EQ(first.volumes[0][1].getLogicalDiskID(), "1");
  EXPECT_EQ(first.volumes[0][1].getState(), QEV_STATE_DEGRADED);
  EXPECT_EQ(first.volumes[0][1].getHealth(), QEV_HEALTH_WARNING);
  EXPECT_EQ(first.volumes[0][2].getState(), QEV_STATE_UNKNOWN);
  EXPECT_EQ(first.volumes[0][2].getHealth(), QEV_HEALTH_UNKNOWN);
  EXPECT_EQ(first.volumes[0][2].getPhysicalDiskListSize(), 0u);

  // Member drives: in member order, the first record of a serial number only, appended each call.
  std::vector<qevDiskInfo> members;
  first.mr(0)->getPhyDiskListForLD(v, members);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].getSlot(), "252:1");
  EXPECT_EQ(members[2].getSerialNumber(), "K3");
  first.mr(0)->getPhyDiskListForLD(v, members);
  EXPECT_EQ(members.size(), 6u);

  // A consistency-check result and an event health carry over to the next inventory.
  {
    std::vector<IqevStorageController*> list;
    qevMegaRAIDControllerFactory::getInstance()->getControllers(list);
    QEV_SAS_EVENT_DETAIL e;
    e.eventLocale = "LD_EVENT";
    e.eventClass = 2;
    e.controllerSerial = "SV-1";
    e.volumeTarget = 1;
    e.code = 60;
    e.description = "CC found an error";
    static_cast<qevMegaRAIDController*>(list[0])->analyzeAndGenerateEvent(&e);
    e.code = 249;
    static_cast<qevMegaRAIDController*>(list[0])->analyzeAndGenerateEvent(&e);
    for (IqevStorageController* c : list) c->release();
  }
  Discovery second;
  qevLogicalDiskInfo w = second.volumes[0][1];
  EXPECT_TRUE(w.getErrorInCurrentPass());
  EXPECT_EQ(w.getCCEventMessage(), "CC found an error");
  EXPECT_EQ(w.getEventHealth(), QEV_HEALTH_OK);
  EXPECT_EQ(w.getHealth(), QEV_HEALTH_WARNING);

  // A vanished volume is held back, out of the list handed on.
  cache.set({ctrl}, {{0, {}}}, {{0, {big}}});
  Discovery third;
  EXPECT_EQ(third.volumes[0].size(), 1u);
  EXPECT_EQ(third.mr(0)->getLogicalDiskInventory().size(), 3u);
}

}  // namespace
