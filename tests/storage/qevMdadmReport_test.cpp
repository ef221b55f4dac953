// The mdadm platform report parser and the look-up by PCI address.
#include "storage/qevMdadmReport.h"

#include <gtest/gtest.h>

namespace {

TEST(MdadmReport, EachVersionBelongsToTheFirstControllerAfterIt) {
  // Read line by line, 5.2 pairs with 17.0. The 11.5 controller then arrives with no version
  // waiting and makes no pair. 6.3 waits next, 6.4 does not overwrite it, and 0e.0 takes 6.3.
  const std::string report =
      "          Version : 5.2\n"
      "       Controller : /sys/devices/pci0000:00/0000:00:17.0 (SATA)\n"
      "       Controller : /sys/devices/pci0000:00/0000:00:11.5 (sSATA)\n"
      "          Version : 6.3\n"
      "          Version : 6.4\n"
      "       Controller : /sys/devices/pci0000:00/0000:00:0e.0 (VMD)";
  std::vector<qevMdadmPair> pairs = parseMdadmPlatformReport(report);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].version, "5.2");
  EXPECT_EQ(pairs[0].controller, "/sys/devices/pci0000:00/0000:00:17.0 (SATA)");
  EXPECT_EQ(pairs[1].version, "6.3");  // a second version line while looking for a controller
  EXPECT_STREQ(findMdadmFirmwareVersion(pairs, "0000:00:17.0"), "5.2");
  EXPECT_EQ(findMdadmFirmwareVersion(pairs, "0000:00:11.5"), nullptr);
  EXPECT_STREQ(findMdadmFirmwareVersion(pairs, "0000:00:0e.0"), "6.3");
}

TEST(MdadmReport, AtMostTenPairsAndNothingFromOtherText) {
  std::string report;
  // Twelve complete pairs are offered, v0 to v11, but the result stops at ten, so the last one
  // kept is v9 at index 9.
  for (int i = 0; i < 12; ++i)
    report += "Version : v" + std::to_string(i) + "\nController : c" + std::to_string(i) + "\n";
  std::vector<qevMdadmPair> pairs = parseMdadmPlatformReport(report);
  ASSERT_EQ(pairs.size(), 10u);
  EXPECT_EQ(pairs[9].version, "v9");
  // Half a pair gives nothing, and the last row has both lines but no space before the colons, so
  // neither is recognised.
  const char* rows[] = {"", "\n\n", "Controller : c\n", "Version : v\n",
                        "Version: v\nController: c\n"};
  for (const char* r : rows) EXPECT_TRUE(parseMdadmPlatformReport(r).empty()) << r;
}

}  // namespace
