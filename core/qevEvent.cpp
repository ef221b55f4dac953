/*
 * Fills the event value that the raiser later hands to the event handler. Both shorter
 * constructors delegate to the full one, so the members are set in a single place.
 */
#include "core/qevEvent.h"

#include <utility>

qevEvent::qevEvent(int id, std::string phyLoc, std::string moduleName, bool isServiceEvent,
                   std::string eventTime, std::string partNum, std::string source)
    : qevEvent(id, std::move(phyLoc), std::move(moduleName), isServiceEvent, std::move(eventTime),
               std::move(partNum), Json::Value(), std::move(source)) {}

// The two empty texts stand for the location and the part number, which this form does not take.
qevEvent::qevEvent(int id, std::string moduleName, bool isServiceEvent, std::string eventTime,
                   Json::Value variableData, std::string source)
    : qevEvent(id, std::string(), std::move(moduleName), isServiceEvent, std::move(eventTime),
               std::string(), std::move(variableData), std::move(source)) {}

// Inside the initialisers the parameter hides the member of the same name, so each move takes from
// the parameter.
qevEvent::qevEvent(int id, std::string phyLoc, std::string moduleName, bool isServiceEvent,
                   std::string eventTime, std::string partNum, Json::Value variableData,
                   std::string source)
    : eventID(id),
      eventTime(std::move(eventTime)),
      isServiceEvent(isServiceEvent),
      moduleName(std::move(moduleName)),
      partNum(std::move(partNum)),
      phyLoc(std::move(phyLoc)),
      source(std::move(source)),
      variableData(std::move(variableData)) {}
