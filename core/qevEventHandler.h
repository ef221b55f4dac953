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
// sendEventToRMC sends one record text unchanged (also used by the request server for records
// injected by the client): 0 delivered, 1 failed.
//
// Thread-safety: no state; any thread may raise events at the same time. The IPMI transport
// serialises the records at the device.
#ifndef QEV_CORE_QEVEVENTHANDLER_H
#define QEV_CORE_QEVEVENTHANDLER_H

#include <json/json.h>

#include <string>

#include "core/qevEvent.h"

class qevEventHandler {
 public:
  void generateEvent(qevEvent event);
  int sendEventToRMC(std::string json);

  // The record text of one event, host members included (what the event thread logs and sends).
  static std::string buildEventRecord(const qevEvent& event);
  // True when the event may be delivered now (the first-push gate).
  static bool passesGate(int eventID);
};

// Entry function of an event thread; event points to the qevEvent of the raiser's
// generateEvent call. Returns nullptr.
void* startEventGeneration(void* event);

#endif  // QEV_CORE_QEVEVENTHANDLER_H
