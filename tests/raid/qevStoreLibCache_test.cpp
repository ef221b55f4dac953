// The RAID library cache against the library stand-in: the controller, drive and volume builders
// with their retry counters, RAID level texts, sizes and member lists; full and partial rebuilds;
// and readers falling back to the previous copy while a rebuild holds the cache lock.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "raid/qevStoreLibInterface.h"
#include "raid_fixture.h"
#include "support/storage_fakes.h"
#include "support/storelib_fixture.h"

namespace {

using L = qevStoreLibInterface;
using Peer = qevStoreLibTestPeer;

// An empty indentation makes the writer put the whole value on one line. The tests edit fixtures
// as Json::Value trees and use this to turn them back into the text that fixture() takes.
std::string json(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

using qevtest::parse;

class StoreLibCache : public qevtest::StoreLibTest {
 protected:
  // Loads the library on the given fixture and builds everything once.
  void start(const Json::Value& f, const char* type = "All") {
    // The fixture has to be in place before initialisation, so that the library answers from this
    // host from its first command on. The ASSERT below leaves only start() when it fails: the
    // build is skipped, but the calling test goes on with an empty cache.
    fixture(json(f));
    ASSERT_NE(lib().qevStoreInit(), 0);
    lib().cacheBuild(type);
  }
  // Changes only what the library will answer from now on. The cached records stay as they are
  // until the next cacheBuild(), which lets a test choose the part to rebuild and check that the
  // rest is still old.
  void update(const Json::Value& f) { fixture(json(f)); }
};

// ---- Controllers ------------------------------------------------------------------------------

TEST_F(StoreLibCache, ControllerRecordsByChipset) {
  // Controllers 0 to 3 are complete apart from some optional fields, 4 has a chipset the cache
  // does not recognise, and 5 fails its information query. Five records are expected, and since 4
  // is the one dropped, index 4 of the result is controller 5.
  Json::Value f = parse(R"({"controllers": [
    {"id": 0, "deviceId": "0x005d", "subDeviceId": "0x1234", "pci": "0000:3b:00.0",
     "serialNumber": "S0", "firmwareVersion": "24.1"},
    {"id": 1, "deviceId": "0x10e2", "subDeviceId": "0x4000", "pci": "0000:af:00.0"},
    {"id": 2, "deviceId": "0x10e2", "subDeviceId": "0x4010", "pci": "0000:d8:00.0"},
    {"id": 3, "deviceId": "0x10e2", "subDeviceId": "0x4020"},
    {"id": 4, "deviceId": "0x0014", "serialNumber": "S4"},
    {"id": 5, "deviceId": "0x005d", "serialNumber": "S5"}],
    "failures": [{"command": "1/0", "controller": 5, "status": 1}]})");
  start(f, "CTRL_EVENT");
  std::vector<L::CTRL_INFO> c = lib().getControllerCollection();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].controllerId, 0u);
  // The PCI device id sits in the upper 16 bits and the vendor id 0x1000 in the lower: 0x005d
  // becomes 0x005D1000. The subsystem id is put together the same way, so 0x1234 becomes
  // 0x12341000.
  EXPECT_EQ(c[0].chipsetId, 0x005D1000u);
  EXPECT_EQ(c[0].subsystemId, 0x12341000u);
  EXPECT_EQ(c[0].protocol, "SAS/SATA");
  EXPECT_EQ(c[0].serialNumber, "S0");
  EXPECT_EQ(c[0].firmwareVersion, "24.1");
  EXPECT_EQ(c[0].pciLocation, "0000:3b:00.0");
  // Controllers 1, 2 and 3 share the device id 0x10e2, so the protocol text must come from the
  // sub-device id as well: 0x4000 and 0x4010 add NVMe, 0x4020 does not.
  EXPECT_EQ(c[1].protocol, "SAS/SATA/NVMe");
  EXPECT_EQ(c[2].protocol, "SAS/SATA/NVMe");
  EXPECT_EQ(c[2].pciLocation, "0000:d8:00.0");
  EXPECT_EQ(c[3].protocol, "SAS/SATA");
  // The controller whose information query failed is kept with what is known.
  EXPECT_EQ(c[4].controllerId, 5u);
  // The serial number comes from a query of its own, so it survives the failure of command 1/0.
  // The chipset stays 0, which is treated as not known and not as unrecognised: the record is
  // kept, with the plain SAS/SATA text.
  EXPECT_EQ(c[4].serialNumber, "S5");
  EXPECT_EQ(c[4].chipsetId, 0u);
  EXPECT_EQ(c[4].subsystemId, 0u);
  EXPECT_EQ(c[4].firmwareVersion, "");
  EXPECT_EQ(c[4].pciLocation, "");
  EXPECT_EQ(c[4].protocol, "SAS/SATA");
  EXPECT_EQ(log_.count("Skipping the controller as chipset is not recognized. (vendorID= "
                       "\t\t\t\t   0x1000, chipsetID= 0x00141000"),
            1);
  EXPECT_EQ(Peer::ctrlMap(lib()).count(4), 1u) << "still visited by the drive and volume builds";
  EXPECT_EQ(lib().getControllerID("0000:af:00.0"), 1);
  // The location is compared as a whole string. One more trailing zero is already no match, and -1
  // means that no controller has this location.
  EXPECT_EQ(lib().getControllerID("0000:af:00.00"), -1);
}

TEST_F(StoreLibCache, PreviousControllersSurviveABuildThatFindsNone) {
  Json::Value f = parse(
      R"({"controllers": [{"id": 0, "deviceId": "0x005d"}, {"id": 1, "deviceId": "0x005d"}]})");
  start(f, "CTRL_EVENT");
  f["controllers"].resize(1);
  update(f);
  lib().cacheBuild("CTRL_EVENT");
  // A build first moves the current list to the previous one and then fills the current list
  // afresh. After builds that found two controllers and then one, the previous list holds two and
  // the current list one.
  ASSERT_EQ(Peer::prevCtrl(lib()).size(), 2u) << "the first build's list";
  ASSERT_EQ(lib().getControllerCollection().size(), 1u);

  update(parse(R"({"controllers": []})"));
  log_.clear();
  lib().cacheBuild("CTRL_EVENT");
  EXPECT_EQ(log_.count("Total controllers found: 0"), 1);
  EXPECT_TRUE(lib().getControllerCollection().empty());
  // The build before this one moved the single record to the previous list and left the current
  // list empty. If this build moved the empty list too, readers falling back to the previous copy
  // would find no controller at all.
  lib().cacheBuild("CTRL_EVENT");
  EXPECT_EQ(Peer::prevCtrl(lib()).size(), 1u) << "an empty current list does not replace it";
}

// Two controllers as one generation of the library left them: controller n has serial
// "Sn-<gen>", firmware "F-<gen>", PCI bus n (n + 0x10 in the new generation), drives 1 and 2
// ("Dd-n-<gen>") and one volume of both, whose size also changes; failure is one "failures" entry.
Json::Value generation(const std::string& gen, const std::string& failure) {
  Json::Value f;
  for (int n = 0; n < 2; ++n) {
    const std::string id = std::to_string(n) + "-" + gen;
    char pci[16];
    // The text takes 12 characters and the terminator, so 16 bytes are enough. Controller 1 is at
    // 0000:01:00.0 in the old generation and at 0000:11:00.0 in the new one.
    snprintf(pci, sizeof pci, "0000:%02x:00.0", n + (gen == "new" ? 0x10 : 0));
    Json::Value c = parse(R"({"deviceId": "0x005d", "drives": [{"deviceId": 1}, {"deviceId": 2}],
      "volumes": [{"targetId": 0, "members": [1, 2]}]})");
    c["id"] = n;
    c["serialNumber"] = "S" + id;
    c["firmwareVersion"] = "F-" + gen;
    c["pci"] = pci;
    c["drives"][0]["serialNumber"] = "D1-" + id;
    c["drives"][1]["serialNumber"] = "D2-" + id;
    // In 512-byte blocks these are 4 MiB and 2 MiB. Both are whole MiB, so the cut that volume
    // sizes go through cannot make the two generations look alike.
    c["volumes"][0]["sizeBlocks"] = gen == "new" ? 8192 : 4096;
    f["controllers"].append(c);
  }
  if (!failure.empty()) f["failures"].append(parse(failure));
  return f;
}

// One failing command in a whole rebuild: what it would have rebuilt stays as the last rebuild
// left it (the fields named in kept), and everything else is built afresh.
TEST_F(StoreLibCache, AFailedQueryKeepsWhatItWouldHaveRebuilt) {
  // One row of the table: the failing command as a "failures" entry, and for each of the two
  // controllers the words for the fields expected to stay old. The words are searched for as
  // substrings, so no field word may be contained in another.
  struct Case {
    const char* name;
    const char* failure;
    const char* kept[2];  // per controller: serial, firmware, pci, drive1, drive2, size, members
  };
  // clang-format off
  const Case cases[] = {
      {"nothing fails", "", {"", ""}},
      {"controller list", R"({"command": "0/3"})", {"serial firmware pci", "serial firmware pci"}},
      {"controller information", R"({"command": "1/0", "controller": 1})", {"", "firmware pci"}},
      {"PCI information", R"({"command": "1/11", "controller": 0})", {"pci", ""}},
      {"safe id", R"({"command": "6/3", "controller": 1, "opcode": "0x01160300"})", {"", "serial"}},
      {"manufacturing record", R"({"command": "6/3", "controller": 0, "opcode": "0x010E0301"})", {"serial", ""}},
      {"drive list", R"({"command": "1/4", "controller": 0})", {"drive1 drive2 members", ""}},
      {"drive information", R"({"command": "2/0", "controller": 0, "device": 2})", {"drive2", ""}},
      {"volume member list", R"({"command": "3/11", "controller": 1, "target": 0})", {"", "size members"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a library that has built nothing, so the records a failed query keeps
    // can only be those of the old generation built just below.
    qev::testing::resetStoreLib();
    start(generation("old", ""), "All");
    std::vector<L::CTRL_INFO> before = lib().getControllerCollection();
    const uint64_t oldSize = lib().getLDInventoryForCtrl(0).at(0).capacityBytes;
    // Only the new generation carries the failure. The old one was built without any, so there is
    // a complete record to keep for whatever the failing command would have fetched.
    update(generation("new", c.failure));
    lib().cacheBuild("All");

    std::vector<L::CTRL_INFO> after = lib().getControllerCollection();
    EXPECT_EQ(Peer::ctrlMap(lib()).size(), 2u);
    // A plain check with continue, where an ASSERT would leave the whole test: the remaining cases
    // still run, and the indexing below stays within the two records.
    if (after.size() != 2u) {
      ADD_FAILURE() << after.size() << " controllers";
      continue;
    }
    for (uint32_t n = 0; n < 2; ++n) {
      SCOPED_TRACE(n);
      const std::string kept = c.kept[n];
      // Gives the generation a field should show for this controller: with kept "firmware pci",
      // gen("pci") is "old" and gen("serial") is "new".
      auto gen = [&](const char* field) {
        return kept.find(field) != std::string::npos ? std::string("old") : std::string("new");
      };
      const std::string id = std::to_string(n) + "-";
      EXPECT_EQ(after[n].controllerId, n);
      EXPECT_EQ(after[n].serialNumber, "S" + id + gen("serial"));
      EXPECT_EQ(after[n].firmwareVersion, "F-" + gen("firmware"));
      EXPECT_EQ(after[n].pciLocation == before[n].pciLocation, gen("pci") == "old");
      // Both generations have the same chipset, so this holds in every case. When the information
      // query fails, the last known chipset is kept; it does not fall to 0 as it does on a first
      // build.
      EXPECT_EQ(after[n].chipsetId, 0x005D1000u);
      std::vector<L::PD_INFO> drives = lib().getPDInventoryForCtrl(n);
      std::vector<L::LD_INFO> volumes = lib().getLDInventoryForCtrl(n);
      if (drives.size() != 2u || volumes.size() != 1u) {
        ADD_FAILURE() << drives.size() << " drives, " << volumes.size() << " volumes";
        continue;
      }
      EXPECT_EQ(drives[0].serialNumber, "D1-" + id + gen("drive1"));
      EXPECT_EQ(drives[1].serialNumber, "D2-" + id + gen("drive2"));
      EXPECT_EQ(volumes[0].capacityBytes == oldSize, gen("size") == "old");
      // A volume whose own member query failed is kept whole and names the old serials, although
      // its drives are already new. Otherwise the members follow the drive records just built:
      // when only the information of drive 2 fails, the list is the new D1 and the old D2.
      const std::vector<std::string> members =
          gen("members") == "old"
              ? std::vector<std::string>{"D1-" + id + "old", "D2-" + id + "old"}
              : std::vector<std::string>{drives[0].serialNumber, drives[1].serialNumber};
      EXPECT_EQ(volumes[0].memberDrives, members);
    }
  }
}

// The library's list changes between builds (a controller removed, added, reset): every record
// is still built from its own controller. Controller n has serial "SV-n", location 0000:n:00.0,
// one drive "D-n" and one volume named by n.
TEST_F(StoreLibCache, EveryControllerKeepsItsOwnRecordsWhenTheListChanges) {
  auto controllers = [](std::vector<int> ids) {
    Json::Value f;
    f["controllers"] = Json::Value(Json::arrayValue);
    for (int n : ids) {
      char pci[16], name[33];
      snprintf(pci, sizeof pci, "0000:%02x:00.0", n);
      // Writes the id as 32 hexadecimal digits, zero-padded, which with the terminator fills the
      // 33 bytes. Controller 3 gets a name ending in 03, and the check on the last two characters
      // of durableName tells whose volume it is.
      snprintf(name, sizeof name, "%032x", n);
      f["controllers"].append(
          parse(std::string(R"({"deviceId": "0x005d", "drives": [{"deviceId": 8}],
        "volumes": [{"targetId": 0, "members": [8], "sizeBlocks": 2048}]})")));
      Json::Value& c = f["controllers"][f["controllers"].size() - 1];
      c["id"] = n;
      c["serialNumber"] = "SV-" + std::to_string(n);
      c["pci"] = pci;
      c["drives"][0]["serialNumber"] = "D-" + std::to_string(n);
      c["volumes"][0]["identifier"] = name;
    }
    return f;
  };
  const std::vector<std::vector<std::vector<int>>> sequences = {
      {{0, 1, 3}, {0, 3}, {0, 3, 4}},  // removed, then added
      {{0}, {0, 1}},                   // one more than at initialisation
      {{2, 5}, {5}, {5, 2}},           // reset: listed again at another position
  };
  for (const auto& lists : sequences) {
    qev::testing::resetStoreLib();
    start(controllers(lists[0]));
    // The first list is built twice, by start() and again here, so the cache is already settled on
    // it when the list first changes. Each later round then rebuilds on top of what the former
    // list left behind.
    for (const std::vector<int>& ids : lists) {
      update(controllers(ids));
      lib().cacheBuild("All");
      std::vector<L::CTRL_INFO> got = lib().getControllerCollection();
      ASSERT_EQ(got.size(), ids.size());
      // Records come in the order in which the library lists the controllers, not by id: after {5,
      // 2} the first record is controller 5. Drives and volumes, on the other hand, are looked up
      // by id, so a build that mixed up position and id would show a neighbour's serial here.
      for (size_t i = 0; i < ids.size(); ++i) {
        const std::string n = std::to_string(ids[i]);
        SCOPED_TRACE("list of " + std::to_string(ids.size()) + ", controller " + n);
        EXPECT_EQ(got[i].controllerId, static_cast<uint32_t>(ids[i]));
        EXPECT_EQ(got[i].serialNumber, "SV-" + n);
        char pci[16];
        snprintf(pci, sizeof pci, "0000:%02x:00.0", ids[i]);
        EXPECT_EQ(got[i].pciLocation, pci);
        std::vector<L::PD_INFO> drives = lib().getPDInventoryForCtrl(ids[i]);
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0].serialNumber, "D-" + n);
        std::vector<L::LD_INFO> volumes = lib().getLDInventoryForCtrl(ids[i]);
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_EQ(volumes[0].memberDrives, std::vector<std::string>{"D-" + n});
        // The ids used are below 10, so their decimal text with a leading zero equals the last two
        // hexadecimal digits of the name.
        EXPECT_EQ(volumes[0].durableName.substr(30), n.size() == 1 ? "0" + n : n);
      }
    }
  }
}

// Counts beyond a list's table are cut with a warning, an id a list repeats is one controller,
// drive or volume, and sizes that do not fit 64 bits saturate.
TEST_F(StoreLibCache, OversizedCountsAndSizesAreCutNeverWrapped) {
  // Each list describes one entry but claims 65535. The result must therefore be one record per
  // list, with the claimed count neither read past the table nor turned into extra records.
  start(parse(R"({"controllerCount": 65535, "controllers": [
    {"id": 0, "deviceId": "0x005d", "serialNumber": "SV-0", "driveCount": 65535, "volumeCount": 65535,
     "drives": [{"deviceId": 0, "serialNumber": "D-0", "sizeBlocks": "0xFFFFFFFFFFFFFFFF", "blockSize": 512}],
     "volumes": [{"targetId": 0, "members": [0], "sizeBlocks": "0xFFFFFFFFFFFFFFFF"}]}]})"));
  EXPECT_TRUE(
      log_.logged("Controller list reports 65535 controllers; only the first 64 are read."));
  EXPECT_TRUE(
      log_.logged("CtrlId [0]: Drive list reports 65535 entries; only the first 256 are read."));
  EXPECT_TRUE(
      log_.logged("CtrlId [0]: Volume list reports 65535 entries; only the first 256 are read."));
  std::vector<L::CTRL_INFO> ctrls = lib().getControllerCollection();
  ASSERT_EQ(ctrls.size(), 1u);
  EXPECT_EQ(ctrls[0].serialNumber, "SV-0");
  std::vector<L::PD_INFO> drives = lib().getPDInventoryForCtrl(0);
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].capacityBytes, UINT64_MAX);
  std::vector<L::LD_INFO> volumes = lib().getLDInventoryForCtrl(0);
  ASSERT_EQ(volumes.size(), 1u);
  // The product of blocks and block size saturates first and is cut to whole MiB afterwards, which
  // gives 2^64 - 2^20. The drive size above is not cut, so it stays at the maximum itself.
  EXPECT_EQ(volumes[0].capacityBytes, UINT64_MAX / 1048576 * 1048576);
}

// ---- Drives -------------------------------------------------------------------------------------

TEST_F(StoreLibCache, DriveRecordsFromTheDriveInformation) {
  // Devices 8, 9 and 11 give records, so indexes 0, 1 and 2 below stand for them. Device 10 is
  // left out for its device type and 12 because its query fails with no earlier record to fall
  // back on. States and interfaces are given partly as raw numbers, to reach the texts for codes
  // such as 20 and for unknown ones.
  Json::Value f = parse(R"({"controllers": [{"id": 0, "deviceId": "0x005d", "drives": [
    {"deviceId": 8, "enclosure": 252, "slot": 1, "interface": "SAS", "media": "HDD", "state": 24,
     "vendor": "SAM PLE", "product": "SAMPLE HDD 4TB", "revision": "Y 1", "serialNumber": " K4 H2\t",
     "sizeBlocks": 7814037168, "blockSize": 512},
    {"deviceId": 9, "slot": 2, "interface": "NVMe", "media": "SSD", "state": 20, "serialNumber": "N1",
     "sizeBlocks": 100, "blockSize": 4096},
    {"deviceId": 10, "slot": 3, "deviceType": 13, "serialNumber": "ENCL"},
    {"deviceId": 11, "slot": 4, "interface": 7, "state": 17, "serialNumber": "X"},
    {"deviceId": 12, "slot": 5, "serialNumber": "GONE"}]}],
    "failures": [{"command": "2/0", "device": 12, "status": 1}]})");
  start(f, "All");
  std::vector<L::PD_INFO> d = lib().getPDInventoryForCtrl(0);
  ASSERT_EQ(d.size(), 3u) << "the enclosure device and the unreadable drive are left out";
  EXPECT_EQ(d[0].serialNumber, "K4H2");
  EXPECT_EQ(d[0].model, "SAMPLEHDD4TB") << "white space inside the text goes too";
  // The revision keeps its inner space, unlike the serial number, model and vendor, where white
  // space is removed throughout.
  EXPECT_EQ(d[0].revision, "Y 1");
  EXPECT_EQ(d[0].vendor, "SAMPLE");
  EXPECT_EQ(d[0].capacityBytes, 7814037168ULL * 512);
  EXPECT_EQ(d[0].interfaceType, "SAS");
  EXPECT_EQ(d[0].mediaType, "HDD");
  EXPECT_EQ(d[0].slotNumber, 1u);
  EXPECT_EQ(d[0].enclosureId, 252u);
  EXPECT_EQ(d[0].stateText, "Online");
  EXPECT_EQ(d[0].health, 1u);
  EXPECT_EQ(d[0].deviceId, 8u);
  EXPECT_EQ(d[1].interfaceType, "NVMe");
  EXPECT_EQ(d[1].mediaType, "SSD");
  EXPECT_EQ(d[1].stateText, "Rebuild");
  EXPECT_EQ(d[1].capacityBytes, 409600u);
  EXPECT_EQ(d[2].interfaceType, "Unknown");
  EXPECT_EQ(d[2].stateText, "Failed");
  EXPECT_EQ(d[2].health, 4u);
  EXPECT_EQ(count(6, 0), 0u) << "no pass-through for a SAS drive with a serial number";
  EXPECT_TRUE(lib().getPDInventoryForCtrl(3).empty());
}

TEST_F(StoreLibCache, SerialNumberPageRetriesStopAfterThreeFailures) {
  Json::Value f = parse(R"({"controllers": [{"id": 0, "deviceId": "0x005d", "drives": [
    {"deviceId": 8, "enclosure": 252, "slot": 1, "interface": "SAS"},
    {"deviceId": 9, "enclosure": 252, "slot": 2, "interface": "SAS", "vpdSerial": " 9X 2 "}]}]})");
  start(f, "All");
  // Drive 8 has no serial number and no page to read one from. Its counter is carried over from
  // the record of the previous build and goes up with each failed read; at 3 the page is no longer
  // asked for and the counter stands still.
  const unsigned expected[] = {1, 2, 3, 3, 3};
  for (unsigned want : expected) {
    std::vector<L::PD_INFO> d = lib().getPDInventoryForCtrl(0);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].serialRetryCount, want);
    EXPECT_EQ(d[0].serialNumber, "");
    EXPECT_EQ(d[1].serialNumber, "9X2");
    EXPECT_EQ(d[1].serialRetryCount, 0u);
    // The build comes after the checks, so the first round looks at the build made by start(). Six
    // builds are done when the loop ends, yet drive 8 was read only in the first three.
    lib().cacheBuild("PD_EVENT");
  }
  // Three failed reads of drive 8 in all, one read of drive 9 per build.
  unsigned reads8 = 0;
  // Both drives are read with the same command, so the reads are told apart by device id; each
  // match adds 1.
  for (const qevtest::Seen& s : loader_.seen(6, 0)) reads8 += s.cmd.ref.deviceId == 8;
  EXPECT_EQ(reads8, 3u);
  EXPECT_EQ(
      log_.count("Unable to retrieve disk S/N from VPD Inquiry Page 0x80 for disk @ [252:1]. [3]"),
      1);
  EXPECT_GE(log_.count("Disk S/N from VPD Page 0x80 for disk @ [252:2]: [9X2]"), 1);

  // Moved to another slot: no match in the previous build, so it is asked again.
  f["controllers"][0]["drives"][0]["slot"] = 5;
  update(f);
  lib().cacheBuild("PD_EVENT");
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[0].serialRetryCount, 1u);
}

TEST_F(StoreLibCache, VendorFromTheSataLogPage) {
  // Each SATA drive reports ATA as its vendor, and the real name has to come from a log page.
  // Drives 3 and 4 stand on either side of the shortest accepted page: 27 bytes count as a failed
  // read, 28 give the name. Drive 5 is not SATA and has no vendor text, which is only logged.
  Json::Value f = parse(R"({"controllers": [{"id": 0, "deviceId": "0x005d", "drives": [
    {"deviceId": 1, "slot": 1, "interface": "SATA", "vendor": "ATA", "serialNumber": "A", "vendorMarker": true},
    {"deviceId": 2, "slot": 2, "interface": "SATA", "vendor": " A T A", "serialNumber": "B"},
    {"deviceId": 3, "slot": 3, "interface": "SATA", "vendor": "ATA", "serialNumber": "C",
     "vendorMarker": true, "vendorLogLength": 27},
    {"deviceId": 4, "slot": 4, "interface": "SATA", "vendor": "ATA", "serialNumber": "D",
     "vendorMarker": true, "vendorLogLength": 28},
    {"deviceId": 5, "slot": 5, "interface": "SAS", "serialNumber": "E"}]}]})");
  start(f, "All");
  std::vector<L::PD_INFO> d = lib().getPDInventoryForCtrl(0);
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0].vendor, "YOX");
  EXPECT_EQ(d[1].vendor, "ATA");
  // Keeping ATA is not in itself a failure: this drive has no marker in its fixture, and its
  // counter stays at 0, while the short page of the next drive raises the counter to 1.
  EXPECT_EQ(d[1].vendorRetryCount, 0u);
  EXPECT_EQ(d[2].vendor, "ATA") << "27 bytes are not a page";
  EXPECT_EQ(d[2].vendorRetryCount, 1u);
  EXPECT_EQ(d[3].vendor, "YOX");
  EXPECT_EQ(d[3].vendorRetryCount, 0u);
  EXPECT_EQ(d[4].vendor, "");
  EXPECT_EQ(log_.count("Could not retrieve Vendor information for Physical Drive[SerialNumber : "
                       "E]in slot : 5"),
            1);
  // With the build in start() this makes five builds. The short page is read in the first three,
  // and from then on the counter of 3 stops further reads.
  for (int i = 0; i < 4; ++i) lib().cacheBuild("PD_EVENT");
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[2].vendorRetryCount, 3u);
  unsigned reads3 = 0;
  for (const qevtest::Seen& s : loader_.seen(6, 0)) reads3 += s.cmd.ref.deviceId == 3;
  EXPECT_EQ(reads3, 3u);

  // A different serial number in the same slot is another drive: its counter starts afresh.
  f["controllers"][0]["drives"][2]["serialNumber"] = "C2";
  update(f);
  lib().cacheBuild("PD_EVENT");
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[2].vendorRetryCount, 1u);
}

TEST_F(StoreLibCache, FailedDriveListLeavesAnEmptyEntry) {
  Json::Value f = parse(R"({"controllers": [
    {"id": 0, "deviceId": "0x005d", "drives": [{"deviceId": 1, "serialNumber": "A"}]},
    {"id": 1, "deviceId": "0x005d", "drives": [{"deviceId": 2, "serialNumber": "B"}]}],
    "failures": [{"command": "1/4", "controller": 0, "status": "0x800A"}]})");
  start(f, "All");
  // The reader returns an empty list both for a controller without drives and for one that is not
  // in the map, so the map itself is looked at to see that the entry exists.
  EXPECT_EQ(Peer::pd(lib()).count(0), 1u);
  EXPECT_TRUE(lib().getPDInventoryForCtrl(0).empty());
  EXPECT_EQ(lib().getPDInventoryForCtrl(1).size(), 1u);
  EXPECT_EQ(log_.count("Unable to fetch PD list: Invalid Controller ID"), 1);
}

// ---- Volumes ------------------------------------------------------------------------------------

TEST_F(StoreLibCache, RaidLevelTexts) {
  // The text depends on the primary level, the secondary level and the span depth together. A span
  // above 1 turns level 1 into RAID10 and 5 into RAID50; secondary 3 gives "SRL 3" for primaries 5
  // and 6 whatever the span; a combination without a name gives an empty text.
  const struct {
    unsigned primary, secondary, span;
    const char* text;
  } rows[] = {
      {1, 0, 2, "RAID10"}, {1, 0, 1, "RAID1"},
      {5, 0, 3, "RAID50"}, {6, 0, 2, "RAID60"},
      {0, 0, 0, "RAID0"},  {0, 0, 2, "RAID00"},
      {5, 3, 1, "SRL 3"},  {6, 3, 4, "SRL 3"},
      {2, 3, 1, ""},       {15, 0, 1, "SingleDisk"},
      {15, 0, 2, ""},      {3, 0, 2, ""},
      {17, 0, 1, "PRL11"}, {17, 0, 2, "PRL11 with Spanning"},
      {200, 0, 1, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.primary) + "/" + std::to_string(r.secondary) + "/" +
                 std::to_string(r.span));
    // The qualifier is varied to show that it has no influence: 0 and 3 must give the same text
    // for each row.
    for (unsigned char qualifier : {0, 3}) {
      EXPECT_EQ(L::getRAIDLevelString(static_cast<unsigned char>(r.primary), qualifier,
                                      static_cast<unsigned char>(r.secondary),
                                      static_cast<unsigned char>(r.span)),
                r.text);
    }
  }
}

TEST_F(StoreLibCache, VolumeSizesNamesAndMembers) {
  // A volume's size is its block count times the block size of its first member, cut down to whole
  // MiB. The drives have 512-byte and 4096-byte blocks so that a wrong choice of block size shows
  // in the results.
  Json::Value f = parse(R"({"controllers": [{"id": 0, "deviceId": "0x005d",
    "drives": [{"deviceId": 1, "serialNumber": "A", "blockSize": 512},
               {"deviceId": 2, "serialNumber": "B", "blockSize": 512},
               {"deviceId": 3, "serialNumber": "C", "blockSize": 4096}],
    "volumes": [
      {"targetId": 0, "primary": 1, "state": "Optimal", "sizeBlocks": 10, "members": [1, 2]},
      {"targetId": 1, "primary": 5, "state": "Degraded", "sizeBlocks": 2097152, "members": [2, 9, 1],
       "identifier": "06a1000000000000000000000000ff0f"},
      {"targetId": 2, "primary": 0, "state": 9, "sizeBlocks": 2097153, "members": [1]},
      {"targetId": 3, "primary": 5, "state": "Partially degraded", "sizeBlocks": 15623880704,
       "members": [1, 2]},
      {"targetId": 4, "primary": 6, "spanDepth": 2, "state": "Offline", "sizeBlocks": 1048576,
       "members": [3]},
      {"targetId": 5, "primary": 0, "sizeBlocks": 4096, "members": [3]}]}],
    "failures": [{"command": "3/11", "target": 5, "status": "0x800C"}]})");
  start(f, "All");
  std::vector<L::LD_INFO> v = lib().getLDInventoryForCtrl(0);
  ASSERT_EQ(v.size(), 6u);
  // Ten blocks of 512 bytes are 5120 bytes, less than one MiB, so the cut leaves 0.
  EXPECT_EQ(v[0].capacityBytes, 0u);
  EXPECT_EQ(v[0].raidLevel, "RAID1");
  EXPECT_EQ(v[0].stateText, "Optimal");
  EXPECT_EQ(v[0].health, 1u);
  EXPECT_EQ(v[0].memberDrives, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(v[0].durableName, std::string(32, '0'));
  EXPECT_EQ(v[1].targetId, 1u);
  EXPECT_EQ(v[1].capacityBytes, 1073741824u);
  EXPECT_EQ(v[1].durableName, "06a1000000000000000000000000ff0f");
  // Members keep the order of the volume's own list, not that of the drives: {2, 9, 1} becomes B,
  // A once device 9 has dropped out.
  EXPECT_EQ(v[1].memberDrives, (std::vector<std::string>{"B", "A"})) << "device 9 has no record";
  EXPECT_EQ(v[1].stateText, "Degraded");
  EXPECT_EQ(v[1].health, 2u);
  // 2097153 blocks are 1073742336 bytes, 512 above 1 GiB; the extra block is lost in the cut, and
  // the size equals that of volume 1.
  EXPECT_EQ(v[2].capacityBytes, 1073741824u) << "cut to whole MiB";
  EXPECT_EQ(v[2].stateText, "Undefined");
  EXPECT_EQ(v[3].capacityBytes, 15623880704ULL * 512) << "above 2 TiB, exact";
  EXPECT_EQ(v[3].health, 2u);
  EXPECT_EQ(v[4].capacityBytes, 4294967296ULL) << "the first member's 4096-byte blocks";
  EXPECT_EQ(v[4].raidLevel, "RAID60");
  EXPECT_EQ(v[4].health, 4u);
  // The member query fails: the size counts 512-byte blocks, the member list is empty.
  EXPECT_EQ(v[5].capacityBytes, 2097152u);
  EXPECT_TRUE(v[5].memberDrives.empty());
  EXPECT_EQ(v[5].spareText, "");
}

// A failed volume list or volume information query of one controller keeps that controller's
// volumes as the last rebuild left them; the others are built afresh. With no rebuild before,
// there is nothing to keep.
TEST_F(StoreLibCache, OneControllersFailedVolumeQueryKeepsItsLastVolumes) {
  Json::Value f(Json::objectValue);
  for (int id = 0; id < 5; ++id) {
    Json::Value c;
    c["id"] = id;
    c["deviceId"] = "0x005d";
    Json::Value v;
    v["targetId"] = 0;
    v["sizeBlocks"] = 2048;
    v["state"] = "Optimal";
    c["volumes"].append(v);
    v["targetId"] = 1;
    // append() stores a copy, so v can be given another target id and added a second time.
    c["volumes"].append(v);
    f["controllers"].append(c);
  }
  start(f, "All");
  ASSERT_EQ(Peer::ld(lib()).size(), 5u);

  // Every volume turns Offline in the new answers, so a record that still says Optimal can only be
  // one kept from the build before.
  Json::Value broken = f;
  for (Json::Value& c : broken["controllers"])
    for (Json::Value& v : c["volumes"]) v["state"] = "Offline";
  // Controller 2 fails at the list itself, controller 3 only at the second of its two volumes.
  // Target 0 of controller 3 can still be read as Offline, but volumes are kept per controller, so
  // both of its records must say Optimal and not a mix of old and new.
  broken["failures"] = parse(R"([{"command": "1/13", "controller": 2, "status": 1},
                                {"command": "3/0", "controller": 3, "target": 1, "status": "0x800C"}])");
  update(broken);
  lib().cacheBuild("LD_EVENT");
  EXPECT_EQ(
      log_.count("An Error occurred in gathering list of logical drives from storelib library"), 1);
  EXPECT_EQ(log_.count("CtrlId [3]: FireLDInfo failed: (rval=[0x800c], targetId=[0x1], i=[1], LD "
                       "count=[2])"),
            1);
  for (uint32_t id = 0; id < 5; ++id) {
    const std::vector<L::LD_INFO> v = lib().getLDInventoryForCtrl(id);
    ASSERT_EQ(v.size(), 2u) << id;
    const char* want = id == 2 || id == 3 ? "Optimal" : "Offline";  // kept, or built afresh
    EXPECT_EQ(v[0].stateText, want) << id;
    EXPECT_EQ(v[1].stateText, want) << id;
  }
  EXPECT_EQ(Peer::prevLd(lib()).size(), 5u) << "the former build, whole";

  qev::testing::resetStoreLib();
  start(broken, "All");
  // With no earlier build the two controllers have no entry in the map at all, not even an empty
  // one, and the one readable volume of controller 3 is not stored either.
  EXPECT_EQ(Peer::ld(lib()).count(2) + Peer::ld(lib()).count(3), 0u);
  EXPECT_EQ(lib().getLDInventoryForCtrl(4).size(), 2u);
}

// ---- The cache

TEST_F(StoreLibCache, EmptyBeforeTheFirstBuild) {
  EXPECT_TRUE(lib().getControllerCollection().empty());
  // A controller that is not cached comes back as a blank record. Its id is 0xFFFFFFFF and not 0,
  // because 0 is the id of a real controller.
  EXPECT_EQ(lib().getControllerInventory(0).controllerId, 0xFFFFFFFFu);
  EXPECT_EQ(lib().getControllerInventory(0).serialNumber, "");
  EXPECT_TRUE(lib().getPDInventoryForCtrl(0).empty());
  EXPECT_TRUE(lib().getLDInventoryForCtrl(0).empty());
  EXPECT_EQ(lib().getControllerID("0000:3b:00.0"), -1);
}

TEST_F(StoreLibCache, PartialRebuildsTouchOnlyTheirPart) {
  // The two hosts differ in one field of each part: the controller's serial number, the drive's
  // state and the volume's state. After each partial build the old value in the other parts shows
  // that they were not touched.
  const char* before = R"({"controllers": [{"id": 0, "deviceId": "0x005d", "serialNumber": "OLD",
    "drives": [{"deviceId": 1, "serialNumber": "D1", "state": "Online"}],
    "volumes": [{"targetId": 0, "state": "Optimal", "members": [1]}]}]})";
  const char* after = R"({"controllers": [{"id": 0, "deviceId": "0x005d", "serialNumber": "NEW",
    "drives": [{"deviceId": 1, "serialNumber": "D1", "state": "Failed"}],
    "volumes": [{"targetId": 0, "state": "Offline", "members": [1]}]}]})";
  start(parse(before), "All");
  update(parse(after));

  loader_.clearSeen();
  log_.clear();
  lib().cacheBuild("BBU_EVENT");
  EXPECT_TRUE(loader_.seen().empty());
  // The count takes each message containing the text, so it finds both the opening message and the
  // one ending in "complete". This event runs through cacheBuild() without sending the library a
  // single command.
  EXPECT_EQ(log_.count("qevStoreLibInterface::cacheBuild()"), 2);
  EXPECT_EQ(log_.count("qevStoreLibInterface::cacheBuild() complete"), 1);

  lib().cacheBuild("PD_EVENT");
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[0].stateText, "Failed");
  EXPECT_EQ(lib().getControllerInventory(0).serialNumber, "OLD");
  EXPECT_EQ(lib().getLDInventoryForCtrl(0)[0].stateText, "Optimal");

  lib().cacheBuild("LD_EVENT");
  EXPECT_EQ(lib().getLDInventoryForCtrl(0)[0].stateText, "Offline");
  EXPECT_EQ(lib().getControllerInventory(0).serialNumber, "OLD");

  lib().cacheBuild("CTRL_EVENT");
  EXPECT_EQ(lib().getControllerInventory(0).serialNumber, "NEW");

  update(parse(before));
  lib().cacheBuild("ALL_EVENT");
  EXPECT_EQ(lib().getControllerInventory(0).serialNumber, "OLD");
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[0].stateText, "Online");
  EXPECT_EQ(lib().getLDInventoryForCtrl(0)[0].stateText, "Optimal");
}

TEST_F(StoreLibCache, ReaderFallsBackToThePreviousCopyDuringASlowRebuild) {
  start(parse(R"({"controllers": [{"id": 0, "deviceId": "0x005d", "serialNumber": "FIRST",
    "drives": [{"deviceId": 1, "serialNumber": "D1"}]}]})"),
        "All");
  update(parse(R"({"controllers": [{"id": 0, "deviceId": "0x005d", "serialNumber": "SECOND",
    "drives": [{"deviceId": 2, "serialNumber": "D2"}]}]})"));

  // The controller part comes before the drive list, so its query for SECOND has already been
  // answered when the build stops here. The readers must still return FIRST and D1: they cannot
  // take the lock and use the previous copy, not the half-finished one.
  loader_.hold(1, 4);  // the rebuild stops at the drive list, holding the cache lock
  std::thread builder([] { lib().cacheBuild("All"); });
  ASSERT_TRUE(loader_.waitEntered());
  log_.clear();
  std::vector<L::CTRL_INFO> c = lib().getControllerCollection();
  std::vector<L::PD_INFO> d = lib().getPDInventoryForCtrl(0);
  // The builder stands still until it is released, so the release has to come before join(). The
  // values read meanwhile are local copies and can be checked afterwards.
  loader_.release();
  builder.join();

  EXPECT_EQ(log_.count("Failed to acquire lock."), 2) << "once per reader";
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].serialNumber, "FIRST");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].serialNumber, "D1");
  EXPECT_EQ(lib().getControllerInventory(0).serialNumber, "SECOND");
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[0].serialNumber, "D2");
}

// The storage manager's stop while a rebuild waits for a slow drive list: the rebuild sends no
// further command, and the part it was rebuilding stays as the last whole rebuild left it (the
// controller part, rebuilt whole before the stop, keeps its new records; the volume part is not
// started).
TEST_F(StoreLibCache, TheStopCutsARebuildShortAfterTheCommandInFlight) {
  // The four placeholders all receive the generation, so each serial number tells which host it
  // was read from. Only controller 0 has a volume, whose member list shows that the volume part
  // stayed old.
  static const char kHost[] = R"({"controllers": [
    {"id": 0, "deviceId": "0x005d", "serialNumber": "S0-%s", "drives": [{"deviceId": 1, "serialNumber": "D0-%s"}],
     "volumes": [{"targetId": 0, "members": [1]}]},
    {"id": 1, "deviceId": "0x005d", "serialNumber": "S1-%s", "drives": [{"deviceId": 1, "serialNumber": "D1-%s"}]}]})";
  auto host = [&](const char* generation) {
    char text[1024];
    snprintf(text, sizeof text, kHost, generation, generation, generation, generation);
    return parse(text);
  };
  start(host("old"), "All");
  lib().cacheBuild("All");  // every part has a previous copy
  update(host("new"));
  qevtest::FakeStorageManager manager;
  L::setStopToken(qevStorageStopToken(&manager));

  loader_.clearSeen();
  loader_.hold(1, 4);  // controller 0's drive list
  std::thread builder([] { lib().cacheBuild("All"); });
  ASSERT_TRUE(loader_.waitEntered());
  // The stop is set while the drive list is held, so it arrives with exactly one command under
  // way. Set before the hold was reached, it could have ended the rebuild earlier, and the
  // controller records would not be new.
  manager.setStopping(true);
  loader_.release();
  builder.join();

  EXPECT_EQ(loader_.seen(1, 4).size(), 1u);  // controller 1's drive list is never sent
  EXPECT_TRUE(loader_.seen(2, 0).empty());   // nor any drive's information
  EXPECT_TRUE(loader_.seen(1, 13).empty());  // nor a volume list
  EXPECT_TRUE(log_.logged("Cache rebuild given up: the storage manager is stopping."));
  EXPECT_EQ(lib().getControllerInventory(1).serialNumber, "S1-new");
  ASSERT_EQ(lib().getPDInventoryForCtrl(0).size(), 1u);
  EXPECT_EQ(lib().getPDInventoryForCtrl(0)[0].serialNumber, "D0-old");
  ASSERT_EQ(lib().getPDInventoryForCtrl(1).size(), 1u);
  EXPECT_EQ(lib().getPDInventoryForCtrl(1)[0].serialNumber, "D1-old");
  ASSERT_EQ(lib().getLDInventoryForCtrl(0).size(), 1u);
  EXPECT_EQ(lib().getLDInventoryForCtrl(0)[0].memberDrives, std::vector<std::string>({"D0-old"}));
  {
    // The previous copies are read here directly through the peer, past the readers that would do
    // the locking, so the test takes their lock itself. Controller 1 must still have its old drive
    // there although the rebuild ended before reaching it.
    std::lock_guard<std::mutex> g(L::storeLibPreviousLock);
    ASSERT_EQ(Peer::prevPd(lib())[1].size(), 1u);
    EXPECT_EQ(Peer::prevPd(lib())[1][0].serialNumber, "D1-old");
  }
  // The token is set on the class, not on one object, and was made from the address of the local
  // manager. It has to be replaced before the manager goes out of scope, or later builds would
  // still refer to it.
  L::setStopToken(qevStorageStopToken());
}

TEST_F(StoreLibCache, ReadersAndRebuildsRunTogether) {
  // The fixture never changes, so the current and the previous copy have the same contents and a
  // reader may get either. A count other than one controller, two drives or one volume with two
  // members means that it saw a cache being filled.
  Json::Value f = parse(R"({"controllers": [{"id": 0, "deviceId": "0x005d", "serialNumber": "S",
    "drives": [{"deviceId": 1, "serialNumber": "D1"}, {"deviceId": 2, "serialNumber": "D2"}],
    "volumes": [{"targetId": 0, "members": [1, 2]}]}]})");
  start(f, "All");
  lib().cacheBuild("All");  // every part has a previous copy now
  std::atomic<bool> stop{false};
  // The reader only counts mismatches; the one check is made in the test's own thread after the
  // join.
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (lib().getControllerCollection().size() != 1) ++bad;
      if (lib().getPDInventoryForCtrl(0).size() != 2) ++bad;
      std::vector<L::LD_INFO> v = lib().getLDInventoryForCtrl(0);
      if (v.size() != 1 || v[0].memberDrives.size() != 2) ++bad;
    }
  });
  // Even rounds rebuild the drives alone and odd rounds everything, twenty of each, so the reader
  // meets partial as well as whole rebuilds.
  for (int i = 0; i < 40; ++i) lib().cacheBuild(i % 2 ? "All" : "PD_EVENT");
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

namespace {

// The sample host's RAID section, as the inventory and the demo see it through the cache.
TEST_F(StoreLibCache, SampleHostRaidSection) {
  std::ifstream in(QEV_SOURCE_DIR_DEF "/sim/hosts/sample/raid.json");
  ASSERT_TRUE(in.is_open());
  // The parentheses around the first iterator are needed: without them the line could be read as
  // the declaration of a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  start(parse(text), "All");

  std::vector<L::CTRL_INFO> c = lib().getControllerCollection();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].chipsetId, 0x10E21000u);
  EXPECT_EQ(c[0].subsystemId, 0x40001000u);
  EXPECT_EQ(c[0].protocol, "SAS/SATA/NVMe");
  EXPECT_EQ(c[0].pciLocation, "0000:af:00.0");
  EXPECT_EQ(c[1].chipsetId, 0x005D1000u);
  EXPECT_EQ(c[1].pciLocation, "0000:d8:00.0");

  std::vector<L::PD_INFO> d0 = lib().getPDInventoryForCtrl(0);
  ASSERT_EQ(d0.size(), 4u);
  EXPECT_EQ(d0[1].serialNumber, "WBN0C3D4") << "from the serial number page";
  EXPECT_EQ(d0[2].vendor, "YOX");
  EXPECT_EQ(d0[2].mediaType, "SSD");
  EXPECT_EQ(d0[3].interfaceType, "SATA");
  EXPECT_EQ(d0[3].mediaType, "HDD");
  EXPECT_EQ(lib().getPDInventoryForCtrl(1).size(), 8u);

  std::vector<L::LD_INFO> v0 = lib().getLDInventoryForCtrl(0), v1 = lib().getLDInventoryForCtrl(1);
  ASSERT_EQ(v0.size(), 2u);
  ASSERT_EQ(v1.size(), 2u);
  EXPECT_EQ(v0[0].raidLevel, "RAID1");
  EXPECT_EQ(v0[0].memberDrives, (std::vector<std::string>{"WBN0A1B2", "WBN0C3D4"}));
  EXPECT_EQ(v0[1].raidLevel, "RAID0");
  EXPECT_EQ(v1[0].raidLevel, "RAID5");
  // 2ULL << 40 is 2199023255552 bytes, the most that a 32-bit count of 512-byte blocks can
  // express, so a size above it shows that block counts are kept in more than 32 bits.
  EXPECT_GT(v1[0].capacityBytes, 2ULL << 40) << "above 2 TiB";
  EXPECT_EQ(v1[1].raidLevel, "RAID10");
  EXPECT_EQ(v1[1].stateText, "Degraded");
  // A degraded volume still lists all four of its members.
  EXPECT_EQ(v1[1].memberDrives.size(), 4u);
}

}  // namespace
