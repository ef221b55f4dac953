// qevMegaRAIDEvents: where a MegaRAID controller event becomes a system event.
//
// handleEvent is the consumer that the storelib event registration hands every decoded event to,
// on storelib's callback thread. It drops locales and classes the analysis does not act on
// (silently, or with the information line of a lesser severity), borrows the MegaRAID controllers
// from the factory (one reference each for the call), refreshes each one's record from the storelib
// cache (readInventory: the callback has rebuilt the part of the cache the event concerns, so the
// walk rebuilds nothing) and lets every controller whose storelib id is the event's source run
// qevMegaRAIDController::analyzeAndGenerateEvent. Three cases ask the library again, each only
// where the callback's rebuild left the event without what it needs: a battery event (whose
// callback rebuilds nothing) first reads its controller's record with that controller's own
// queries; a controller of the event's source that the cache lacks gets one refresh of the whole
// cache before the event is judged; an inserted drive that the cache lacks gets one more rebuild
// of the drive part. The analysis updates the status of the
// controller's own records, raises the drive (538, 539, 540), volume (681, 683), controller (397,
// 398) and battery (1179, 1181 to 1183) events through the controller's storage manager
// (qevStorageManagerSink.h: raiseEvent, whose delivery is synchronous), and asks it for a push and
// a rebuild where the drive or volume population changed.
//
// Log lines carry the module tag "STOR_MR".
//
// Thread-safety: handleEvent takes no lock of its own; the factory's list lock is held only while
// the controllers are handed out, and each analysis runs under that controller's recursive mutex,
// event delivery included. Every reference taken is released on every path.
#ifndef QEV_RAID_QEVMEGARAIDEVENTS_H
#define QEV_RAID_QEVMEGARAIDEVENTS_H

#include "raid/qevStoreLibEvents.h"

void handleEvent(QEV_SAS_EVENT_DETAIL* event);

#endif  // QEV_RAID_QEVMEGARAIDEVENTS_H
