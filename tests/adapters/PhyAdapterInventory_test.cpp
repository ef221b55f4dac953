/*
 * Checks the adapter record as a plain value: a new one holds empty texts and speed 0, setters
 * store what they are given, and a copy can change without touching its source.
 */
#include "adapters/nic/PhyAdapterInventory.h"

#include <gtest/gtest.h>

namespace {

TEST(PhyAdapterInventory, NewRecordIsEmptyAndCopiesAreIndependent) {
  PhyAdapterInventory a;
  for (const std::string& t :
       {a.getNICModel(), a.getSerialNumber(), a.getPartNumber(), a.getFirmVersion(),
        a.getDeviceName(), a.getMACAddress(), a.getPCIDescription(), a.getPhyLocation(),
        a.getState(), a.getHealth(), a.getLinkStatus(), a.getIntfName(), a.getManufacturer()}) {
    EXPECT_EQ(t, "");
  }
  EXPECT_EQ(a.getSpeed(), 0);

  a.setIntfName("vmnic0");
  a.setHealth("OK");
  a.setSpeed(-5);  // stored as given; only discovery turns negative speeds into 0
  // Only b is changed after this copy, so a keeping its values shows that they share no state.
  PhyAdapterInventory b = a;
  b.setHealth("");
  b.setIntfName("vmnic1");
  EXPECT_EQ(a.getHealth(), "OK");
  EXPECT_EQ(a.getIntfName(), "vmnic0");
  EXPECT_EQ(b.getHealth(), "") << "an empty text replaces the old value";
  EXPECT_EQ(b.getSpeed(), -5);
}

}  // namespace
