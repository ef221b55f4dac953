// qevEvent: one event the system reports to the management controller, an immutable value type.
//
// Built by the raiser and handed to qevEventHandler::generateEvent, which turns it into the
// "MPEventGen" record. The module name, part number and service flag are kept for the raiser's
// own use and never sent. Fields a constructor does not take are empty texts and, for the
// variable data, null.
//
// Thread-safety: a plain value; copies share nothing.
#ifndef QEV_CORE_QEVEVENT_H
#define QEV_CORE_QEVEVENT_H

#include <json/json.h>

#include <string>

class qevEvent {
 public:
  // Without device data (daemon start and stop, host boot events).
  qevEvent(int id, std::string phyLoc, std::string moduleName, bool isServiceEvent,
           std::string eventTime, std::string partNum, std::string source);
  // With device data, without a location (test event 708, the storage manager).
  qevEvent(int id, std::string moduleName, bool isServiceEvent, std::string eventTime,
           Json::Value variableData, std::string source);
  // Full form (storage, Fibre Channel and Ethernet managers, the host manager's test events).
  qevEvent(int id, std::string phyLoc, std::string moduleName, bool isServiceEvent,
           std::string eventTime, std::string partNum, Json::Value variableData,
           std::string source);

  int getEventID() const { return eventID; }
  std::string getEventTime() const { return eventTime; }
  bool getisServiceEvent() const { return isServiceEvent; }
  std::string getModuleName() const { return moduleName; }
  std::string getPartNum() const { return partNum; }
  std::string getPhyLoc() const { return phyLoc; }
  std::string getSource() const { return source; }
  Json::Value getVariableData() const { return variableData; }

 private:
  int eventID;
  std::string eventTime;
  bool isServiceEvent;
  std::string moduleName;
  std::string partNum;
  std::string phyLoc;
  std::string source;
  Json::Value variableData;
};

#endif  // QEV_CORE_QEVEVENT_H
