/*
 * Pins the version texts and spot-checks the map from module number to name, including gaps in the
 * numbering: 8 and 99 have no entry, though 7 and 105 do.
 */
#include "foundation/qevVersion.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionTest, TextsAndModuleNames) {
  EXPECT_EQ(qevVersion, "3.2.3.1");
  EXPECT_EQ(qevVersionString, "Version-3.2.3.1");
  EXPECT_EQ(moduleNameMap.size(), 14u);
  EXPECT_EQ(moduleNameMap.at(MODULE_NAME(0)), "FibreChannelDevices");
  EXPECT_EQ(moduleNameMap.at(MODULE_NAME(3)), "EthernetDevices");
  EXPECT_EQ(moduleNameMap.at(MODULE_NAME(7)), "TrustedPlatformModule");
  EXPECT_EQ(moduleNameMap.at(MODULE_NAME(105)), "NumastatTelemetry");
  EXPECT_EQ(moduleNameMap.count(MODULE_NAME(8)), 0u);
  EXPECT_EQ(moduleNameMap.count(MODULE_NAME(99)), 0u);
}

}  // namespace
