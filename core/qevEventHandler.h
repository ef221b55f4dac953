// qevEventHandler: delivers events to the management controller as "MPEventGen" records.
//
// generateEvent applies the first-push gate (until the inventory aggregator has carried out its
// first push only the ids 356, 359, 360, 434, 435, 1337 and 1338 pass; others are dropped without
// a log line), then builds the record on a short-lived thread of its own and joins it, so delivery
// is synchronous for the raiser. The record carries the host's identity ("HostName", "OSVersion",
// "OSType", "IPv4Addresses") and the event's "ID", "Source", "EventTime", "PhysicalLocation"
// (left out when empty or a not-applicable text) and "VariableData" (left out when null), written
// compactly on one line.
//
// generateEvent answers the outcome of its own event: 0 when the record was delivered, 1 when
// it was not (held back by the gate, no event thread, or not taken by the controller). Callers
// that raise events through another unit's operation (the request server's test events go
// through the owning manager) collect the outcomes with a qevEventOutcome on their thread.
//
// sendEventToRMC sends one record text unchanged (also used by the request server for records
// injected by the client): 0 delivered, 1 failed.
//
// Thread-safety: no state shared between threads; any thread may raise events at the same time.
// The IPMI transport serialises the records at the device. A qevEventOutcome sees only the events
// raised on the thread that made it.
#ifndef QEV_CORE_QEVEVENTHANDLER_H
#define QEV_CORE_QEVEVENTHANDLER_H

#include <json/json.h>

#include <string>

#include "core/qevEvent.h"

class qevEventHandler {
 public:
  // 0: delivered; 1: not delivered. Returns after the attempt is over.
  int generateEvent(qevEvent event);
  int sendEventToRMC(std::string json);

  // The record text of one event, host members included (what the event thread logs and sends).
  static std::string buildEventRecord(const qevEvent& event);
  // True when the event may be delivered now (the first-push gate).
  static bool passesGate(int eventID);

 private:
  // Hands result to the collectors of this thread and returns it.
  static int reportOutcome(int result);
};

// The outcomes of the events raised on the constructing thread while the object lives (nested
// objects each see every such event). Made and destroyed on one thread.
class qevEventOutcome {
 public:
  qevEventOutcome();
  ~qevEventOutcome();
  qevEventOutcome(const qevEventOutcome&) = delete;
  qevEventOutcome& operator=(const qevEventOutcome&) = delete;

  int raised() const { return raised_; }
  // True when at least one event was raised and every one of them was delivered.
  bool delivered() const { return raised_ > 0 && failed_ == 0; }

 private:
  friend class qevEventHandler;
  void record(int result);

  qevEventOutcome* outer_;
  int raised_ = 0;
  int failed_ = 0;
};

// Entry function of an event thread; event points to the qevEvent of the raiser's
// generateEvent call. Returns nullptr.
void* startEventGeneration(void* event);

#endif  // QEV_CORE_QEVEVENTHANDLER_H
