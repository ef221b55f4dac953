// The client's build of the foundation reads no SMBIOS: empty facts, an empty geo-ID map, no
// manufacturer, even on a host whose SMBIOS would answer.
#include <gtest/gtest.h>

#include "foundation/platformCheck.h"
#include "foundation/qevUtils.h"
#include "support/host_fakes.h"
#include "support/layout.h"

namespace {

TEST(ClientBuild, ReadsNoSmbios) {
  // The built-in paths, but the reader's device a missing file, which the daemon's build would try
  // and log.
  qevtest::ScopedLayout paths;
  paths.change([](qev::Layout& l) {
    l = qev::Layout();
    l.smbiosDevice = "/nonexistent-qev-smbios";
  });
  qevtest::LogCapture log;
  qevtest::FakeHostSystem host;
  host.systemInfo.push_back(qevtest::FakeHostSystem::system("YOX", "7305PID94617702"));
  host.slots.push_back(qevtest::FakeHostSystem::slot("PCIe r123u45p6i78", 0, 0x3b, 0));
  qevtest::ScopedHostSystem scoped(&host);

  qevUtils::initializeSMBIOS();
  qevUtils::initGeoIDMap();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(qevUtils::getPlatformFamily(), "");
    EXPECT_EQ(qevUtils::getSystemManufacturer(), "");
  }
  EXPECT_EQ(qevUtils::getGeoIDStr("0000:3b:00.0"), "NotAvailable");
  EXPECT_EQ(platformCheck::getCardManufacturer(), "");
  EXPECT_EQ(platformCheck::getDirectoryPath(), "/opt/yoxqev");
  EXPECT_EQ(platformCheck::getStartupFilePath(), "/opt/yoxqev/vital/yox");

  EXPECT_EQ(host.smbiosInitCalls, 0);
  EXPECT_TRUE(host.recordCalls.empty());
  // Only the header line of the empty map, and nothing about SMBIOS.
  EXPECT_EQ(log.count("QEV_UTILS: -----Printing GEoID PCIe location map-----"), 1)
      << testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("QEV_UTILS"), 1) << testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("SMBIOS"), 0) << testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("smbios"), 0) << testing::PrintToString(log.lines());
}

}  // namespace
