// Fibre Channel inventory entries, port events and test events.
#include "adapters/fc/FCResourceManager.h"
#include "adapters/fc/qevFCModelTable.h"
#include "core/qevEvent.h"
#include "core/qevEventHandler.h"
#include "core/qevEventIds.h"
#include "foundation/qevJsonText.h"
#include "foundation/qevUtils.h"

namespace {

const char kModule[] = "FCHBA";

// True only for link down and port failed. Raised and test events both pass their id through here,
// so a test event with one of these ids is flagged in the same way.
bool isServiceEvent(int eventId) {
  return eventId == qev::event::kFibreChannelLinkDown ||
         eventId == qev::event::kFibreChannelPortFailed;
}

}  // namespace

void FCResourceManager::jsonInventory(Json::Value& entry, qevFCDeviceInfo& record) {
  // Only a null entry is replaced, so members already in an object passed in survive unless they
  // share a name set below. Status is left to the caller, because event data is built from these
  // same fields.
  if (entry.isNull()) entry = Json::Value(Json::objectValue);
  entry["Model"] = record.getqevFCModel();
  entry["SerialNumber"] = record.getqevFCSerialNumber();
  entry["PartNumber"] = record.getqevFCPartNumber();
  entry["FirmwareVersion"] = record.getqevFCFirmwareVersion();
  entry["RomVersion"] = record.getqevFCRomVersion();
  entry["WWPN"] = record.getqevFCWWPN();
  entry["WWNN"] = record.getqevFCWWNN();
  entry["Manufacturer"] = record.getqevFCManufacturer();
  Json::Value oem(Json::objectValue);
  oem["Description"] = record.getqevFCDescription();
  oem["PhysicalLocation"] = record.getqevFCOemPhyLoc().getFCPhysicalLocation();
  entry["Oem"] = oem;
}

void FCResourceManager::createJsonStringUsingJsonCpp() {
  // With no records the function returns before the clear, so currentCopy keeps what it held, for
  // instance when no adapter could be opened in this build.
  if (FCDeviceList.empty()) return;
  currentCopy.clear();
  for (qevFCDeviceInfo& record : FCDeviceList) {
    Json::Value entry;
    jsonInventory(entry, record);
    qevFCDeviceStatusInfo status = record.getqevFCStatus();
    entry["Status"] = qev::statusObject(qevResourceStateMap[status.getFCDeviceState()],
                                        qevResourceHealthMap[status.getFCDeviceHealth()]);
    currentCopy.push_back(entry);
  }
}

// The record is taken by value because jsonInventory needs a non-const reference, while
// raisePortEvent holds a const one.
Json::Value FCResourceManager::getVariableData(qevFCDeviceInfo record, int eventId) {
  Json::Value data;
  Json::Value adapter;
  jsonInventory(adapter, record);
  data["Data"] = adapter;
  data["Type"] = "FibreChannelDevice";
  data["EventInfo"] = getDescription(eventId);
  return data;
}

// Id 0 stands for a test event. An id without a case, such as kFibreChannelPortOnline, gets an
// empty text.
std::string FCResourceManager::getDescription(int eventId) {
  switch (eventId) {
    case 0:
      return "Injected Event";
    case qev::event::kFibreChannelPortOffline:
      return "The Fibre Channel device port has gone offline. Refer to /var/log/messages for "
             "further details.";
    case qev::event::kFibreChannelLinkDown:
      return "Fibre channel device port has changed to a state of link down. Check the FC cabling "
             "to this port.";
    case qev::event::kFibreChannelPortFailed:
      return "The Fibre Channel device port has failed. Refer to /var/log/messages for further "
             "details.";
    default:
      return "";
  }
}

// cacheBuild saves the previous records in prevFCDeviceList before it reads new ones. An adapter
// with no match there, as on the first build, gives id 0 and so raises nothing.
std::pair<int, std::string> FCResourceManager::compareStatus(std::string wwnn,
                                                             std::string adapterName,
                                                             QEV_RESOURCE_HEALTH health,
                                                             QEV_RESOURCE_STATE state) {
  // Two adapters may share a node name, so an adapter is its node name and the name the library
  // gives it together; not its port name, which is that of whichever port answered last.
  for (const qevFCDeviceInfo& earlier : prevFCDeviceList) {
    if (earlier.getqevFCWWNN() != wwnn || adapterName != earlier.adapterName) continue;
    qevFCDeviceStatusInfo before = earlier.getqevFCStatus();
    // Health decides, not state: getHealth rates both link down and error as critical, so a move
    // between them raises nothing, while online to link down goes from OK to critical and gives
    // kFibreChannelLinkDown.
    if (before.getFCDeviceHealth() == health) return {0, ""};
    int id = 0;
    switch (state) {
      case QEV_STATE_ONLINE:
        id = qev::event::kFibreChannelPortOnline;
        break;
      case QEV_STATE_OFFLINE:
        id = qev::event::kFibreChannelPortOffline;
        break;
      case QEV_STATE_LINKDOWN:
        id = qev::event::kFibreChannelLinkDown;
        break;
      case QEV_STATE_ERROR:
        id = qev::event::kFibreChannelPortFailed;
        break;
      default:
        // Bypassed, diagnostic, loopback and unknown have no event id, so online to bypassed stays
        // silent although the health changes; the way back to online does give an event.
        return {0, ""};
    }
    return {id, qevResourceStateMap[before.getFCDeviceState()]};
  }
  return {0, ""};
}

void FCResourceManager::raisePortEvent(const qevFCDeviceInfo& record, int eventId) {
  Json::Value data = getVariableData(record, eventId);
  qevEvent event(eventId, record.getqevFCOemPhyLoc().getFCPhysicalLocation(), kModule,
                 isServiceEvent(eventId), qevUtils::getTime(), record.getqevFCPartNumber(), data,
                 "QEV");
  qevEventHandler handler;
  handler.generateEvent(event);
}

// Uses a local record filled with sample values and never opens an adapter, so it works on an
// instance that has built no inventory.
void FCResourceManager::generateTestEvent(int eventId, std::string physicalLocation) {
  const qev::fc::FcTestEventSample& sample = qev::fc::testEventSample();
  qevFCDeviceInfo record;
  record.setqevFCModel(sample.model);
  record.setqevFCSerialNumber(sample.serialNumber);
  record.setqevFCPartNumber(sample.partNumber);
  record.setqevFCFirmwareVersion("8.05.61 (d0d5)");
  record.setqevFCRomVersion("3.54");
  record.setqevFCWWPN(sample.wwpn);
  record.setqevFCWWNN(sample.wwnn);
  record.setqevOemPhyLoc(physicalLocation);
  // Passing 0 makes EventInfo read "Injected Event", while the event itself still carries the
  // requested id.
  Json::Value data = getVariableData(record, 0);
  qevEvent event(eventId, physicalLocation, kModule, isServiceEvent(eventId), qevUtils::getTime(),
                 "NOT AVAILABLE", data, "QEV-CLI");
  qevEventHandler handler;
  handler.generateEvent(event);
}
