#include "core/qevEvent.h"

#include <utility>

qevEvent::qevEvent(int id, std::string phyLoc, std::string moduleName, bool isServiceEvent,
                   std::string eventTime, std::string partNum, std::string source)
    : eventID(id),
      eventTime(std::move(eventTime)),
      isServiceEvent(isServiceEvent),
      moduleName(std::move(moduleName)),
      partNum(std::move(partNum)),
      phyLoc(std::move(phyLoc)),
      source(std::move(source)) {}

qevEvent::qevEvent(int id, std::string moduleName, bool isServiceEvent, std::string eventTime,
                   Json::Value variableData, std::string source)
    : eventID(id),
      eventTime(std::move(eventTime)),
      isServiceEvent(isServiceEvent),
      moduleName(std::move(moduleName)),
      source(std::move(source)),
      variableData(std::move(variableData)) {}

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
