// The table of managed resources against the whole library: this program links every area of
// libqev, so each row must find the manager (and the test-event handler) that its subsystem
// registered while the library loaded. A manager whose registration line is missing or wrong,
// or a row added without its manager, fails here.
#include "core/qevManagedResources.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/qevFactory.h"
#include "core/qevServer.h"

namespace {

namespace res = qev::resources;

TEST(ManagedResources, EveryRowIsBoundToTheManagerItsSubsystemRegistered) {
  EXPECT_EQ(res::registrationFailures(), std::vector<std::string>{});
  qevFactory factory;
  for (const res::ManagedResource& row : res::kManagedResources) {
    auto name = moduleNameMap.find(row.id);
    ASSERT_NE(name, moduleNameMap.end()) << row.id;
    EXPECT_NE(factory.createInstance(row.id), nullptr) << name->second << " has no manager";
    // Taken out and put back: the handler its registration left for the row's owner.
    qevTestEventHandler handler = qevRegisterTestEventHandler(row.testEventOwner, nullptr);
    EXPECT_TRUE(static_cast<bool>(handler)) << name->second << " has no test-event handler";
    qevRegisterTestEventHandler(row.testEventOwner, std::move(handler));
  }
}

}  // namespace
