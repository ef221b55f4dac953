#include "core/qevFactory.h"

#include <gtest/gtest.h>

#include "core/host/HostResourceManager.h"
#include "support/fake_managers.h"

namespace {

TEST(Factory, OnlyIdsZeroToThreeCanHaveAManager) {
  qevFactory factory;
  for (int id : {-1, 4, 5, 6, 7, 8, 100, 105}) EXPECT_EQ(factory.createInstance(id), nullptr) << id;
  // The storage, Fibre Channel and Ethernet managers are not part of this build yet.
  for (int id : {0, 2, 3}) EXPECT_EQ(factory.createInstance(id), nullptr) << id;
}

TEST(Factory, HostManagerIsBoundAtLoadAndAlwaysTheSame) {
  qevResourceManager* host = HostResourceManager::getInstance();
  EXPECT_EQ(qevFactory().createInstance(1), host);
  EXPECT_EQ(qevFactory().createInstance(1), host);
}

TEST(Factory, TestBindingReplacesAndRestores) {
  qevtest::FakeResourceManager fake;
  qevResourceManager* before = qevFactory().createInstance(3);
  {
    qevtest::BindManager bind(3, &fake);
    EXPECT_EQ(qevFactory().createInstance(3), &fake);
  }
  EXPECT_EQ(qevFactory().createInstance(3), before);
  EXPECT_EQ(qev::testing::bindResourceManager(8, &fake), nullptr);
  EXPECT_EQ(qevFactory().createInstance(8), nullptr);
}

// A manager that keeps the interface's defaults.
class PlainManager : public qevResourceManager {
 public:
  void cacheBuild() override {}
  void stopResourceManagerJob() override {}
  void init() override {}
  void startInventory() override {}
  int getInventoryJsonObject(std::vector<Json::Value>& out) override {
    out.assign(1, Json::Value("x"));
    return 0;
  }
  bool isRunning() override { return true; }
  bool isInventoryReady(int) override { return true; }
};

TEST(ResourceManagerInterface, DefaultsAnswerZeroAndWriteNothing) {
  PlainManager rm;
  qevResourceManager& base = rm;
  const std::vector<Json::Value> sentinel = {Json::Value("keep")};
  for (int type = 0; type <= 5; ++type) {
    std::vector<Json::Value> out = sentinel;
    EXPECT_EQ(base.getInventoryJsonObject2(type, out), 0);
    EXPECT_EQ(out, sentinel) << type;
  }
  std::vector<Json::Value> files = sentinel;
  EXPECT_EQ(base.getFileServiceJsonObject(files), 0);
  EXPECT_EQ(files, sentinel);
  Json::Value telemetry("keep");
  EXPECT_EQ(base.getTelemetryJsonObject(telemetry), 0);
  EXPECT_EQ(telemetry, Json::Value("keep"));
}

}  // namespace
