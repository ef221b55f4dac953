// Fibre Channel adapter records: presets, status, copies and the adapter name field.
#include "adapters/fc/qevFCDeviceInfo.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

namespace {

TEST(FCDeviceInfo, FreshRecordHoldsThePresets) {
  qevFCDeviceInfo r;
  // The ten texts share one preset, with the location read through its own object; the description
  // checked after the loop differs and starts empty.
  for (const std::string& text :
       {r.getqevFCSlot(), r.getqevFCModel(), r.getqevFCSerialNumber(), r.getqevFCPartNumber(),
        r.getqevFCFirmwareVersion(), r.getqevFCRomVersion(), r.getqevFCWWPN(), r.getqevFCWWNN(),
        r.getqevFCManufacturer(), r.getqevFCOemPhyLoc().getFCPhysicalLocation()})
    EXPECT_EQ(text, "Not Available");
  EXPECT_EQ(r.getqevFCDescription(), "");
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceState(), 0);
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceHealth(), 0);
  EXPECT_EQ(r.entryCount, 0);
  EXPECT_EQ(r.adapterIndex, 0u);
  EXPECT_EQ(r.adapterHandle, 0u);
  EXPECT_EQ(r.adapterName[0], '\0');
}

TEST(FCDeviceInfo, StatusSetsBothParts) {
  qevFCDeviceInfo r;
  r.setqevFCStatus(QEV_STATE_ONLINE, QEV_HEALTH_OK);
  // Plain numbers pin the enum values because the two text maps are indexed by them: 15 must land
  // on "Online" and 2 on "OK".
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceState(), 15);
  EXPECT_EQ(r.getqevFCStatus().getFCDeviceHealth(), 2);
  EXPECT_STREQ(qevResourceStateMap[15], "Online");
  EXPECT_STREQ(qevResourceHealthMap[2], "OK");
}

TEST(FCDeviceInfo, CopiesAreIndependentAndKeepTheFullName) {
  auto original = std::make_unique<qevFCDeviceInfo>();
  const std::string name(127, 'n');  // the longest name the field holds
  // The extra byte copies the terminating NUL, 128 bytes in all, so that the field can be read
  // back as a C string.
  memcpy(original->adapterName, name.c_str(), name.size() + 1);
  original->setqevFCWWNN("20:00:00:24:ff:7e:1a:00");
  original->setqevOemPhyLoc("0123456789ABCDEF");
  original->setqevFCStatus(QEV_STATE_LINKDOWN, QEV_HEALTH_CRITICAL);
  // The copy must come before the original is changed and then freed. Text shared by the two
  // records would show up below as "changed", as a leading 'x' or as a read of freed memory.
  qevFCDeviceInfo copy = *original;
  original->setqevFCWWNN("changed");
  original->adapterName[0] = 'x';
  original.reset();
  EXPECT_EQ(std::string(copy.adapterName), name);
  EXPECT_EQ(copy.getqevFCWWNN(), "20:00:00:24:ff:7e:1a:00");
  EXPECT_EQ(copy.getqevFCOemPhyLoc().getFCPhysicalLocation(), "0123456789ABCDEF");
  EXPECT_EQ(copy.getqevFCStatus().getFCDeviceState(), 12);
}

}  // namespace
