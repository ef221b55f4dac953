// Controller base class: construction, references, copies under the controller's mutex.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/storage_fakes.h"

namespace {

using qevtest::FakeController;

// A bare base controller, with the protected members visible.
class BareController : public qevStorageController {
 public:
  uint32_t flags() const { return eventFlags.load(); }
  int failureState() const { return failureEventState; }
  // Covers the remembered lists and the device name map together, so one check shows that a new
  // controller has no earlier discovery to compare with.
  bool lastListsEmpty() const {
    return lastDiskInfoList.empty() && lastLogicalDiskInfoList.empty() &&
           lastStorageEnclosureInfoList.empty() && deviceNameMap.empty();
  }
};

TEST(StorageController, FreshControllerState) {
  // A controller starts with one reference that belongs to its creator. It lives on the heap and
  // is ended with release, not delete, because the last release destroys it.
  BareController* c = new BareController;
  EXPECT_EQ(c->getReferenceCount(), 1);
  EXPECT_FALSE(c->isRemoved());
  EXPECT_EQ(c->getFamilyFlags(), 0);
  EXPECT_TRUE(c->getNewDevice());
  EXPECT_FALSE(c->getFoundOnFirstDiscoveryPass());
  EXPECT_EQ(c->flags(), 0u);
  EXPECT_EQ(c->failureState(), -1);
  EXPECT_TRUE(c->lastListsEmpty());
  EXPECT_EQ(c->getPciLocation(), "");
  EXPECT_EQ(c->getPortListSize(), 0u);
  EXPECT_TRUE(c->getPhysicalDrivesInventory().empty());
  EXPECT_TRUE(c->getLogicalDiskInventory().empty());
  EXPECT_TRUE(c->getStorageEnclosureInventory().empty());
  EXPECT_EQ(c->getInventory().getModel(), "");
  EXPECT_EQ(c->getMaxSupportedControllerPorts(), 0u);
  // Trivial base answers.
  std::vector<qevLogicalDiskInfo> volumes(1);
  // The vectors start with different non-zero sizes, so a base method that cleared or filled its
  // argument would show up in the size checks below.
  std::vector<qevStorageEnclosureInfo> enclosures(2);
  EXPECT_EQ(c->discoverLogicalDiskInventory(volumes), 0);
  EXPECT_EQ(c->discoverStorageEnclosureInventory(enclosures), 0);
  EXPECT_EQ(volumes.size(), 1u);
  EXPECT_EQ(enclosures.size(), 2u);
  EXPECT_TRUE(c->isEventsEnabled());
  qevDiskInfo d;
  EXPECT_EQ(c->discoverPhysicalDiskSlotNumber(d), -1);
  EXPECT_TRUE(c->validatePhysicalDisk(d));
  c->populateDeviceNameMap();
  EXPECT_EQ(c->getLogicalDeviceName("sda"), "");
  EXPECT_EQ(c->getLogicalDeviceName(""), "");
  // These two flags belong to the class, not to one controller. The check therefore relies on no
  // earlier test in the same process having cleared them.
  EXPECT_TRUE(qevStorageController::isSSDStatPageSupp);
  EXPECT_TRUE(qevStorageController::isTempStatPageSupp);
  c->release();
}

TEST(StorageController, PortListOperations) {
  BareController* c = new BareController;
  for (std::string p :
       {"/sys/class/scsi_host/host0", "/sys/class/scsi_host/host1", "/sys/class/scsi_host/host2"})
    c->addPort(p);
  // Deleting index 0 moves the later ports down: host1 becomes 0 and host2 becomes 1. The
  // setPort(1) call below therefore replaces host2.
  c->deletePort(0);
  EXPECT_EQ(c->getPortVector(),
            (std::vector<std::string>{"/sys/class/scsi_host/host1", "/sys/class/scsi_host/host2"}));
  std::string other = "/sys/class/scsi_host/host7";
  c->setPort(1, other);
  EXPECT_EQ(c->getPort(1), other);
  EXPECT_EQ(c->getPortListSize(), 2u);
  c->clearPortList();
  EXPECT_EQ(c->getPortListSize(), 0u);
  c->setNewDevice(false);
  EXPECT_FALSE(c->getNewDevice());
  c->release();
}

TEST(StorageController, LastReleaseDestroysExactlyOnce) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  FakeController* c = new FakeController(STORAGE_FAMILY_LSI_MEGARAID, destroyed);
  c->acquire();
  EXPECT_EQ(c->getReferenceCount(), 2);
  c->release();
  EXPECT_EQ(destroyed->load(), 0);
  // acquire ignores the removed flag.
  c->markRemoved();
  // The count goes from 1 to 2 even after removal, so it takes two releases to reach zero and
  // destroy the object.
  c->acquire();
  EXPECT_EQ(c->getReferenceCount(), 2);
  c->release();
  c->release();
  EXPECT_EQ(destroyed->load(), 1);
}

TEST(StorageController, ConcurrentAcquireAndReleaseDestroyOnce) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  FakeController* c = new FakeController(STORAGE_FAMILY_LSI_MEGARAID, destroyed);
  constexpr int kThreads = 8, kRounds = 2000;
  // Every thread holds one reference of its own and juggles more on top of it.
  for (int i = 0; i < kThreads; ++i) c->acquire();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([c] {
      for (int r = 0; r < kRounds; ++r) {
        c->acquire();
        c->acquire();
        c->release();
        c->release();
      }
      c->release();
    });
  }
  // The count is settled once the workers have joined. They have given back everything they took,
  // 9 - 8 = 1, and the creator's reference has kept the object alive throughout.
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed->load(), 0);
  EXPECT_EQ(c->getReferenceCount(), 1);
  c->release();
  EXPECT_EQ(destroyed->load(), 1);
}

TEST(StorageController, CopiesAreTakenUnderTheLockAndStayUnchanged) {
  FakeController* c = new FakeController;
  qevStorageControllerInfo info;
  info.setModel("first");
  c->setRecord(info);
  qevDiskInfo d;
  d.setSerialNumber("A");
  c->setDrives({d});
  qevLogicalDiskInfo v;
  v.setDurableName("V");
  c->setVolumes({v});

  qevStorageControllerInfo out;
  // The serial number is set beforehand to show that the whole record is overwritten: the stored
  // record has none, so the old text must disappear.
  out.setSerialNumber("replaced");
  c->getInventory(out);
  EXPECT_EQ(out.getModel(), "first");
  EXPECT_EQ(out.getSerialNumber(), "");
  // Starting with three entries and ending with one proves that the call replaces the caller's
  // list and does not append to it.
  std::vector<qevDiskInfo> drives(3);
  c->getPhysicalDrivesInventory(drives);
  ASSERT_EQ(drives.size(), 1u);
  std::vector<qevLogicalDiskInfo> volumes;
  c->getLogicalDiskInventory(volumes);
  ASSERT_EQ(volumes.size(), 1u);
  std::vector<qevStorageEnclosureInfo> enclosures(1);
  c->getStorageEnclosureInventory(enclosures);
  EXPECT_TRUE(enclosures.empty());

  qevStorageControllerInfo byValue = c->getInventory();
  std::vector<qevDiskInfo> drivesByValue = c->getPhysicalDrivesInventory();
  // The stored record and drives change after the copies were taken. The copies must still say
  // "first" and "A", which shows they share nothing with the controller.
  info.setModel("second");
  c->setRecord(info);
  d.setSerialNumber("B");
  c->setDrives({d, d});
  EXPECT_EQ(byValue.getModel(), "first");
  EXPECT_EQ(out.getModel(), "first");
  ASSERT_EQ(drivesByValue.size(), 1u);
  EXPECT_EQ(drivesByValue[0].getSerialNumber(), "A");
  EXPECT_EQ(drives[0].getSerialNumber(), "A");

  // A copy waits while another thread holds the controller's mutex, and the recursive mutex
  // lets the holder copy too.
  std::atomic<bool> copied{false};
  // The thread is declared outside the locked block so that it can be joined after the mutex is
  // free. Joining inside would deadlock, because the reader is waiting for that mutex.
  std::thread reader;
  {
    std::lock_guard<std::recursive_mutex> g(c->lock());
    EXPECT_EQ(c->getInventory().getModel(), "second");
    reader = std::thread([&] {
      c->getPhysicalDrivesInventory();
      copied = true;
    });
    // The pause gives the reader time to reach the mutex. If the thread starts late, the flag is
    // still false, so slow scheduling cannot make this check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(copied.load());
  }
  reader.join();
  EXPECT_TRUE(copied.load());
  c->release();
}

TEST(StorageController, ConcurrentCopiesAndWritesUnderTheMutex) {
  FakeController* c = new FakeController;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    qevDiskInfo d;
    for (int i = 0; !stop.load(); ++i) {
      d.setSerialNumber(std::to_string(i));
      // The list length cycles through 0 to 4 and each serial is at least one digit long. An empty
      // serial in a copy would therefore mean that the copy was not taken whole.
      c->setDrives(std::vector<qevDiskInfo>(static_cast<size_t>(i % 5), d));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::vector<qevDiskInfo> copy = c->getPhysicalDrivesInventory();
    for (qevDiskInfo& d : copy) EXPECT_FALSE(d.getSerialNumber().empty());
  }
  // The writer loops until it sees the flag, so the flag comes before the join. The controller is
  // released last, since the writer uses it until it ends.
  stop = true;
  writer.join();
  c->release();
}

}  // namespace
