// qevOSInterface: the system's view of the host operating system, with one implementation for
// the ESXi host (qevVmwareOSInterface).
//
// Its one job that matters: at daemon start-up populateHardwarePCIDetails writes the host's PCI
// device list ("localcli hardware pci list") into the PCI list file, install directory +
// "/tmp/qev_hwlist.txt", which the PCI look-ups read while the daemon runs; at shutdown
// UnInitialize removes it. The NVMe and PCI-id operations are placeholders that do nothing.
//
// Thread-safety: called on the daemon's main thread only (before the resource managers start and
// after they stop); no lock. The singleton is created while the library loads and never deleted.
#ifndef QEV_FOUNDATION_QEVOSINTERFACE_H
#define QEV_FOUNDATION_QEVOSINTERFACE_H

#include <list>
#include <map>
#include <string>

class qevOSInterface {
 public:
  // 0 when the shell could be started, -1 when not (errno as the start left it).
  virtual int populateHardwarePCIDetails() = 0;
  virtual void Initialize() = 0;
  virtual void UnInitialize() = 0;
  // The last five operations: exported; no caller.
  virtual void populateNvmeInstances(std::list<std::string>& instances) = 0;
  virtual void populateNvmeMaps() = 0;
  virtual int getNvmePCIAddress(std::string instance, std::string& pciAddress) = 0;
  virtual int getNvmeSubSystemVendorID(std::string instance, std::string& vendorId) = 0;
  virtual std::map<std::string, std::string> getPciIdInfo(std::string pciAddress) = 0;

 protected:
  ~qevOSInterface() = default;  // never deleted through this interface
};

class qevVmwareOSInterface : public qevOSInterface {
 public:
  static qevVmwareOSInterface* getInstance();

  int populateHardwarePCIDetails() override;
  void Initialize() override;
  void UnInitialize() override;
  void populateNvmeInstances(std::list<std::string>& instances) override;
  void populateNvmeMaps() override;
  int getNvmePCIAddress(std::string instance, std::string& pciAddress) override;
  int getNvmeSubSystemVendorID(std::string instance, std::string& vendorId) override;
  std::map<std::string, std::string> getPciIdInfo(std::string pciAddress) override;

 private:
  qevVmwareOSInterface() = default;
  ~qevVmwareOSInterface() = default;
};

class qevSystemInterfaceFactory {
 public:
  // The OS interface; never null once the library is loaded.
  static qevOSInterface* getSystemInterface();
};

#endif  // QEV_FOUNDATION_QEVOSINTERFACE_H
