// Fibre Channel adapter attributes: one adapter's record from the HBA API, the PCI list, the
// model table, the manufacturer resolver and the physical-location interface.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

#include "adapters/fc/FCResourceManager.h"
#include "adapters/fc/qevDevList.h"
#include "adapters/fc/qevFCModelTable.h"
#include "foundation/qevFixedText.h"
#include "foundation/qevLog.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevUtils.h"
#include "hardware/PCIeManufacturerResolver.h"
#include "hardware/qevHbaApi.h"
#include "hardware/qevPhysLocInterface.h"

namespace {

const char* const kTag = "FC_RM";
const char kNotAvailable[] = "NotAvailable";
const char kNoLocation[] = "FFFFFFFFFFFFFFFF";

using FcModelKey = std::array<int32_t, 4>;  // vendor, device, sub-vendor, sub-device
struct FcModelRow {
  FcModelKey key;
  DEV_LIST row;
};

}  // namespace

namespace qev {
namespace fc {
namespace {
#include "data/fc_adapter_models.inc"
}  // namespace

const FcTestEventSample& testEventSample() {
  return kFcTestEventSample;
}
}  // namespace fc
}  // namespace qev

namespace {

// Built on first use from the constant rows; never changed afterwards.
const std::map<FcModelKey, DEV_LIST>& fcAdapterModelMap() {
  static const std::map<FcModelKey, DEV_LIST> map = [] {
    std::map<FcModelKey, DEV_LIST> m;
    for (const FcModelRow& r : qev::fc::kFcModelRows) m.emplace(r.key, r.row);
    return m;
  }();
  return map;
}

int32_t hexId(const std::string& text) {
  unsigned int v;
  if (text.empty() || sscanf(text.c_str(), "%x", &v) != 1) return -1;
  return static_cast<int32_t>(v);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string FCResourceManager::osDeviceName(const std::string& wwnn,
                                            const std::vector<std::string>& ports) {
  // The host's node-name map keeps one adapter per node name; where the listing prints port
  // names beside a node name, the port that answered names the adapter.
  const std::string key = lower(wwnn);
  std::vector<std::string> listed;  // the adapters listed beside this node name with a port name
  for (const auto& [names, adapter] : qevUtils::fcPortNameMap)
    if (lower(names.first) == key &&
        std::find(listed.begin(), listed.end(), adapter) == listed.end())
      listed.push_back(adapter);
  for (auto port = ports.rbegin(); port != ports.rend(); ++port)  // the last that answered first
    for (const auto& [names, adapter] : qevUtils::fcPortNameMap)
      if (lower(names.first) == key && lower(names.second) == lower(*port)) return adapter;
  if (listed.size() == 1) return listed[0];  // the node name alone names one adapter
  if (listed.size() > 1) {
    QEV_LOG_DEBUG(kTag, "No answering port tells apart the %zu adapters of node name %s",
                  listed.size(), wwnn.c_str());
    return kNotAvailable;
  }
  // The listing prints no port name beside this node name: the node name alone.
  std::string name = qevUtils::getFcOsDevicename(wwnn);
  if (name != kNotAvailable) return name;
  for (const auto& [node, adapter] : qevUtils::fcNameMap)
    if (lower(node) == key) return adapter;
  return name;
}

int FCResourceManager::getFcHbaData(qevFCDeviceInfo& record) {
  int result = 1;
  HBA_ADAPTERATTRIBUTES attributes;
  memset(&attributes, 0, sizeof attributes);
  if (HBA_GetAdapterAttributes(record.adapterHandle, &attributes) != HBA_STATUS_OK) {
    QEV_LOG_DEBUG(kTag, "HBA_GetAdapterAttributes() Failed.");
  } else {
    record.setqevFCModel(qev::fixedText(attributes.ModelDescription));
    record.setqevFCSerialNumber(qev::fixedText(attributes.SerialNumber));
    record.setqevFCFirmwareVersion(qev::fixedText(attributes.FirmwareVersion));
    record.setqevFCRomVersion(qev::fixedText(attributes.OptionROMVersion));
    record.setqevFCWWNN(WWNtoString(attributes.NodeWWN.wwn));

    // A vendor's port count is not believed beyond what an adapter can have: a count of 2^32-1
    // would hold this thread (and the stop) for ever.
    HBA_UINT32 ports = attributes.NumberOfPorts;
    if (ports > QEV_HBA_MAX_PORTS) {
      QEV_LOG_WARNING(kTag, "Adapter %s reports %u ports; only the first %d are read",
                      record.adapterName, ports, QEV_HBA_MAX_PORTS);
      ports = QEV_HBA_MAX_PORTS;
    }
    HBA_UINT32 portState = 0;           // no port answered: "Unknown"
    std::string portOsName;             // the host's name of the adapter, as the port reports it
    std::vector<std::string> answered;  // the port names of the ports that answered
    for (HBA_UINT32 port = 0; port < ports; ++port) {
      HBA_PORTATTRIBUTES p;
      memset(&p, 0, sizeof p);
      if (HBA_GetAdapterPortAttributes(record.adapterHandle, port, &p) != HBA_STATUS_OK) continue;
      answered.push_back(WWNtoString(p.PortWWN.wwn));
      record.setqevFCWWPN(answered.back());
      portState = p.PortState;
      portOsName = qev::fixedText(p.OSDeviceName);
    }

    // The ports of one card may share a node name, and the host's node-name map keeps only one
    // adapter per node name: the port's own device name, when the host lists it, tells them apart,
    // else the port names the host lists beside the node names.
    std::string osName = qevUtils::OsNameInHardwarePciList(portOsName)
                             ? portOsName
                             : osDeviceName(record.getqevFCWWNN(), answered);
    QEV_LOG_DEBUG(kTag, "Os Device Name is %s", osName.c_str());
    std::string pci = qevUtils::getFcPciStr(osName);
    std::pair<std::string, std::string>& sub = subVendorDevice[pci];
    if (sub.first.empty() || sub.second.empty()) {
      sub = qevUtils::get_subvendor_subdevice(pci);
      QEV_LOG_DEBUG(kTag, "subvendorDev1 =%s,subvendorDev2 =%s", sub.first.c_str(),
                    sub.second.c_str());
    }
    std::pair<std::string, std::string>& ids = vendorDevice[pci];
    if (ids.first.empty() || ids.second.empty()) {
      ids = qevUtils::get_vendor_device(pci);
      QEV_LOG_DEBUG(kTag, "vendorDev1 =%s,vendorDev2 =%s", ids.first.c_str(), ids.second.c_str());
    }
    QEV_LOG_DEBUG(kTag,
                  "Unable to fetch the Model string for Vendor : %s, Device : %s,SubVendor : %s, "
                  "SubDevice : %s",
                  ids.first.c_str(), ids.second.c_str(), sub.first.c_str(), sub.second.c_str());
    record.setqevFCPartNumber(
        getFcaHostCntlrPartNumber(ids.first, ids.second, sub.first, sub.second));

    std::string subVendor, manufacturer;
    PCIeManufacturerResolver().fetchManufacturer(pci, subVendor, manufacturer);
    QEV_LOG_DEBUG(kTag, "_manufacturer is %s", manufacturer.c_str());
    record.setqevFCManufacturer(manufacturer);

    std::string description, location;
    std::tie(description, location) = getOemValues(pci);
    record.setqevFCDescription(description);
    record.setqevOemPhyLoc(location);
    QEV_LOG_DEBUG(kTag, "Description is %s", description.c_str());
    QEV_LOG_DEBUG(kTag, "Phy Loc is %s", location.c_str());

    QEV_RESOURCE_STATE state = getState(static_cast<int>(portState));
    record.setqevFCStatus(state, getHealth(state));
    result = 0;
  }
  QEV_LOG_DEBUG(kTag, "Status of getdata is %d", result);
  return result;
}

QEV_RESOURCE_STATE FCResourceManager::getState(int portState) {
  switch (portState) {
    case HBA_PORTSTATE_ONLINE:
      return QEV_STATE_ONLINE;
    case HBA_PORTSTATE_OFFLINE:
      return QEV_STATE_OFFLINE;
    case HBA_PORTSTATE_BYPASSED:
      return QEV_STATE_BYPASSED;
    case HBA_PORTSTATE_DIAGNOSTICS:
      return QEV_STATE_DIAGNOSTIC_MODE;
    case HBA_PORTSTATE_LINKDOWN:
      return QEV_STATE_LINKDOWN;
    case HBA_PORTSTATE_ERROR:
      return QEV_STATE_ERROR;
    case HBA_PORTSTATE_LOOPBACK:
      return QEV_STATE_LOOPBACK;
    default:
      return QEV_STATE_UNKNOWN;
  }
}

QEV_RESOURCE_HEALTH FCResourceManager::getHealth(QEV_RESOURCE_STATE state) {
  switch (state) {
    case QEV_STATE_ONLINE:
      return QEV_HEALTH_OK;
    case QEV_STATE_OFFLINE:
    case QEV_STATE_BYPASSED:
    case QEV_STATE_DIAGNOSTIC_MODE:
    case QEV_STATE_LOOPBACK:
      return QEV_HEALTH_WARNING;
    case QEV_STATE_LINKDOWN:
    case QEV_STATE_ERROR:
      return QEV_HEALTH_CRITICAL;
    default:
      return QEV_HEALTH_UNKNOWN;
  }
}

std::string FCResourceManager::WWNtoString(const uint8_t* wwn) {
  char text[25];
  snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", wwn[0], wwn[1], wwn[2],
           wwn[3], wwn[4], wwn[5], wwn[6], wwn[7]);
  return text;
}

std::tuple<std::string, std::string> FCResourceManager::getOemValues(std::string pciAddress) {
  std::string geoId = qevUtils::getGeoIDStr(pciAddress);
  if (geoId == kNotAvailable) geoId.clear();
  std::string description = "PCI " + pciAddress + " " + geoId;
  if (pciAddress != kNotAvailable && !pciAddress.empty())
    return {description, qevPhysLocFactory::getPhysLocInterface()->getPhysLocForIOSlot(pciAddress)};
  return {"", kNoLocation};
}

std::string FCResourceManager::getFcaHostCntlrPartNumber(std::string vendor, std::string device,
                                                         std::string subVendor,
                                                         std::string subDevice) {
  const FcModelKey key = {hexId(vendor), hexId(device), hexId(subVendor), hexId(subDevice)};
  const auto& table = fcAdapterModelMap();
  auto it = table.find(key);
  if (it != table.end()) {
    switch (qev::family::partNumberColumn(qevUtils::getPlatformFamily())) {
      case qev::family::PartNumberColumn::kSparePartNumber:
        return it->second.sparePartNumber;
      case qev::family::PartNumberColumn::kPartNumber:
        return it->second.partNumber;
      case qev::family::PartNumberColumn::kNone:
        break;
    }
  }
  QEV_LOG_DEBUG(kTag, "Unable to obtain the PartNumber of Ethernet/Infiniband instance");
  return "";
}
