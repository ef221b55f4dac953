/*
 * Checks the plain records that hold host facts and collection settings. A new record starts with
 * zeros and empty texts, a copy owns its own memory summary and address list, and texts come back
 * byte for byte. The getters for the nested records return pointers into the owner, so a change
 * made through them changes the owner.
 */
#include "core/host/qevHostOSInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(HostRecords, NewRecordsHoldZerosAndEmptyTexts) {
  qevHostOSInfo info;
  EXPECT_EQ(info.getOSMemorySummary()->getTotalSystemMemGiB(), 0.0);
  EXPECT_EQ(info.getOSMemorySummary()->getTotalFreeSystemMemoryGiB(), 0.0);
  EXPECT_EQ(info.getOSType(), 0);
  EXPECT_EQ(info.getCrashKernelMemBytes(), 0);
  EXPECT_TRUE(info.getHostName().empty());
  EXPECT_TRUE(info.getIPv4Addresses()->getIPv4Address().empty());
  qevCollectionInfo c;
  EXPECT_EQ(c.getCollectionFrequencyMin(), 0);
  EXPECT_TRUE(c.getCollectionType().empty());
  EXPECT_TRUE(c.getLastCollection().empty());
}

TEST(HostRecords, CopiesAreIndependentAndAccessReachesTheOwner) {
  qevHostOSInfo original;
  original.setHostName("esx-1");
  original.setIPv4Addresses({"10.0.0.1", "10.0.0.2"});
  original.setOSMemorySummary(64, 47);

  // Every change from here to the next check goes to the copy; if the nested records were shared,
  // the original would lose its 64 GiB or its two addresses.
  qevHostOSInfo copy = original;
  copy.setIPv4Addresses({});
  copy.getOSMemorySummary()->setTotalSystemMemGiB(1);
  copy.setHostName("other");
  EXPECT_TRUE(copy.getIPv4Addresses()->getIPv4Address().empty());

  EXPECT_EQ(original.getHostName(), "esx-1");
  EXPECT_EQ(original.getIPv4Addresses()->getIPv4Address(),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(original.getOSMemorySummary()->getTotalSystemMemGiB(), 64.0);

  original.getOSMemorySummary()->setTotalFreeSystemMemGiB(3);
  original.getIPv4Addresses()->setIPv4Address({"192.168.1.9"});
  EXPECT_EQ(original.getOSMemorySummary()->getTotalFreeSystemMemoryGiB(), 3.0);
  EXPECT_EQ(original.getIPv4Addresses()->getIPv4Address(), std::vector<std::string>{"192.168.1.9"});
}

TEST(HostRecords, TextsAreStoredAsGiven) {
  qevHostOSInfo info;
  // The length 7 is needed because the text holds a NUL: without it the string would stop after "
  // a".
  const std::string raw = std::string("  a\0b \n", 7);
  info.setOSDescription(raw);
  info.setKDumpSvcsStatus(raw);
  EXPECT_EQ(info.getOSDescription(), raw);
  EXPECT_EQ(info.getKDumpSvcsStatus(), raw);
}

}  // namespace
