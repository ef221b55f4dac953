// PhyAdapterInventory: the record of one Ethernet port of the host, that is one network interface
// of the host's network-adapter list.
//
// Discovery (NICPhysicalAdapter) fills one record per listed interface; the Ethernet manager keeps
// the records of its last two cache builds by value, writes them into "EthernetDevices" and
// compares them by interface name for the link events. The texts are stored as the host reports
// them; no setter checks or converts its value. A new record has every text empty and speed 0.
//
// Thread-safety: none; a record belongs to the thread that made it or to the list that holds it
// (the Ethernet manager's lists have their own locks). Copies share nothing.
#ifndef QEV_ADAPTERS_NIC_PHYADAPTERINVENTORY_H
#define QEV_ADAPTERS_NIC_PHYADAPTERINVENTORY_H

#include <cstdint>
#include <string>
#include <utility>

class PhyAdapterInventory {
 public:
  struct PhysicalAdapterStruct {
    std::string NICModel;        // model name from the Ethernet model table
    std::string SerialNumber;    // always empty from discovery
    std::string PartNumber;      // maker's part number for the platform family
    std::string FirmVersion;     // from the host's adapter detail query
    std::string DeviceName;      // the interface name (discovery)
    std::string MACAddress;      // the listing's MAC column
    int32_t Speed = 0;           // Mb/s
    std::string PCIDescription;  // "PCI " + PCI address + " " + geo-ID
    std::string PhyLocation;     // 16 hexadecimal digits
    std::string State;           // "Running", "Failed", "Down" or "Other"
    std::string Health;          // "OK", "Critical" or "Unknown"
    std::string LinkStatus;      // the listing's link-status column
    std::string IntfName;        // the record's identity in comparisons
    std::string Manufacturer;    // card manufacturer, empty when unresolved
  };

  PhyAdapterInventory() = default;

  void setNICModel(std::string v) { d_.NICModel = std::move(v); }
  void setSerialNumber(std::string v) { d_.SerialNumber = std::move(v); }
  void setPartNumber(std::string v) { d_.PartNumber = std::move(v); }
  void setFirmVersion(std::string v) { d_.FirmVersion = std::move(v); }
  void setDeviceName(std::string v) { d_.DeviceName = std::move(v); }
  void setMACAddress(std::string v) { d_.MACAddress = std::move(v); }
  void setSpeed(int32_t v) { d_.Speed = v; }
  void setPCIDescription(std::string v) { d_.PCIDescription = std::move(v); }
  void setPhyLocation(std::string v) { d_.PhyLocation = std::move(v); }
  void setState(std::string v) { d_.State = std::move(v); }
  void setHealth(std::string v) { d_.Health = std::move(v); }
  void setLinkStatus(std::string v) { d_.LinkStatus = std::move(v); }
  void setIntfName(std::string v) { d_.IntfName = std::move(v); }
  void setManufacturer(std::string v) { d_.Manufacturer = std::move(v); }

  std::string getNICModel() const { return d_.NICModel; }
  std::string getSerialNumber() const { return d_.SerialNumber; }
  std::string getPartNumber() const { return d_.PartNumber; }
  std::string getFirmVersion() const { return d_.FirmVersion; }
  std::string getDeviceName() const { return d_.DeviceName; }
  std::string getMACAddress() const { return d_.MACAddress; }
  int32_t getSpeed() const { return d_.Speed; }
  std::string getPCIDescription() const { return d_.PCIDescription; }
  std::string getPhyLocation() const { return d_.PhyLocation; }
  std::string getState() const { return d_.State; }
  std::string getHealth() const { return d_.Health; }
  std::string getLinkStatus() const { return d_.LinkStatus; }
  std::string getIntfName() const { return d_.IntfName; }
  std::string getManufacturer() const { return d_.Manufacturer; }

 private:
  PhysicalAdapterStruct d_;
};

#endif  // QEV_ADAPTERS_NIC_PHYADAPTERINVENTORY_H
