// Fixtures of the RAID controller tests.
//
// StoreLibCache: the storelib binding as loaded and initialised (the MegaRAID factory shut down
// when it ends), with a cache the test sets directly (controllers, drives and volumes per
// controller id), and the factory bound to a fake storage manager (manager(): the events raised,
// the push and rebuild requests, the stop the test sets). The binding answers 1 from qevStoreInit
// and keeps every cache build cancelled (its initialisation counts as failed), so the controllers
// read exactly what the test put there; the entry point answers every command with 0x800A. Use it
// where the cache's content is the case; the stand-in library serves the tests of the library's own
// paths (registration, the callback thread).
//
// RaidHost: the host facts the RAID code reads (platform family, maker, geo-IDs) and a private
// configuration with debug lines captured (log()).
//
// StandInFactoryTest: the stand-in library (StoreLibTest) with the MegaRAID controller class, the
// factory and the event registration fresh, the factory bound to a fake storage manager
// (manager_); discoverAndRegister() runs a storage build's discovery and registration; at the end
// the registration is given up and the factory shut down, as at the daemon's stop.
//
// parse() reads a JSON text (a test failure when it does not parse); notification() builds the
// library's event notification of a controller.
//
// All of it is for one test's thread; the destructors put the seams back.
#ifndef QEV_TESTS_RAID_RAID_FIXTURE_H
#define QEV_TESTS_RAID_RAID_FIXTURE_H

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "raid/qevIOLoadingHelper.h"
#include "raid/qevMegaRAIDController.h"
#include "raid/qevMegaRAIDControllerFactory.h"
#include "raid/qevStoreLibEvents.h"
#include "raid/qevStoreLibInterface.h"
#include "raid/qevStoreLibTestSeams.h"
#include "support/fakes.h"
#include "support/hardware_fakes.h"
#include "support/storage_fakes.h"
#include "support/storelib_fixture.h"
#include "support/test_log.h"

using CTRL_INFO = qevStoreLibInterface::CTRL_INFO;
using PD_INFO = qevStoreLibInterface::PD_INFO;
using LD_INFO = qevStoreLibInterface::LD_INFO;

namespace qevtest {

inline Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors;
  return v;
}

// Controller, locale, class, code, argument type and bytes, description.
inline _SL_EVENT_DETAIL_T notification(uint32_t ctrl, uint16_t locale, int8_t cls, uint32_t code,
                                       uint8_t argType, const std::vector<uint8_t>& args,
                                       const char* description) {
  _SL_EVENT_DETAIL_T n;
  memset(&n, 0, sizeof n);
  n.ctrlId = ctrl;
  n.evt.locale = locale;
  n.evt.eventClass = cls;
  n.evt.code = code;
  n.evt.argType = argType;
  if (!args.empty()) memcpy(n.evt.args, args.data(), std::min(args.size(), sizeof n.evt.args));
  snprintf(n.evt.description, sizeof n.evt.description, "%s", description);
  return n;
}

inline CTRL_INFO controller(uint32_t id, const std::string& serial, uint32_t chipset,
                            uint32_t board, const std::string& pci,
                            const std::string& firmware = "52.26.0-5179") {
  CTRL_INFO c;
  c.controllerId = id;
  c.serialNumber = serial;
  c.chipsetId = chipset;
  c.subsystemId = board;
  c.pciLocation = pci;
  c.firmwareVersion = firmware;
  c.protocol = chipset == 0x10E21000 && (board == 0x40001000 || board == 0x40101000)
                   ? "SAS/SATA/NVMe"
                   : "SAS/SATA";
  return c;
}

inline PD_INFO drive(uint32_t deviceId, const std::string& serial, uint32_t enclosure,
                     uint32_t slot, const std::string& state = "Online", uint32_t health = 1) {
  PD_INFO d;
  d.deviceId = deviceId;
  d.serialNumber = serial;
  d.model = "SAMPLEDRV1TB";
  d.capacityBytes = 1000204886016ull;
  d.interfaceType = "SAS";
  d.mediaType = "HDD";
  d.revision = "A001";
  d.enclosureId = enclosure;
  d.slotNumber = slot;
  d.stateText = state;
  d.health = health;
  d.vendor = "SEAGATE";
  return d;
}

inline LD_INFO volume(uint32_t target, const std::string& durableName,
                      std::vector<std::string> members, const std::string& level = "RAID1",
                      const std::string& state = "Optimal", uint32_t health = 1) {
  LD_INFO v;
  v.targetId = target;
  v.durableName = durableName;
  v.raidLevel = level;
  v.capacityBytes = 999653638144ull;
  v.stateText = state;
  v.health = health;
  v.memberDrives = std::move(members);
  return v;
}

class StoreLibCache {
 public:
  StoreLibCache() {
    qev::testing::resetStoreLib();
    qev::testing::resetMegaRAIDControllerClass();
    qev::testing::resetMegaRAIDControllerFactory();
    qev::testing::resetIOLoadingHelper();
    qevStoreLibInterface::pfnProcessLibCommandMR = &refuse;
    qevStoreLibInterface::pfnProcessLibCommand = &refuse;
    qevStoreLibInterface::libMRPresent = 1;
    qevStoreLibInterface::initializeMRsuccessful = 0;
    qevMegaRAIDControllerFactory::getInstance()->bindManager(&manager_);
  }
  // The factory gives its controllers up, as at the daemon's stop, before the binding is reset.
  ~StoreLibCache() {
    qevMegaRAIDControllerFactory::getInstance()->shutdownFactory();
    qevMegaRAIDControllerFactory::getInstance()->bindManager(nullptr);
    qev::testing::resetMegaRAIDControllerFactory();
    qev::testing::resetStoreLib();
  }
  FakeStorageManager& manager() { return manager_; }
  void set(const std::vector<CTRL_INFO>& c, const qevStoreLibInterface::PdMap& d = {},
           const qevStoreLibInterface::LdMap& v = {}) {
    qevStoreLibInterface& l = *qevStoreLibInterface::getInstance();
    std::lock_guard<std::mutex> g(qevStoreLibInterface::storeLibCacheLock);
    qevStoreLibTestPeer::ctrl(l) = c;
    qevStoreLibTestPeer::pd(l) = d;
    qevStoreLibTestPeer::ld(l) = v;
  }

 private:
  static int refuse(_SL_LIB_CMD_PARAM_T*) { return 0x800A; }
  FakeStorageManager manager_;
};

// Host facts and a private configuration with captured log lines (debug on).
class RaidHost {
 public:
  explicit RaidHost(const std::string& family = "7305PID94617702", const std::string& maker = "YOX",
                    const std::map<std::string, std::string>& geoIDs = {},
                    const std::string& extraConfig = "{}")
      : facts_(family, geoIDs, maker) {
    Json::Value extra;
    Json::CharReaderBuilder b;
    std::string errs;
    std::istringstream in(extraConfig);
    Json::parseFromStream(b, in, &extra, &errs);
    log_.configure(TestLog::debugConfig(extra));
    log_.capture();
  }
  TestLog& log() { return log_; }

 private:
  HostFacts facts_;
  TestLog log_{"qev-raid"};
};

class StandInFactoryTest : public StoreLibTest {
 protected:
  void SetUp() override {
    StoreLibTest::SetUp();
    qev::testing::resetMegaRAIDControllerClass();
    qev::testing::resetMegaRAIDControllerFactory();
    qev::testing::resetStoreLibEvents();
    qevMegaRAIDControllerFactory::getInstance()->bindManager(&manager_);
  }
  void TearDown() override {
    qevSASLSIEvent::getInstance()->UnregisterForAEN();
    qevMegaRAIDControllerFactory::getInstance()->shutdownFactory();
    qevMegaRAIDControllerFactory::getInstance()->bindManager(nullptr);
    qev::testing::resetMegaRAIDControllerFactory();
    qev::testing::resetStoreLibEvents();
    StoreLibTest::TearDown();
  }
  // A storage build's discovery: the factory's controllers (count of them), each one's record
  // and drives, and the event registration; the controllers are released again.
  void discoverAndRegister(size_t count) {
    std::vector<IqevStorageController*> controllers;
    ASSERT_EQ(qevMegaRAIDControllerFactory::getInstance()->discoverControllers(controllers), 0);
    for (IqevStorageController* c : controllers) {
      qevStorageControllerInfo info;
      std::vector<qevDiskInfo> drives;
      EXPECT_EQ(c->discoverInventory(info), 0);
      c->discoverPhysicalDiskInventory(drives);
      c->enableEvents();
      c->release();
    }
    ASSERT_EQ(controllers.size(), count);
    ASSERT_TRUE(qevSASLSIEvent::getInstance()->isRegistered());
  }
  FakeStorageManager manager_;
};

}  // namespace qevtest

#endif  // QEV_TESTS_RAID_RAID_FIXTURE_H
