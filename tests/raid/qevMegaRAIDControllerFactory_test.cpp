// The MegaRAID controller factory: one controller per storelib controller across builds, the
// identity of a controller, retirement, references, registration and the model list.
#include <gtest/gtest.h>

#include <algorithm>

#include "raid_fixture.h"
#include "storage/qevStorageControllerFactory.h"

namespace {

using qevtest::controller;

const uint32_t k3108 = 0x005D1000, k9361 = 0x93631000;

class MegaRAIDFactory : public ::testing::Test {
 protected:
  qevMegaRAIDControllerFactory* factory() { return qevMegaRAIDControllerFactory::getInstance(); }
  // A discovery; the controllers handed out, released again (their order and ids kept).
  std::vector<qevMegaRAIDController*> discover(int* result = nullptr) {
    std::vector<IqevStorageController*> out;
    int r = factory()->discoverControllers(out);
    if (result) *result = r;
    std::vector<qevMegaRAIDController*> list;
    for (IqevStorageController* c : out) {
      list.push_back(static_cast<qevMegaRAIDController*>(c));
      refs_.push_back(c->getReferenceCount());
      c->release();
    }
    return list;
  }
  std::vector<uint32_t> ids(const std::vector<qevMegaRAIDController*>& list) {
    std::vector<uint32_t> out;
    for (auto* c : list) out.push_back(c->storeLibCtrlId);
    return out;
  }
  std::vector<std::string> names(const std::vector<qevMegaRAIDController*>& list) {
    std::vector<std::string> out;
    for (auto* c : list) out.push_back(c->getDeviceName());
    return out;
  }

  qevtest::RaidHost host_{"7305PID94718824"};
  qevtest::StoreLibCache cache_;
  std::vector<int> refs_;
};

TEST_F(MegaRAIDFactory, KeepsOneControllerPerSerialNumberAcrossBuilds) {
  const CTRL_INFO a = controller(0, "SV-A", k3108, k9361, "0000:af:00.0");
  const CTRL_INFO b = controller(1, "SV-B", k3108, k9361, "0000:d8:00.0");
  cache_.set({a, b});
  std::vector<qevMegaRAIDController*> first = discover();
  ASSERT_EQ(names(first), std::vector<std::string>({"SV-A", "SV-B"}));
  EXPECT_EQ(refs_, std::vector<int>({2, 2}));  // the factory's and the caller's
  EXPECT_TRUE(host_.log().logged("First inventory build"));
  EXPECT_TRUE(host_.log().logged("size of _controllerList is 2"));
  EXPECT_TRUE(first[0]->getDeviceDetected());

  host_.log().clear();
  std::vector<qevMegaRAIDController*> second = discover();
  EXPECT_EQ(second, first);
  EXPECT_EQ(host_.log().count("Controller instance exists in inventory."), 2);

  // A third controller is appended; the first vanishes and is retired; the second keeps its place.
  const CTRL_INFO c = controller(2, "SV-C", k3108, k9361, "0000:3b:00.0");
  cache_.set({b, c});
  first[0]->acquire();  // keep the vanishing one alive to look at it
  std::vector<qevMegaRAIDController*> third = discover();
  EXPECT_EQ(names(third), std::vector<std::string>({"SV-B", "SV-C"}));
  EXPECT_EQ(third[0], first[1]);
  EXPECT_TRUE(first[0]->isRemoved());
  EXPECT_EQ(first[0]->getReferenceCount(), 1);  // only ours is left
  first[0]->release();

  // Everything vanishes, then comes back: a first build again, with new objects.
  cache_.set({});
  EXPECT_TRUE(discover().empty());
  host_.log().clear();
  cache_.set({a});
  std::vector<qevMegaRAIDController*> back = discover();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(host_.log().logged("First inventory build"));
}

TEST_F(MegaRAIDFactory, IdentityFollowsTheSerialNumberAndControllersWithoutOneStayApart) {
  cache_.set({controller(0, "SV-A", k3108, k9361, "0000:af:00.0"),
              controller(1, "", k3108, k9361, "0000:d8:00.0"),
              controller(2, "", k3108, k9361, "0000:3b:00.0"),
              controller(3, "SV-D", k3108, k9361, "0000:5e:00.0"),
              controller(4, "SV-D", k3108, k9361, "0000:86:00.0")});
  std::vector<qevMegaRAIDController*> first = discover();
  ASSERT_EQ(first.size(), 5u);
  for (qevMegaRAIDController* c : first) {
    qevStorageControllerInfo info;
    ASSERT_EQ(c->discoverInventory(info), 0);
  }
  // SV-A's storelib id changed; the two without serial numbers and the two sharing one stay.
  cache_.set({controller(7, "SV-A", k3108, k9361, "0000:af:00.0"),
              controller(1, "", k3108, k9361, "0000:d8:00.0"),
              controller(2, "", k3108, k9361, "0000:3b:00.0"),
              controller(3, "SV-D", k3108, k9361, "0000:5e:00.0"),
              controller(4, "SV-D", k3108, k9361, "0000:86:00.0")});
  std::vector<qevMegaRAIDController*> second = discover();
  EXPECT_EQ(second, first);
  EXPECT_EQ(ids(second), std::vector<uint32_t>({7, 1, 2, 3, 4}));
  qevStorageControllerInfo info;
  ASSERT_EQ(second[0]->discoverInventory(info), 0);
  EXPECT_EQ(info.getSerialNumber(), "SV-A");  // reads its own record under the new id
  EXPECT_EQ(info.getDescription(), "PCI 0000:af:00.0");

  // One of the two without serial numbers vanishes: the other keeps its object.
  cache_.set({controller(7, "SV-A", k3108, k9361, "0000:af:00.0"),
              controller(2, "", k3108, k9361, "0000:3b:00.0")});
  std::vector<qevMegaRAIDController*> third = discover();
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[0], first[0]);
  EXPECT_EQ(third[1], first[2]);
}

// A vanished controller answers no record, and its retirement leaves the events registered
// while another MegaRAID controller remains; the last one's removal unregisters them.
TEST_F(MegaRAIDFactory, RetiringAVanishedControllerKeepsTheEventsOfTheOthers) {
  const CTRL_INFO a = controller(0, "SV-A", k3108, k9361, "0000:af:00.0");
  const CTRL_INFO b = controller(1, "SV-B", k3108, k9361, "0000:d8:00.0");
  cache_.set({a, b});
  std::vector<qevMegaRAIDController*> first = discover();
  ASSERT_EQ(first.size(), 2u);
  {
    std::lock_guard<std::mutex> g(qevMegaRAIDController::classLock);
    qevMegaRAIDController::isAENRegistered = true;
  }
  cache_.set({a});  // b vanishes; both are still asked for their records in this build
  qevStorageControllerInfo info;
  EXPECT_EQ(first[0]->discoverInventory(info), 0);
  EXPECT_EQ(info.getSerialNumber(), "SV-A");
  qevStorageControllerInfo blank;
  EXPECT_EQ(first[1]->discoverInventory(blank), -1);
  EXPECT_EQ(blank.getDescription(), "");

  ASSERT_EQ(discover().size(), 1u);  // b is retired
  EXPECT_EQ(qevMegaRAIDController::totalLSICtrls, 1);
  {
    std::lock_guard<std::mutex> g(qevMegaRAIDController::classLock);
    EXPECT_TRUE(qevMegaRAIDController::isAENRegistered);  // not given up with b
  }
  EXPECT_FALSE(host_.log().logged("Unregistering AEN for all LSI MegaRAID controllers."));
  EXPECT_FALSE(host_.log().logged("No more LSI MegaRAID controllers remaining."));

  first[0]->acquire();  // kept to look at it after its retirement
  cache_.set({});
  EXPECT_TRUE(discover().empty());
  EXPECT_EQ(qevMegaRAIDController::totalLSICtrls, 0);
  EXPECT_TRUE(host_.log().logged("Unregistering AEN for all LSI MegaRAID controllers."));
  EXPECT_FALSE(first[0]->isEventsEnabled());
  first[0]->release();
}

// The storage manager handed to the factory reaches the controllers it creates and, as a stop
// token, the storelib binding; handed another, both follow.
TEST_F(MegaRAIDFactory, HandsItsManagerToItsControllersAndItsStopToTheBinding) {
  cache_.set({controller(0, "SV-A", k3108, k9361, "0000:af:00.0")});
  std::vector<qevMegaRAIDController*> list = discover();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(&list[0]->manager(), &cache_.manager());
  EXPECT_FALSE(qevStoreLibInterface::stopRequested());
  cache_.manager().setStopping(true);
  EXPECT_TRUE(qevStoreLibInterface::stopRequested());
  EXPECT_TRUE(list[0]->manager().stopping());

  qevtest::FakeStorageManager next;
  factory()->bindManager(&next);
  EXPECT_EQ(&list[0]->manager(), &next);
  EXPECT_FALSE(qevStoreLibInterface::stopRequested());
  factory()->bindManager(&cache_.manager());
}

TEST_F(MegaRAIDFactory, ALibraryThatCannotBeUsedContributesNothing) {
  qev::testing::resetStoreLib();
  qevtest::StoreLibLoader loader;
  loader.setMode(qevtest::StoreLibLoader::kMissing);
  qevtest::ScopedLoader scoped(&loader);
  std::vector<IqevStorageController*> out = {nullptr};
  EXPECT_EQ(factory()->discoverControllers(out), -1);
  EXPECT_EQ(out.size(), 1u);  // untouched
  EXPECT_TRUE(host_.log().logged("Issue occurred in discovering LSI MR inventory."));
  EXPECT_EQ(factory()->discoverControllers(out), -1);
  EXPECT_EQ(loader.opens(), 1);  // the failed load is not tried again
}

TEST(MegaRAIDFactoryRegistration, RegisteredOnceWhileTheLibraryLoadsAndItsModels) {
  auto& list = qevRegistryManager<IqevStorageControllerFactory*>::_registryList();
  IqevStorageControllerFactory* f = qevMegaRAIDControllerFactory::getInstance();
  EXPECT_EQ(std::count(list.begin(), list.end(), f), 1);
  qevRegistryManager<IqevStorageControllerFactory*> again(f);
  EXPECT_EQ(std::count(list.begin(), list.end(), f), 1);
  EXPECT_EQ(list.back(), f);

  auto& models = qevMegaRAIDControllerFactory::getInstance()->getSupportedControllerModels();
  EXPECT_EQ(&models, &qevMegaRAIDControllerFactory::getInstance()->getSupportedControllerModels());
  const std::vector<std::tuple<uint32_t, uint32_t>> expected = {
      {0x005D1000, 0x93631000}, {0x005D1000, 0x9A631000}, {0x005D1000, 0},
      {0x10E21000, 0x40101000}, {0x10E21000, 0x40001000}, {0x10E21000, 0}};
  EXPECT_EQ(models, expected);
}

}  // namespace

// ---- Events overlapping discoveries, against the stand-in library.

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "raid/qevMegaRAIDEvents.h"

namespace {

// Controller 0 has a serial number, controller 1 none (the factory then compares its location).
const char kEventFixture[] = R"({"controllers": [
  {"id": 0, "deviceId": "0x005d", "subDeviceId": "0x9363", "pci": "0000:af:00.0", "serialNumber": "SV-0",
   "drives": [{"deviceId": 8, "enclosure": 252, "slot": 1, "serialNumber": "D-0"}]},
  {"id": 1, "deviceId": "0x005d", "subDeviceId": "0x9363", "pci": "0000:d8:00.0",
   "drives": [{"deviceId": 8, "enclosure": 252, "slot": 1, "serialNumber": "D-1"}]}]})";

class MegaRAIDFactoryEvents : public qevtest::StandInFactoryTest {};

// The callback thread's analysis reads and writes a controller's id and location under its mutex
// while the factory matches the controllers: run under ThreadSanitizer, no race is reported.
TEST_F(MegaRAIDFactoryEvents, EventsOverlapDiscoveries) {
  fixture(kEventFixture);
  ASSERT_EQ(lib().qevStoreInit(), 1);
  lib().cacheBuild("All");
  qevMegaRAIDControllerFactory* factory = qevMegaRAIDControllerFactory::getInstance();
  std::vector<IqevStorageController*> out;
  ASSERT_EQ(factory->discoverControllers(out), 0);
  ASSERT_EQ(out.size(), 2u);
  for (IqevStorageController* c : out) {
    qevStorageControllerInfo info;
    ASSERT_EQ(c->discoverInventory(info), 0);
    c->release();
  }
  ASSERT_EQ(qevSASLSIEvent::getInstance()->RegisterForAEN(&handleEvent, {0, 1}), 1);

  // Every event is raised, whatever the scheduling, and each raise waits for its callback; the
  // discoveries go on until the last one has been analysed, so the two overlap for its whole run.
  std::atomic<bool> raised{false};
  std::atomic<int> answered{0};
  std::thread raiser([&] {
    // A controller event of the information class: analysed, raises nothing.
    _SL_EVENT_DETAIL_T n = qevtest::notification(0, 0x0020, 0, 0x0C, 0, {}, "");
    for (int i = 0; i < 40; ++i) {
      n.ctrlId = static_cast<uint32_t>(i % 2);
      if (qevtest::StoreLibStandIn::get().raise(&n, 1) == 0) ++answered;
    }
    raised = true;
  });
  int discoveries = 0;
  bool listed = true;
  while (!raised || discoveries < 40) {
    out.clear();
    listed = listed && factory->discoverControllers(out) == 0 && out.size() == 2u;
    for (IqevStorageController* c : out) c->release();
    ++discoveries;
  }
  raiser.join();
  EXPECT_TRUE(listed);
  EXPECT_EQ(answered, 40);
  EXPECT_EQ(log_.count("Dropping the event as Device already in OK state."), 40);
}

// A storage build asks the library for the whole cache once, whatever the number of controllers:
// the factory's discovery refreshes it and every controller's record of that build is read from
// it. A controller asked on its own afterwards refreshes it again.
TEST_F(MegaRAIDFactoryEvents, AStorageBuildRefreshesTheCacheOnceForAllControllers) {
  fixture(kEventFixture);
  qevMegaRAIDControllerFactory* factory = qevMegaRAIDControllerFactory::getInstance();
  std::vector<std::string> serials;
  auto build = [&] {
    std::vector<IqevStorageController*> out;
    ASSERT_EQ(factory->discoverControllers(out), 0);
    ASSERT_EQ(out.size(), 2u);
    serials.clear();
    for (IqevStorageController* c : out) {
      qevStorageControllerInfo info;
      EXPECT_EQ(c->discoverInventory(info), 0);
      serials.push_back(info.getSerialNumber());
      c->release();
    }
  };
  const unsigned kDriveList = 4, kCtrlInfo = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);  // the first build loads the library; later ones find it loaded
    const unsigned lists = count(1, kDriveList), infos = count(1, kCtrlInfo);
    build();
    EXPECT_EQ(count(1, kDriveList) - lists, 2u);  // one drive list per controller
    EXPECT_EQ(count(1, kCtrlInfo) - infos, 2u);
    EXPECT_EQ(serials, std::vector<std::string>({"SV-0", ""}));
  }
  std::vector<IqevStorageController*> out;
  factory->getControllers(out);
  const unsigned lists = count(1, kDriveList);
  qevStorageControllerInfo info;
  EXPECT_EQ(out[0]->discoverInventory(info), 0);
  EXPECT_EQ(count(1, kDriveList) - lists, 2u);
  for (IqevStorageController* c : out) c->release();
}

// The factory matches its controllers against the answer of the refresh of the same build, the
// answer the build's event registration follows: a controller added or reset with a new id has
// its object in the first build that lists it, and a list query that fails retires nothing.
TEST_F(MegaRAIDFactoryEvents, ABuildsControllersFollowTheRefreshOfThatBuild) {
  struct Case {
    const char* name;
    std::function<void(Json::Value&)> edit;
    std::vector<uint32_t> ids;  // of the controllers after one more build
  };
  auto added = [](Json::Value& h) {
    Json::Value c = h["controllers"][0];
    c["id"] = 2;
    c["pci"] = "0000:3b:00.0";
    c["serialNumber"] = "SV-2";
    h["controllers"].append(c);
  };
  auto renumbered = [](Json::Value& h) { h["controllers"][0]["id"] = 5; };
  auto listFails = [](Json::Value& h) { h["failures"][0]["command"] = "0/3"; };
  const std::vector<Case> cases = {
      {"a controller added", added, {0, 1, 2}},
      {"controller 0 reset with id 5", renumbered, {5, 1}},
      {"the list query fails", listFails, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qevMegaRAIDControllerFactory* factory = qevMegaRAIDControllerFactory::getInstance();
    factory->shutdownFactory();
    qev::testing::resetMegaRAIDControllerFactory();
    qev::testing::resetMegaRAIDControllerClass();
    qev::testing::resetStoreLib();
    Json::Value host;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(kEventFixture);
    ASSERT_TRUE(Json::parseFromStream(b, in, &host, &errors));
    Json::StreamWriterBuilder w;
    fixture(Json::writeString(w, host));
    std::vector<IqevStorageController*> out;
    ASSERT_EQ(factory->discoverControllers(out), 0);
    for (IqevStorageController* x : out) x->release();
    c.edit(host);
    fixture(Json::writeString(w, host));
    out.clear();
    ASSERT_EQ(factory->discoverControllers(out), 0);
    std::vector<uint32_t> ids;
    for (IqevStorageController* x : out) {
      ids.push_back(static_cast<qevMegaRAIDController*>(x)->getStoreLibCtrlId());
      qevStorageControllerInfo info;
      EXPECT_EQ(x->discoverInventory(info), 0) << "every controller of the build has its record";
      x->release();
    }
    EXPECT_EQ(ids, c.ids);
  }
}

}  // namespace
