// qevDriveListSync: the two-pass synchronisation of a controller's drive list with the list of
// its previous discovery, shared by the controller base class and the Lewisburg controller.
// What a variant decides (the pass-1 match key, what a matched drive carries over, what happens
// to a drive gone or new, which events it raises) is its policy; the walk is held here once.
//
//   Pass 1, each previous drive by index: one without a key (policy) is skipped; otherwise the
//   first current drive that is the same drive (policy) goes with it to matched, and without one
//   the previous drive goes to gone, which may append a placeholder to the current list.
//   Pass 2, each current drive by index (placeholders included): one with neither a valid
//   location nor a valid slot is skipped with a debug line; one whose location or slot no
//   previous drive has goes to arrived.
//   Last, the previous list becomes a copy of the current list.
// Both lists are walked by index, never by reference or iterator across a call: gone may grow
// the current list while pass 1 walks it.
//
// Thread-safety: none of its own; the caller holds the controller's lock (controllerLock), and
// a policy lives for one synchronisation on the caller's thread.
#ifndef QEV_STORAGE_QEVDRIVELISTSYNC_H
#define QEV_STORAGE_QEVDRIVELISTSYNC_H

#include <cstddef>
#include <string>
#include <vector>

#include "storage/qevInventoryRecords.h"

class qevDriveListSyncPolicy {
 public:
  // The points of the walk at which a variant may write its own trace lines.
  enum class Point { kPreviousDrive, kCandidate, kSecondPass, kCurrentDrive };

  explicit qevDriveListSyncPolicy(const char* logTag) : tag(logTag) {}
  virtual ~qevDriveListSyncPolicy() = default;

  // Pass 1: whether the previous drive at index can be matched at all (the policy writes its
  // own skip line when not); whether current is the same drive as previous; the two handlers.
  virtual bool hasKey(qevDiskInfo& previous, size_t index) = 0;
  virtual bool sameDrive(qevDiskInfo& previous, qevDiskInfo& current) = 0;
  virtual void matched(qevDiskInfo& previous, qevDiskInfo& current) = 0;
  virtual void gone(qevDiskInfo& previous, std::vector<qevDiskInfo>& current) = 0;
  // Pass 2: a current drive at a location or slot the previous discovery did not know.
  virtual void arrived(qevDiskInfo& current) = 0;
  virtual void trace(Point) {}

  const char* const tag;  // module tag of the walk's own log lines
};

// Runs the two passes over the lists with policy, then copies current into previous.
void qevSynchronizeDriveLists(qevDriveListSyncPolicy& policy, std::vector<qevDiskInfo>& previous,
                              std::vector<qevDiskInfo>& current);

// Helpers both variants use.
// A location other than empty and "FFFFFFFFFFFFFFFF"; a slot other than "-1".
bool qevValidDriveLocation(const std::string& location);
bool qevValidDriveSlot(const std::string& slot);
// State Offline, health Critical.
void qevMarkDriveOffline(qevDiskInfo& drive);
// A copy of previous whose event text tells of the serial number change to currentSerial.
qevDiskInfo qevSerialChangeCopy(qevDiskInfo& previous, const std::string& currentSerial);
// An Offline copy of a drive new at an empty place, the baseline its status rule compares it
// with; writes the debug line of a new drive under tag.
qevDiskInfo qevNewDriveBaseline(const char* tag, qevDiskInfo& drive);

#endif  // QEV_STORAGE_QEVDRIVELISTSYNC_H
