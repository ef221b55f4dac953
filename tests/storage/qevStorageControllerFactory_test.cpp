// Factory base class: the controller list, hand-out with references, shutdown and deletion.
#include <gtest/gtest.h>

#include "support/storage_fakes.h"

namespace {

using qevtest::FakeController;
using qevtest::FakeFactory;

struct Listed {
  // The counter is shared with the controllers, so it can still be read after they are destroyed.
  // The factory's list owns the reference each controller is created with, and the pointer
  // returned by add is just borrowed.
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
  FakeController* add(FakeFactory& f, uint8_t family) {
    FakeController* c = new FakeController(family, destroyed);
    f.add(c);
    return c;
  }
};

// Gives back the reference that getControllers took for each entry, then empties the list so that
// no pointer is released twice.
void releaseAll(std::vector<IqevStorageController*>& list) {
  for (IqevStorageController* c : list) c->release();
  list.clear();
}

TEST(StorageFactory, GetControllersFiltersByFamilyAndHandsOutReferences) {
  FakeFactory f;
  Listed l;
  FakeController* intel = l.add(f, STORAGE_FAMILY_INTEL_SATA_RAID);
  FakeController* mr = l.add(f, STORAGE_FAMILY_LSI_MEGARAID);

  FakeController* stale = new FakeController;  // the caller's old entry is dropped, not released
  std::vector<IqevStorageController*> list{stale};
  f.getControllers(STORAGE_FAMILY_LSI_MEGARAID, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], mr);
  // One reference belongs to the factory's list and one to the caller. The controller of the other
  // family was filtered out and stays at one.
  EXPECT_EQ(mr->getReferenceCount(), 2);
  EXPECT_EQ(intel->getReferenceCount(), 1);
  EXPECT_EQ(stale->getReferenceCount(), 1);
  stale->release();
  releaseAll(list);
  EXPECT_EQ(mr->getReferenceCount(), 1);

  f.getControllers(STORAGE_FAMILY_ALL, list);
  EXPECT_EQ(list, (std::vector<IqevStorageController*>{intel, mr}));
  // A controller handed out stays valid for its holder after the factory lets it go.
  f.deleteControllers(STORAGE_FAMILY_ALL);
  EXPECT_EQ(f.listed(), 0u);
  // The factory has dropped its two references, but the two handed out by getControllers still
  // keep both controllers alive.
  EXPECT_EQ(l.destroyed->load(), 0);
  releaseAll(list);
  EXPECT_EQ(l.destroyed->load(), 2);
}

TEST(StorageFactory, DeleteControllersByFamily) {
  FakeFactory f;
  Listed l;
  l.add(f, STORAGE_FAMILY_INTEL_SATA_RAID);
  FakeController* mr = l.add(f, STORAGE_FAMILY_LSI_MEGARAID);
  l.add(f, STORAGE_FAMILY_ADAPTEC_SMARTRAID);
  // Families combine as bits in one mask, so a single call removes two of the three controllers
  // and leaves the MegaRAID one listed.
  f.deleteControllers(STORAGE_FAMILY_INTEL_SATA_RAID | STORAGE_FAMILY_ADAPTEC_SMARTRAID);
  EXPECT_EQ(l.destroyed->load(), 2);
  std::vector<IqevStorageController*> list;
  f.getControllers(STORAGE_FAMILY_ALL, list);
  EXPECT_EQ(list, (std::vector<IqevStorageController*>{mr}));
  releaseAll(list);
  f.deleteControllers(STORAGE_FAMILY_ALL);
  EXPECT_EQ(l.destroyed->load(), 3);
}

TEST(StorageFactory, ShutdownRemovesLiveControllersAndReleasesRemovedOnes) {
  FakeFactory f;
  Listed l;
  FakeController* removed = l.add(f, STORAGE_FAMILY_LSI_MEGARAID);
  removed->markRemoved();
  FakeController* live = l.add(f, STORAGE_FAMILY_LSI_MEGARAID);
  live->acquire();  // the test keeps one to look at it afterwards
  // The two controllers take different paths. The one already marked removed just loses the list's
  // reference and is destroyed. The live one is first taken through event disabling and device
  // removal, in that order, and then released: 2 references minus the list's 1 leaves the test's
  // own.
  f.shutdownFactory();
  EXPECT_EQ(f.listed(), 0u);
  EXPECT_EQ(l.destroyed->load(), 1);  // the removed one
  EXPECT_EQ(live->calls(), (std::vector<std::string>{"disableEvents", "processDeviceRemoval"}));
  EXPECT_TRUE(live->isRemoved());
  EXPECT_EQ(live->getReferenceCount(), 1);
  live->release();
  EXPECT_EQ(l.destroyed->load(), 2);
  f.shutdownFactory();  // an empty list: nothing more
  EXPECT_EQ(l.destroyed->load(), 2);
}

TEST(StorageFactory, DestructorReleasesNothingAndBaseAnswers) {
  Listed l;
  FakeController* kept;
  {
    FakeFactory f;
    kept = l.add(f, STORAGE_FAMILY_LSI_MEGARAID);
  }
  // The factory is gone, yet the count is still 1. Whoever destroys a factory without
  // shutdownFactory or deleteControllers must release its controllers, as the next lines do.
  EXPECT_EQ(l.destroyed->load(), 0);
  EXPECT_EQ(kept->getReferenceCount(), 1);
  kept->release();

  qevStorageControllerFactory base;
  EXPECT_TRUE(base.getSupportedControllerModels().empty());
  EXPECT_EQ(base.FindExistingController(1, 2, nullptr, nullptr), nullptr);
  EXPECT_NE(qevStorageControllerFactory::getInstance(), nullptr);
  // Repeated calls give the same pointer, so callers share one instance.
  EXPECT_EQ(qevStorageControllerFactory::getInstance(), qevStorageControllerFactory::getInstance());
}

}  // namespace
