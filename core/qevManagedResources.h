// qevManagedResources: the one table of the managed resources, a row for each resource id that
// has a resource manager.
//
// A row holds what the service core needs to know of one managed resource:
//  - id: its MODULE_NAME number. foundation/qevVersion.h lists the same ids in
//    kManagedResourceIds (read by the configuration); a static_assert below keeps the two equal;
//  - member, shape: where a push puts the manager's elements in the inventory document;
//  - startRank, stopRank: its place in the job manager's start order and in its order of stops
//    and joins;
//  - reportRank: its place in the lists of the request server's own test event (708);
//  - testEventOwner, testEvents, locatedTestEvents: the owner number that getEventType answers
//    for the test events the manager raises, those event ids, and whether the client requires a
//    "PhysicalLocation" in a hand-written record with one of those ids.
// The factory, the job manager, the aggregator, the request server, getEventType and the client
// read these rows instead of listing resource ids of their own. A manager binds itself to its
// row with a qevManagerRegistration (core/qevFactory.h).
//
// kUnmanagedMembers names the document members the aggregator's member map also holds for
// resource ids without a manager; no push fills them. A document member is not a module name:
// id 1 is the module "HostOSInfo" and fills the member "Oem"; id 5 is the module "GPUDevices"
// (moduleNameMap, the configuration's device classes) and its member is named "Processors".
//
// Pure data and constexpr look-ups, with no code to link: the client includes it too.
//
// Thread-safety: constants only.
#ifndef QEV_CORE_QEVMANAGEDRESOURCES_H
#define QEV_CORE_QEVMANAGEDRESOURCES_H

#include <cstddef>

#include "core/qevEventIds.h"
#include "foundation/qevVersion.h"

namespace qev {
namespace resources {

// How a push puts a manager's elements into its document member(s).
enum class Shape {
  kArray,   // each element of getInventoryJsonObject appended to the array member
  kObject,  // the member is the element (the last one when there are several)
  kTyped,   // getInventoryJsonObject2 of the types 1.. appended to typedMembers, one per type
};

// A list of event ids.
struct IdList {
  const int* ids;
  size_t count;
  constexpr bool contains(int id) const {
    for (size_t i = 0; i < count; ++i)
      if (ids[i] == id) return true;
    return false;
  }
};
template <size_t N>
constexpr IdList idList(const int (&ids)[N]) {
  return IdList{ids, N};
}

struct ManagedResource {
  MODULE_NAME id;
  const char* member;  // the member in the document's "HostDataCollection"
  Shape shape;
  const char* const* typedMembers;  // kTyped: the member of inventory type 1, 2, ...; else null
  size_t typedCount;
  int startRank;
  int stopRank;
  int reportRank;
  int testEventOwner;  // qev::event::kOwner...
  IdList testEvents;
  bool locatedTestEvents;
};

namespace detail {
using namespace qev::event;
inline constexpr int kHostTestEvents[] = {kHostBooted, kPreviousShutdownGraceful,
                                          kPreviousShutdownNotGraceful, kDaemonStarted,
                                          kDaemonStopped};
inline constexpr int kStorageTestEvents[] = {
    kControllerRecovered, kControllerCritical, kDriveFailed,      kDrivePredictiveFailure,
    kDriveRecovered,      kVolumeDegraded,     kVolumeRecovered,  kBatteryNotice,
    kBatteryTest1180,     kBatteryFault1181,   kBatteryFault1182, kBatteryFault1183};
inline constexpr int kEthernetTestEvents[] = {kEthernetErrorsDetected, kEthernetLinkRecovered};
inline constexpr int kFibreChannelTestEvents[] = {kFibreChannelTest383,     kFibreChannelPortOnline,
                                                  kFibreChannelPortOffline, kFibreChannelLinkDown,
                                                  kFibreChannelPortFailed,  kFibreChannelTest390};
// Inventory types 1 controllers, 2 drives, 3 volumes, 4 enclosures.
inline constexpr const char* kStorageMembers[] = {"StorageControllers", "Drives", "Volumes",
                                                  "StorageEnclosures"};
}  // namespace detail

// clang-format off
// The rows, in resource-id order (the order of the aggregator's readiness check and push).
inline constexpr ManagedResource kManagedResources[] = {
  // id                          member                 shape           typed members               start stop 708 test-event owner           test events                              located
  {MODULE_FIBRE_CHANNEL_DEVICES, "FibreChannelDevices", Shape::kArray,  nullptr, 0,                 0,    3,   3,  event::kOwnerFibreChannel, idList(detail::kFibreChannelTestEvents), true},
  {MODULE_HOST_OS_INFO,          "Oem",                 Shape::kObject, nullptr, 0,                 1,    0,   0,  event::kOwnerHost,         idList(detail::kHostTestEvents),         false},
  {MODULE_STORAGE_CONTROLLERS,   "StorageControllers",  Shape::kTyped,  detail::kStorageMembers, 4, 2,    1,   1,  event::kOwnerStorage,      idList(detail::kStorageTestEvents),      false},
  {MODULE_ETHERNET_DEVICES,      "EthernetDevices",     Shape::kArray,  nullptr, 0,                 3,    2,   2,  event::kOwnerEthernet,     idList(detail::kEthernetTestEvents),     true},
};
// clang-format on
inline constexpr size_t kManagedCount = sizeof(kManagedResources) / sizeof(kManagedResources[0]);

// Document members of resource ids without a manager.
struct UnmanagedMember {
  MODULE_NAME id;
  const char* member;
};
inline constexpr UnmanagedMember kUnmanagedMembers[] = {
    {MODULE_GPU_DEVICES, "Processors"},
    {MODULE_INFINIBAND_DEVICES, "InfiniBandDevices"},
    {MODULE_TRUSTED_PLATFORM_MODULE, "TrustedPlatformModule"},
};

// The row of resource id, or nullptr.
constexpr const ManagedResource* find(int id) {
  for (const ManagedResource& r : kManagedResources)
    if (r.id == id) return &r;
  return nullptr;
}
// The position of id's row in kManagedResources, or -1.
constexpr int indexOf(int id) {
  for (size_t i = 0; i < kManagedCount; ++i)
    if (kManagedResources[i].id == id) return static_cast<int>(i);
  return -1;
}
// The row whose manager owns test event eventId, or nullptr (708, the request server's own, has
// none).
constexpr const ManagedResource* testEventRow(int eventId) {
  for (const ManagedResource& r : kManagedResources)
    if (r.testEvents.contains(eventId)) return &r;
  return nullptr;
}

// The resource ids ordered by one of the rank columns: order(&ManagedResource::stopRank)[k] is
// the id of rank k.
struct IdOrder {
  int ids[kManagedCount];
  constexpr const int* begin() const { return ids; }
  constexpr const int* end() const { return ids + kManagedCount; }
};
constexpr IdOrder order(int ManagedResource::*rank) {
  IdOrder o{};
  for (const ManagedResource& r : kManagedResources) o.ids[r.*rank] = r.id;
  return o;
}

namespace detail {
// Each rank column numbers the rows 0..n-1, each number once.
constexpr bool isPermutation(int ManagedResource::*rank) {
  for (size_t k = 0; k < kManagedCount; ++k) {
    int seen = 0;
    for (const ManagedResource& r : kManagedResources)
      if (r.*rank == static_cast<int>(k)) ++seen;
    if (seen != 1) return false;
  }
  return true;
}
// The rows are the foundation's managed ids, in the same (id) order.
constexpr bool matchesFoundation() {
  if (kManagedCount != sizeof(kManagedResourceIds) / sizeof(kManagedResourceIds[0])) return false;
  for (size_t i = 0; i < kManagedCount; ++i)
    if (kManagedResources[i].id != kManagedResourceIds[i]) return false;
  return true;
}
// A member of an id without a manager is not also a row's.
constexpr bool unmanagedMembersHaveNoRow() {
  for (const UnmanagedMember& m : kUnmanagedMembers)
    if (find(m.id) != nullptr) return false;
  return true;
}
// No event id has two owners, and no owner two rows.
constexpr bool ownersAreDistinct() {
  for (size_t i = 0; i < kManagedCount; ++i) {
    const ManagedResource& a = kManagedResources[i];
    if (a.testEventOwner == event::kOwnerServer ||
        a.testEvents.contains(event::kResourcesTestEvent))
      return false;
    for (size_t j = i + 1; j < kManagedCount; ++j) {
      const ManagedResource& b = kManagedResources[j];
      if (a.testEventOwner == b.testEventOwner) return false;
      for (size_t e = 0; e < a.testEvents.count; ++e)
        if (b.testEvents.contains(a.testEvents.ids[e])) return false;
    }
  }
  return true;
}
}  // namespace detail

static_assert(detail::matchesFoundation(),
              "one row per id of kManagedResourceIds (foundation/qevVersion.h), in id order");
static_assert(detail::isPermutation(&ManagedResource::startRank), "start ranks 0..n-1, once each");
static_assert(detail::isPermutation(&ManagedResource::stopRank), "stop ranks 0..n-1, once each");
static_assert(detail::isPermutation(&ManagedResource::reportRank), "708 ranks 0..n-1, once each");
static_assert(detail::ownersAreDistinct(), "each test event and owner belongs to one row");
static_assert(detail::unmanagedMembersHaveNoRow(), "a managed id's member is in its row only");

}  // namespace resources
}  // namespace qev

#endif  // QEV_CORE_QEVMANAGEDRESOURCES_H
