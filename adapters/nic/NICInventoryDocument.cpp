// The Ethernet manager's "EthernetDevices" entries, the comparison of two builds with event 680,
// and the test events.
#include "adapters/nic/NICPhysicalAdapter.h"
#include "adapters/nic/NICResourceManager.h"
#include "core/qevEvent.h"
#include "core/qevEventHandler.h"
#include "core/qevEventIds.h"
#include "foundation/qevJsonText.h"
#include "foundation/qevLog.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevUtils.h"

namespace {
const char* const kTag = "NIC_RM";
}  // namespace

// With no adapters this returns before the clear, so currentCopy keeps the entries it had.
// updateStateAndHealth calls it with shared.mlock held, so taking that mutex in here would
// deadlock.
void NICResourceManager::createJsonStringUsingJsonCpp() {
  if (_NICInfo.empty()) return;
  currentCopy.clear();
  Json::StreamWriterBuilder writer;
  // An empty indentation makes writeString put each entry on a single line, which suits the debug
  // log.
  writer["indentation"] = "";
  for (size_t i = 0; i < _NICInfo.size(); ++i) {
    Json::Value entry(Json::objectValue);
    populateInventory(entry, _NICInfo[i]);
    // Status is added here and not in populateInventory, because getVariableData uses that method
    // too and its event data carries no Status.
    entry["Status"] = qev::statusObject(_NICInfo[i].getState(), _NICInfo[i].getHealth());
    const std::string text = Json::writeString(writer, entry);
    QEV_LOG_DEBUG(kTag, "Printing Ethernet Instance %zu:    %s", i, text.c_str());
    currentCopy.push_back(entry);
  }
}

void NICResourceManager::populateInventory(Json::Value& value, PhyAdapterInventory& adapter) {
  value["Model"] = adapter.getNICModel();
  value["SerialNumber"] = adapter.getSerialNumber();
  value["PartNumber"] = adapter.getPartNumber();
  value["FirmwareVersion"] = adapter.getFirmVersion();
  value["MACAddress"] = adapter.getMACAddress();
  value["SpeedMbps"] = adapter.getSpeed();
  value["Manufacturer"] = adapter.getManufacturer();
  Json::Value oem(Json::objectValue);
  oem["DeviceName"] = adapter.getDeviceName();
  oem["Description"] = adapter.getPCIDescription();
  oem["PhysicalLocation"] = adapter.getPhyLocation();
  value["Oem"] = oem;
}

// Wraps the same fields as the inventory entry for an event. An adapter without a device name
// yields a null JSON value, which the callers hand to the event as it is.
Json::Value NICResourceManager::getVariableData(PhyAdapterInventory& adapter, int eventId) {
  if (adapter.getDeviceName().empty()) return Json::Value();
  Json::Value data(Json::objectValue);
  Json::Value entry(Json::objectValue);
  populateInventory(entry, adapter);
  data["Data"] = entry;
  data["Type"] = "EthernetDevice";
  data["EventInfo"] = getDescription(eventId);
  return data;
}

// Id 0 stands for an injected event; generateTestEvent relies on it. An id without a text gives an
// empty EventInfo.
std::string NICResourceManager::getDescription(int eventId) {
  switch (eventId) {
    case 0:
      return "Injected Event";
    case qev::event::kEthernetErrorsDetected:
      return "Errors detected on NIC, use 'ip' command for status. Refer to syslog for further "
             "details.";
    default:
      return "";
  }
}

// compareStatusAndGenerateEvent calls this with shared.mlock and shared.prevInventoryLock held, so
// nothing reached from here may lock either of them again on the same thread.
void NICResourceManager::generateEvent(int eventId, std::string phyLoc, bool isServiceEvent,
                                       PhyAdapterInventory adapter) {
  qevEvent event(eventId, phyLoc, "NICEVENT", isServiceEvent, qevUtils::getTime(), "Not Available",
                 getVariableData(adapter, eventId), "QEV");
  qevEventHandler handler;
  handler.generateEvent(event);
}

// Pairs the adapters of the two builds by interface name and sends an event only when health
// changes to "OK". Critical to OK sends kEthernetLinkRecovered, OK to Warning is only logged, and
// OK to Critical does neither. An interface missing from the previous build is passed over.
void NICResourceManager::compareStatusAndGenerateEvent() {
  QEV_LOG_DEBUG(kTag, "Entry compare size of current inventory %d, size of prev inventory %d",
                static_cast<int>(_NICInfo.size()), static_cast<int>(_prevNICInfo.size()));
  if (_NICInfo.empty()) return;
  std::lock_guard<std::mutex> g(shared.mlock);
  for (PhyAdapterInventory& current : _NICInfo) {
    // Taken after shared.mlock and released after each current adapter. Code that needs both locks
    // must keep this order to avoid a deadlock.
    std::lock_guard<std::mutex> p(shared.prevInventoryLock);
    for (const PhyAdapterInventory& previous : _prevNICInfo) {
      QEV_LOG_DEBUG(kTag, "Curr Intf name %s Current health  %s Prev intrf name %s Prev health %s",
                    current.getIntfName().c_str(), current.getHealth().c_str(),
                    previous.getIntfName().c_str(), previous.getHealth().c_str());
      if (previous.getIntfName() != current.getIntfName()) continue;
      const std::string now = current.getHealth(), before = previous.getHealth();
      if (now == before) {
        // unchanged
      } else if (now == "OK") {
        generateEvent(qev::event::kEthernetLinkRecovered, current.getPhyLocation(), false, current);
      } else if (now != "Critical") {
        QEV_LOG_DEBUG(kTag, "State change noticed from %s to %s", before.c_str(), now.c_str());
      }
      // The first previous entry with the same name settles the matter; later ones are not looked
      // at.
      break;
    }
  }
}

// Builds a made-up adapter and sends it with the caller's event id and location. _NICInfo is not
// touched.
void NICResourceManager::generateTestEvent(int eventId, std::string phyLoc) {
  PhyAdapterInventory sample;
  sample.setNICModel(nicTestEventModelName());
  sample.setSerialNumber("");
  sample.setPartNumber("");
  sample.setFirmVersion("3.2d 0x80000b5c 0.0.0");
  sample.setMACAddress("02:00:69:17:A1:64");
  sample.setSpeed(1000);
  // Must not be empty, or getVariableData would return null and the event would carry no adapter
  // data.
  sample.setDeviceName("/sys/class/net/eth0");
  sample.setManufacturer("Intel Corporation");
  const std::string family = qevUtils::getPlatformFamily();
  if (family == qev::family::kFirst) {
    sample.setPCIDescription("PCI 0000:c3:00.0 r001u01p0i00");
  } else if (family == qev::family::kSecond || family == qev::family::kThird) {
    sample.setPCIDescription("PCI 0000:c3:00.0 r001i01s00");
  }
  sample.setPhyLocation(phyLoc);
  // The data is built with id 0, so EventInfo reads "Injected Event" whatever eventId is. The last
  // argument is "QEV-CLI" where generateEvent passes "QEV".
  qevEvent event(eventId, phyLoc, "NICEVENT", false, qevUtils::getTime(), "Not Available",
                 getVariableData(sample, 0), "QEV-CLI");
  qevEventHandler handler;
  handler.generateEvent(event);
}
