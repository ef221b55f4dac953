/*
 * Turns an event into one line of JSON and sends it to the management controller, on a thread that
 * the raiser waits for. The gate is tested first, so a held-back event costs neither a thread nor
 * a record. Whichever way an attempt ends, its result passes through reportOutcome on the raiser's
 * thread, where the collectors of that thread count it. The collectors form a chain through a
 * thread-local pointer to the innermost one.
 */
#include "core/qevEventHandler.h"

#include <pthread.h>
#include <string.h>

#include "core/ipmi/IPMIUtils.h"
#include "core/qevEventIds.h"
#include "core/qevJsonAggregator.h"
#include "foundation/qevJsonText.h"
#include "foundation/qevLog.h"
#include "foundation/qevUtils.h"

namespace {

const char* const kTag = "EVT_HANDLER";

// Ids that may be delivered before the first inventory push: host boots, daemon start and stop,
// and two reserved ids.
bool isAlwaysAllowed(int id) {
  using namespace qev::event;
  switch (id) {
    case kHostBooted:
    case kPreviousShutdownGraceful:
    case kPreviousShutdownNotGraceful:
    case kDaemonStarted:
    case kDaemonStopped:
    case kGatePass1337:
    case kGatePass1338:
      return true;
    default:
      return false;
  }
}

// The comparison is exact, so a text that differs in case or spacing counts as a real location.
bool isLocationApplicable(const std::string& loc) {
  return !loc.empty() && loc != "Not Applicable" && loc != "Not Available" &&
         loc != "NotApplicable" && loc != "NotAvailable";
}

}  // namespace

bool qevEventHandler::passesGate(int eventID) {
  return qevJsonAggregator::isInventorySent() || isAlwaysAllowed(eventID);
}

std::string qevEventHandler::buildEventRecord(const qevEvent& event) {
  const int id = event.getEventID();
  const std::string phyLoc = event.getPhyLoc();
  const std::string eventTime = event.getEventTime();
  const std::string source = event.getSource();
  const Json::Value variableData = event.getVariableData();

  // The host's identity is read anew for each record, so a changed host name or address shows in
  // the next event.
  const std::string hostName = qevUtils::readHostName();
  const std::string osVersion = qevUtils::readHostOSVersion();
  int osType = 0;
  qevUtils::getOSType(osType);
  const std::string address = qevUtils::getPrimaryIPAddress();

  Json::Value record(Json::objectValue);
  record["HostName"] = hostName;
  record["OSVersion"] = osVersion;
  record["OSType"] = osType;
  // Without an address the whole "IPv4Addresses" member is left out, not sent as an empty array.
  if (!address.empty()) {
    Json::Value entry(Json::objectValue);
    entry["Address"] = address;
    record["IPv4Addresses"].append(entry);
  }
  record["ID"] = id;
  record["Source"] = source;
  record["EventTime"] = eventTime;
  if (isLocationApplicable(phyLoc)) record["PhysicalLocation"] = phyLoc;
  // Only null is left out; an empty object or array is still sent.
  if (!variableData.isNull()) record["VariableData"] = variableData;
  return qev::writeCompact(record);
}

namespace {

// The innermost outcome collector of this thread.
thread_local qevEventOutcome* tCollector = nullptr;

// Builds, logs and sends one event's record: the send's result.
int deliver(const qevEvent& ev) {
  const std::string record = qevEventHandler::buildEventRecord(ev);
  QEV_LOG_INFO(kTag, "%s", record.c_str());
  qevEventHandler handler;
  return handler.sendEventToRMC(record);
}

// What an event thread gets from its raiser: the event, and where its result goes.
struct Delivery {
  // Points into the raiser's generateEvent frame, which stays alive because that call joins the
  // thread before it returns.
  const qevEvent* event;
  int result;
};

void* runDelivery(void* arg) {
  Delivery* d = static_cast<Delivery*>(arg);
  d->result = deliver(*d->event);
  return nullptr;
}

}  // namespace

// Must run on the raiser's thread: the chain is thread-local, so the event thread would find no
// collector.
int qevEventHandler::reportOutcome(int result) {
  for (qevEventOutcome* c = tCollector; c != nullptr; c = c->outer_) c->record(result);
  return result;
}

qevEventOutcome::qevEventOutcome() : outer_(tCollector) {
  tCollector = this;
}

// Restores the next outer collector, so nested objects must be destroyed in the reverse order of
// their making, as scopes do.
qevEventOutcome::~qevEventOutcome() {
  tCollector = outer_;
}

void qevEventOutcome::record(int result) {
  ++raised_;
  if (result != 0) ++failed_;
}

// Delivers like runDelivery but drops the result, so no collector hears of it.
void* startEventGeneration(void* event) {
  deliver(*static_cast<const qevEvent*>(event));
  return nullptr;
}

int qevEventHandler::generateEvent(qevEvent event) {
  if (!passesGate(event.getEventID())) return reportOutcome(1);
  // The result starts as 1, not delivered, until the thread stores the send's own result.
  Delivery d{&event, 1};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, runDelivery, &d) != 0) {
    QEV_LOG_ERROR(kTag, "Unable to spawn a thread to handle event.");
    return reportOutcome(1);
  }
  // The join also makes the thread's write to d.result visible here, so no lock is needed.
  pthread_join(thread, nullptr);
  return reportOutcome(d.result == 0 ? 0 : 1);
}

int qevEventHandler::sendEventToRMC(std::string json) {
  int result = ipmi::sendTextCommand("MPEventGen", json);
  if (result == 1) {
    QEV_LOG_ERROR(kTag, "FAILURE in logging event to RMC");
  } else {
    QEV_LOG_DEBUG(kTag, "SUCCESS in delivering event to RMC");
  }
  return result;
}
