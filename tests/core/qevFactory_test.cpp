/*
 * Checks the table that maps resource ids to managers, and the defaults a manager inherits from
 * the interface. Bindings live outside the factory objects: a registration or test binding made
 * anywhere is seen by the next qevFactory created. Tests that bind a local fake must therefore
 * unbind it before they return, and the list of registration failures keeps growing over the run.
 */
#include "core/qevFactory.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/host/HostResourceManager.h"
#include "support/fake_managers.h"

namespace {

TEST(Factory, OnlyIdsZeroToThreeCanHaveAManager) {
  qevFactory factory;
  for (int id : {-1, 4, 5, 6, 7, 8, 100, 105}) EXPECT_EQ(factory.createInstance(id), nullptr) << id;
  // The storage, Fibre Channel and Ethernet managers are not part of this build yet.
  for (int id : {0, 2, 3}) EXPECT_EQ(factory.createInstance(id), nullptr) << id;
}

// Nothing here binds the manager first, and two separate factories must return the same pointer.
TEST(Factory, HostManagerIsBoundAtLoadAndAlwaysTheSame) {
  qevResourceManager* host = HostResourceManager::getInstance();
  EXPECT_EQ(qevFactory().createInstance(1), host);
  EXPECT_EQ(qevFactory().createInstance(1), host);
}

TEST(Factory, TestBindingReplacesAndRestores) {
  qevtest::FakeResourceManager fake;
  // Read instead of assumed null, so the check after the scope holds whatever was bound to row 3
  // before.
  qevResourceManager* before = qevFactory().createInstance(3);
  {
    qevtest::BindManager bind(3, &fake);
    EXPECT_EQ(qevFactory().createInstance(3), &fake);
  }
  EXPECT_EQ(qevFactory().createInstance(3), before);
  // Id 8 has no row, so the binding has no effect and there is nothing to undo.
  EXPECT_EQ(qev::testing::bindResourceManager(8, &fake), nullptr);
  EXPECT_EQ(qevFactory().createInstance(8), nullptr);
}

// A registration binds the manager and its test-event handler to the row of its id, or binds
// nothing and is kept as a failure (logged when the job manager starts).
TEST(Factory, RegistrationBindsARowOrIsKeptAsAFailure) {
  qevtest::FakeResourceManager fake;
  const auto handler = [](int, const std::string&) {};
  // Failures from earlier tests or from load time may already be listed, so the checks below count
  // from this size.
  const size_t before = qev::resources::registrationFailures().size();
  // clang-format off
  const struct {
    // Each row breaks one condition: no such row, no manager, no handler, or a row already held by
    // a different manager. For id 1 that holder is the host manager.
    int id;
    qevResourceManager* rm;
    bool withHandler;
    const char* failure;
  } failing[] = {
      {4,   &fake,   true,  "resource id 4: no row in the table of managed resources"},
      {-1,  &fake,   true,  "resource id -1: no row in the table of managed resources"},
      {3,   nullptr, true,  "resource id 3: no manager"},
      {3,   &fake,   false, "resource id 3: its test events have no handler"},
      {1,   &fake,   true,  "resource id 1: bound to another manager already"},
  };
  // clang-format on
  for (const auto& row : failing) {
    qevManagerRegistration r(
        row.id, row.rm, row.withHandler ? qevTestEventHandler(handler) : qevTestEventHandler());
    EXPECT_FALSE(r.bound()) << row.failure;
  }
  std::vector<std::string> failures = qev::resources::registrationFailures();
  // ASSERT, because the loop below indexes the list and would run past its end if entries were
  // missing.
  ASSERT_EQ(failures.size(), before + std::size(failing));
  for (size_t i = 0; i < std::size(failing); ++i)
    EXPECT_EQ(failures[before + i], failing[i].failure);
  EXPECT_EQ(qevFactory().createInstance(3), nullptr) << "a failed registration binds nothing";
  EXPECT_EQ(qevFactory().createInstance(1), HostResourceManager::getInstance());

  // A row nobody bound takes the manager, and its owner the handler.
  std::vector<int> raised;
  // The handler captures raised by reference, so it must not stay registered after this test
  // returns.
  qevManagerRegistration nic(3, &fake, [&](int id, const std::string&) { raised.push_back(id); });
  EXPECT_TRUE(nic.bound());
  EXPECT_EQ(qevFactory().createInstance(3), &fake);
  // Registering returns the handler that was there before, so passing nullptr both fetches the one
  // nic installed and removes it.
  qevTestEventHandler bound = qevRegisterTestEventHandler(qev::event::kOwnerEthernet, nullptr);
  ASSERT_TRUE(static_cast<bool>(bound));
  bound(680, "");
  EXPECT_EQ(raised, std::vector<int>{680});
  // Binding the manager a row already has is no failure, but it installs a handler again, which
  // the next line has to clear.
  EXPECT_TRUE(qevManagerRegistration(3, &fake, handler).bound()) << "the same manager again";
  qevRegisterTestEventHandler(qev::event::kOwnerEthernet, nullptr);
  // fake is a local, so row 3 must let go of it before the test ends.
  qev::testing::bindResourceManager(3, nullptr);
  EXPECT_EQ(qev::resources::registrationFailures().size(), before + std::size(failing));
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

// A caller gets 0 from a manager without this data and finds its output untouched, so 0 does not
// mean that something was written. The "keep" entries would reveal a default that clears or
// appends.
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
