// The check of a hand-written event record before the client sends it.
#include <json/json.h>
#include <stdarg.h>
#include <stdint.h>

#include <exception>
#include <sstream>

#include "cli/qevCli.h"
#include "cli/qevCliLog.h"
#include "core/qevEventIds.h"
#include "core/qevManagedResources.h"
#include "foundation/qevLogger.h"

namespace {

const char* const kRecordMembers[] = {"EventTime", "HostName",  "ID",    "IPv4Addresses",
                                      "OSType",    "OSVersion", "Source"};

void invalidFormat(const std::string& error) {
  fprintf(qevCliOutput(),
          "qevCli: Unable to send TEST EVENT due to invalid format of json string.\nError: %s\n",
          error.c_str());
}

}  // namespace

bool validateJsonRequest(std::string text) {
  FILE* out = qevCliOutput();
  Json::Value record;
  std::string errors;
  bool parsed;
  try {
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    parsed = Json::parseFromStream(builder, in, &record, &errors);
  } catch (const std::exception& e) {  // e.g. nesting deeper than the reader allows
    errors = e.what();
    parsed = false;
  }
  if (!parsed || record.size() <= 1) {
    invalidFormat(parsed ? "" : errors);
    return false;
  }
  // An array of two or more elements has no members to test.
  if (!record.isObject()) {
    invalidFormat("the record is not a JSON object");
    return false;
  }
  for (const char* member : kRecordMembers) {
    if (!record.isMember(member)) {
      fputs("qevCli: Unable to send TEST EVENT as json string is incomplete.\n", out);
      return false;
    }
  }
  uint64_t id;
  try {
    id = record["ID"].asUInt64();
  } catch (const std::exception&) {  // a text, a negative number, an object or an array
    fputs(
        "qevCli: Unable to send TEST EVENT as the ID of the json string is not an unsigned "
        "number.\n",
        out);
    return false;
  }
  const int eventId = static_cast<int>(static_cast<uint32_t>(id));
  if (getEventType(eventId) == qev::event::kNotATestEvent) {
    QEV_CLI_DEBUG("Packet/file content is not validated for eventID.\n");
    return true;
  }
  // The owners whose test events name a port or an adapter need its location.
  const qev::resources::ManagedResource* owner = qev::resources::testEventRow(eventId);
  if (owner == nullptr || !owner->locatedTestEvents || record.isMember("PhysicalLocation"))
    return true;
  fputs(
      "qevCli: Unable to send TEST EVENT as json string is incomplete.PhysicalLocation is "
      "missing.\n",
      out);
  return false;
}
