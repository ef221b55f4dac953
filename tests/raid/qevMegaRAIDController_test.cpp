// The MegaRAID controller record, its status, and the class-wide event state of removal.
#include <gtest/gtest.h>

#include "raid_fixture.h"
#include "storage/SASResourceManager.h"
#include "support/built_tables.h"

namespace {

using qevtest::controller;

const uint32_t k3108 = 0x005D1000, k9361 = 0x93631000, k9560 = 0x10E21000, k16i = 0x40001000;

qevMegaRAIDController* make(uint32_t id, const std::string& serial) {
  qevMegaRAIDController* c = new qevMegaRAIDController();
  c->storeLibCtrlId = id;
  c->setDeviceName(serial);
  return c;
}

TEST(MegaRAIDController, RecordFromTheCacheAndTheModelTable) {
  qevtest::RaidHost host("7305PID94617702", "YOX", {{"0000:af:00.0", "r001u05p1i08"}});
  qevtest::StoreLibCache cache;
  struct Case {
    uint32_t chipset, board;
    const char* pci;
    const char* model;
    const char* protocol;
    const char* description;
    const char* manufacturer;  // from the card's slot: none without a geo-ID
  };
  // The part number is the model table's for the two ids (none for a board without a row of
  // its own), whatever rows the build has.
  const std::vector<Case> cases = {
      // clang-format off
      {k3108, k9361, "0000:af:00.0", "Broadcom / LSI MegaRAID SAS 9361-4i Controller", "SAS/SATA", "PCI 0000:af:00.0 r001u05p1i08", "Broadcom / LSI"},
      // A board without a row of its own: the chip's any-board row.
      {k3108, 0x12341000, "0000:d8:00.0", "Broadcom / LSI MegaRAID SAS-3 3108 [Invader]", "SAS/SATA", "PCI 0000:d8:00.0", ""},
      {k9560, k16i, "0000:d8:00.0", "Broadcom / LSI MegaRAID 9560-16i Tri-Mode Internal RAID", "SAS/SATA/NVMe", "PCI 0000:d8:00.0", ""},
      // clang-format on
  };
  for (const Case& k : cases) {
    cache.set({controller(3, "SKA0K31742", k.chipset, k.board, k.pci, "52.26.0-5179")});
    qevMegaRAIDController* c = make(3, "SKA0K31742");
    EXPECT_EQ(c->getFamilyFlags(), STORAGE_FAMILY_LSI_MEGARAID);
    qevStorageControllerInfo info;
    ASSERT_EQ(c->discoverInventory(info), 0);
    EXPECT_EQ(info.getModel(), k.model);
    EXPECT_EQ(info.getPartNumber(), qevtest::built::controllerPartNumber(k.chipset, k.board));
    EXPECT_EQ(info.getProtocol(), k.protocol);
    EXPECT_EQ(info.getDescription(), k.description);
    EXPECT_EQ(info.getSerialNumber(), "SKA0K31742");
    EXPECT_EQ(info.getFirmwareVersion(), "52.26.0-5179");
    EXPECT_EQ(info.getChipsetID(), k.chipset);
    EXPECT_EQ(info.getBoardID(), k.board);
    EXPECT_EQ(c->getPciLocation(), k.pci);
    EXPECT_EQ(info.getManufacturer(), k.manufacturer);
    EXPECT_EQ(info.getState(), QEV_STATE_RUNNING);
    EXPECT_EQ(info.getHealth(), QEV_HEALTH_OK);
    EXPECT_EQ(info.getEventHealth(), QEV_HEALTH_OK);
    c->release();
  }
  // The card in a slot with a geo-ID has a location; one without has none.
  cache.set({controller(3, "S", k3108, k9361, "0000:af:00.0")});
  qevMegaRAIDController* c = make(3, "S");
  qevStorageControllerInfo info;
  c->discoverInventory(info);
  EXPECT_NE(info.getPhysicalLocation(), "FFFFFFFFFFFFFFFF");
  cache.set({controller(3, "S", k3108, k9361, "0000:d8:00.0")});
  c->discoverInventory(info);
  EXPECT_EQ(info.getPhysicalLocation(), "FFFFFFFFFFFFFFFF");
  c->release();
}

TEST(MegaRAIDController, AStatusSetByAnEventOutlivesLaterDiscoveries) {
  qevtest::RaidHost host("7305PID94718824");
  qevtest::StoreLibCache cache;
  cache.set({controller(0, "SV-1", k3108, k9361, "0000:af:00.0")});
  qevMegaRAIDController* c = make(0, "SV-1");
  qevStorageControllerInfo info;
  ASSERT_EQ(c->discoverInventory(info), 0);
  QEV_SAS_EVENT_DETAIL e;
  e.eventLocale = "CTRL_EVENT";
  e.eventClass = 5;
  e.code = 300;
  c->analyzeAndGenerateEvent(&e);
  ASSERT_EQ(c->discoverInventory(info), 0);
  EXPECT_EQ(info.getState(), QEV_STATE_FAILED);
  EXPECT_EQ(info.getHealth(), QEV_HEALTH_CRITICAL);
  // A controller the cache does not hold contributes no record: the caller's is left as it was.
  c->storeLibCtrlId = 9;
  EXPECT_EQ(c->discoverInventory(info), -1);
  EXPECT_EQ(info.getSerialNumber(), "SV-1");
  EXPECT_EQ(info.getState(), QEV_STATE_FAILED);
  EXPECT_EQ(c->getDeviceName(), "SV-1");
  c->release();
}

TEST(MegaRAIDController, EventsBeforeTheLibraryIsLoadedAndRemovalCounts) {
  qevtest::RaidHost host("7305PID94718824");
  qev::testing::resetMegaRAIDControllerClass();
  qevMegaRAIDController* a = make(0, "A");
  qevMegaRAIDController* b = make(1, "B");
  EXPECT_TRUE(a->enableEvents());
  EXPECT_FALSE(a->isEventsEnabled());  // storelib not loaded: nothing registered
  EXPECT_TRUE(a->disableEvents());
  // No collection seen yet: the count goes to -1 and nothing is unregistered.
  a->acquire();
  a->processDeviceRemoval();
  EXPECT_TRUE(a->isRemoved());
  EXPECT_EQ(a->getReferenceCount(), 1);
  EXPECT_EQ(qevMegaRAIDController::totalLSICtrls, -1);
  EXPECT_FALSE(host.log().logged("No more LSI MegaRAID controllers remaining."));
  a->release();
  // The last of one: the closing line, no unregistration while nothing is registered.
  qevMegaRAIDController::totalLSICtrls = 1;
  b->processDeviceRemoval();  // consumes b's only reference
  EXPECT_TRUE(host.log().logged("No more LSI MegaRAID controllers remaining."));
  EXPECT_FALSE(host.log().logged("Unregistering AEN for all LSI MegaRAID controllers."));
}

// ---- What is reported as enabled, against the stand-in library.

class MegaRAIDControllerEvents : public qevtest::StandInFactoryTest {};

// Controller 1's sequence number cannot be read in the first build (each controller's
// enableEvents asks for it once): it is not reported as enabled, nor the storage manager as
// running, until the next build registers it.
TEST_F(MegaRAIDControllerEvents, EnabledIsWhatIsRegistered) {
  fixture(R"({"controllers": [
    {"id": 0, "deviceId": "0x005d", "subDeviceId": "0x9363", "pci": "0000:af:00.0", "serialNumber": "SV-0"},
    {"id": 1, "deviceId": "0x005d", "subDeviceId": "0x9363", "pci": "0000:d8:00.0", "serialNumber": "SV-1"}],
   "failures": [{"command": "7/0", "controller": 1, "status": "0x800A", "times": 2}]})");
  // One storage build of the controllers: their records, then their events.
  auto build = [] {
    std::vector<IqevStorageController*> out;
    EXPECT_EQ(qevMegaRAIDControllerFactory::getInstance()->discoverControllers(out), 0);
    std::vector<bool> enabled;
    for (IqevStorageController* c : out) {
      qevStorageControllerInfo info;
      EXPECT_EQ(c->discoverInventory(info), 0);
      c->enableEvents();
    }
    for (IqevStorageController* c : out) {
      enabled.push_back(c->isEventsEnabled());
      c->release();
    }
    return enabled;
  };
  EXPECT_EQ(build(), std::vector<bool>({true, false}));
  EXPECT_FALSE(SASResourceManager::getInstance()->isRunning());
  EXPECT_EQ(build(), std::vector<bool>({true, true}));
  EXPECT_TRUE(SASResourceManager::getInstance()->isRunning());
}

// Once the storage manager its factory handed it is stopping, a build's enableEvents sends no
// registration: the shutdown unregisters, and the stop waits for no call it can spare.
TEST_F(MegaRAIDControllerEvents, NoRegistrationOnceTheManagerIsStopping) {
  fixture(R"({"controllers": [
    {"id": 0, "deviceId": "0x005d", "subDeviceId": "0x9363", "pci": "0000:af:00.0", "serialNumber": "SV-0"}]})");
  std::vector<IqevStorageController*> out;
  ASSERT_EQ(qevMegaRAIDControllerFactory::getInstance()->discoverControllers(out), 0);
  ASSERT_EQ(out.size(), 1u);
  qevStorageControllerInfo info;
  EXPECT_EQ(out[0]->discoverInventory(info), 0);
  manager_.setStopping(true);
  const unsigned registrations = count(0, 1);
  out[0]->enableEvents();
  EXPECT_EQ(count(0, 1), registrations);
  EXPECT_FALSE(qevSASLSIEvent::getInstance()->isRegistered());
  manager_.setStopping(false);
  out[0]->enableEvents();
  EXPECT_EQ(count(0, 1), registrations + 1);
  EXPECT_TRUE(qevSASLSIEvent::getInstance()->isRegistered());
  out[0]->release();
}

TEST(MegaRAIDController, HealthCodes) {
  qevMegaRAIDController* c = new qevMegaRAIDController();
  const std::vector<std::pair<int, QEV_RESOURCE_HEALTH>> cases = {
      {1, QEV_HEALTH_OK},       {2, QEV_HEALTH_WARNING}, {3, QEV_HEALTH_UNKNOWN},
      {4, QEV_HEALTH_CRITICAL}, {0, QEV_HEALTH_UNKNOWN}, {5, QEV_HEALTH_UNKNOWN}};
  for (const auto& k : cases) EXPECT_EQ(c->getHealthEnum(k.first), k.second) << k.first;
  qevDiskInfo d;
  EXPECT_EQ(c->discoverPhysicalDiskStatus(d), 0);
  c->release();
}

}  // namespace
