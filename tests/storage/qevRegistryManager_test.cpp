// Self-registration registries. Registration cannot be undone, so this file runs in a process of
// its own and each case registers entries nothing else uses.
#include <gtest/gtest.h>

#include "support/storage_fakes.h"

namespace {

using qevtest::FakeFactory;
using FactoryRegistry = qevRegistryManager<IqevStorageControllerFactory*>;
using ClassRegistry = qevRegistryManager<_QEV_STORAGE_CONTROLLER_CLASS_METADATA>;

// The claim functions are not called in these tests. Their addresses serve to tell which
// registration's record is in the list.
bool claimA(uint32_t, uint32_t, std::string&, bool, qevStorageController** out) {
  *out = nullptr;
  return false;
}
bool claimB(uint32_t, uint32_t, std::string&, bool, qevStorageController** out) {
  *out = nullptr;
  return true;
}
void refresh() {}

TEST(StorageRegistry, SameFactoryTwiceLeavesOneEntryAtTheEnd) {
  // The factories are static because the registry keeps their pointers after this test returns.
  // Positions are counted from the size found at the start, since earlier entries cannot be taken
  // out.
  static FakeFactory first, second;
  const size_t before = FactoryRegistry::_registryList().size();
  FactoryRegistry a(&first);
  FactoryRegistry b(&second);
  FactoryRegistry again(&first);
  const auto& list = FactoryRegistry::_registryList();
  ASSERT_EQ(list.size(), before + 2);
  EXPECT_EQ(list[before], &second);
  EXPECT_EQ(list[before + 1], &first);
}

TEST(StorageRegistry, ClassEntryWithTheSameNameReplacesTheOldOne) {
  const size_t before = ClassRegistry::_registryList().size();
  ClassRegistry a({"classA", claimA, refresh});
  ClassRegistry b({"classB", claimA, nullptr});
  // The match is by className. The old record leaves its place and the new one goes to the end as
  // a whole, so refresh is not carried over into the null field.
  ClassRegistry replaced({"classA", claimB, nullptr});
  const auto& list = ClassRegistry::_registryList();
  ASSERT_EQ(list.size(), before + 2);
  EXPECT_EQ(list[before].className, "classB");
  EXPECT_EQ(list[before + 1].className, "classA");
  EXPECT_EQ(list[before + 1].claimDevice, &claimB);
  EXPECT_EQ(list[before + 1].refreshVendorInterfaceCache, nullptr);
}

}  // namespace
