// PCIeManufacturerResolver: who made the PCI card at a PCI address ("%04x:%02x:%02x.%x").
//
// A card on the system board (checkIfPCICardIsOnBoard answers 2) is credited to the server's
// SMBIOS system manufacturer; an add-in card (answer 3) to the vendor whose PCI id is the card's
// subsystem vendor id, looked up in qevPCIVendorsMap (four lower-case hexadecimal digits; no
// other form matches). A caller passes the sub-vendor id it knows, or an empty text to have it
// read from the host's PCI list file (install directory + "/tmp/qev_hwlist.txt"), which is read
// in-process as plain text: the address is never a pattern and no program is started. Any other
// answer leaves the manufacturer as the caller passed it.
//
// Thread-safety: no state and no lock; callers make a temporary object per call, from any thread.
#ifndef QEV_HARDWARE_PCIEMANUFACTURERRESOLVER_H
#define QEV_HARDWARE_PCIEMANUFACTURERRESOLVER_H

#include <string>

class PCIeManufacturerResolver {
 public:
  void fetchManufacturer(std::string pciAddress, std::string& subVendorId,
                         std::string& manufacturer);
  void fetchManufacturerFromSmbios(std::string& manufacturer);
  void fetchManufacturerFromOS(std::string pciAddress, std::string& subVendorId,
                               std::string& manufacturer);
  // The last "SubVendor ID" field of the address's blocks in the PCI list file, trimmed;
  // subVendorId is left as it was when there is none.
  void getSubvendorID(std::string pciAddress, std::string& subVendorId);
};

#endif  // QEV_HARDWARE_PCIEMANUFACTURERRESOLVER_H
