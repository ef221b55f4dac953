/*
 * Turns a PCI address into a location text: the device's GeoID groups are written into a record,
 * which a library loaded at run time encodes. The location operations check the address, choose a
 * kind and an extra number, and end in physlocEncode; the slot, on-board and chassis answers use
 * the groups alone. The platforms differ in their qevPhysLocFamily table and library name, not in
 * the steps. Initialize has to succeed first, since it sets the entry points that physlocEncode
 * calls; without them the answer is kInvalid.
 */
#include "hardware/qevPlatformPhysLoc.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/qevDynamicLoader.h"
#include "foundation/qevLog.h"
#include "foundation/qevUtils.h"

namespace {

const char kInvalid[] = "FFFFFFFFFFFFFFFF";
const char kSymbolTag[] = "PL_INTF";

// Values follow the member order of qevPhysLocFamily: 4 groups with the slot in group 3, then
// kinds 3 (I/O slot), 59 (embedded network), 56 (chassis drive slot), 69 (external drive) and 64
// (backplane), then bays 1 to 10. slotElement must stay below elements, because it indexes the
// groups after only their count was checked, and elements must not exceed the 4 bytes of e in
// physlocEncode.
const qevPhysLocFamily kFirstFamily = {"ZVPL_INTF", 4,  3, 'u', 3,    59,  56,
                                       69,          64, 1, 10,  true, true};
// Bays run from 0 to 3 here, so bay 0 is accepted while the first family refuses it.
const qevPhysLocFamily kSecondFamily = {"RQMWPL_INTF", 3,    2, 'i', 3, 48, 45, 61, 53, 0, 3,
                                        false,         false};

// Exactly 12 characters that read as four numbers with "%04x:%02x:%02x.%x".
bool validAddress(const std::string& a) {
  unsigned seg, bus, dev, fn;
  // The length test rejects trailing text, because sscanf stops after the last number:
  // "0000:3b:00.0" has 12 characters and passes, "0000:3b:00.0/1" has 14 and fails.
  return a.size() == 12 && sscanf(a.c_str(), "%04x:%02x:%02x.%x", &seg, &bus, &dev, &fn) == 4;
}

// Base 10 is fixed so that a leading zero does not mean octal: "010" gives 10. Text without digits
// gives 0, and larger numbers keep their low byte, so "300" gives 44.
uint8_t low8(const std::string& decimal) {
  return static_cast<uint8_t>(strtoul(decimal.c_str(), nullptr, 10) & 0xFFu);
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
  return s;
}

// A null pointer must not reach a %s, so a missing error text is logged as empty.
const char* text(const char* s) {
  return s ? s : "";
}

}  // namespace

bool qevGeoIDPhysLocInterface::Initialize() {
  std::lock_guard<std::mutex> guard(lock_);
  if (isInitialized) return true;
  qev::IDynamicLoader& loader = qev::dynamicLoader();
  std::string name = getPhysLocLibraryName();
  // Discards any error left from earlier, so that the text logged below belongs to this open.
  loader.error();
  if (!libHandle.open(name.c_str(), RTLD_LAZY | RTLD_GLOBAL)) {
    QEV_LOG_ERROR(family_.tag, "Failed to load physical location library [%s]: (%s)", name.c_str(),
                  text(loader.error()));
    return false;
  }
  // If either symbol is missing the library is closed again and isInitialized stays false, so a
  // later Initialize starts over from the open.
  void* initData = libHandle.symbol("physloc_init_data");
  if (initData == nullptr) {
    QEV_LOG_ERROR(kSymbolTag, "Failed to find address of symbol [%s]: (%s)", "physloc_init_data",
                  text(loader.error()));
    libHandle.reset();
    return false;
  }
  void* encode = libHandle.symbol("physloc_encode");
  if (encode == nullptr) {
    QEV_LOG_ERROR(kSymbolTag, "Failed to find address of symbol [%s]: (%s)", "physloc_encode",
                  text(loader.error()));
    libHandle.reset();
    return false;
  }
  // Assigned only once both look-ups have succeeded, so that physlocEncode never has one entry
  // point without the other.
  initDataFunc = reinterpret_cast<physloc_init_data_fn>(initData);
  encodeFunc = reinterpret_cast<physloc_encode_fn>(encode);
  QEV_LOG_DEBUG(family_.tag, "Successfully loaded physical location library.");
  isInitialized = true;
  return true;
}

// Afterwards physlocEncode answers kInvalid until Initialize loads the library again; the slot and
// chassis questions still work, as they need no library.
void qevGeoIDPhysLocInterface::UnInitialize() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!isInitialized) return;
  libHandle.reset();
  // The entry points lay in the closed library: a later call must not jump into it.
  initDataFunc = nullptr;
  encodeFunc = nullptr;
  isInitialized = false;
}

// Checks the group count for its callers, so they may pass a GeoID look-up result straight in. rtn
// may be null; otherwise it gets 0 on success, 1 when the group count is wrong or no library is
// loaded, or the library's own non-zero code. In each failing case the result is kInvalid.
std::string qevGeoIDPhysLocInterface::physlocEncode(std::string pciAddress,
                                                    std::vector<std::string> geoId,
                                                    physloc_type_t kind, physloc_rtn_t* rtn,
                                                    std::string extra) {
  std::string result = kInvalid;
  physloc_rtn_t code = 0;
  // The group count doubles as the family test, here and for the log formats below.
  const bool first = family_.elements == 4;
  if (geoId.size() != family_.elements) {
    QEV_LOG_DEBUG(family_.tag,
                  "Failed to determine physical location for PCI address [%s]. (%zu, [%s])",
                  pciAddress.c_str(), geoId.size(), join(geoId).c_str());
    code = 1;
  } else if (initDataFunc == nullptr || encodeFunc == nullptr) {
    code = 1;  // not initialised: no library to ask
  } else {
    physloc_data_t record;
    memset(&record, 0, sizeof record);
    // Has to run before the fields are filled, or it could overwrite them with its defaults.
    initDataFunc(&record, 2);
    uint8_t e[4] = {};
    // With three groups e[3] stays 0. First family, groups "001", "12", "3", "05": bytes 4, 5, 8
    // and 11 become 1, 12, 3 and 5. Second family, "001", "12", "05": bytes 4, 5 and 11 become 1,
    // 12 and 5.
    for (size_t i = 0; i < geoId.size(); ++i) e[i] = low8(geoId[i]);
    memcpy(record.bytes, &kind, sizeof kind);
    record.bytes[4] = e[0];
    record.bytes[5] = e[1];
    if (first) record.bytes[8] = e[2];
    record.bytes[11] = e[family_.slotElement];
    // "NA" and an empty text differ: "NA" leaves the byte as the library set it, an empty text
    // stores 0.
    if (extra != "NA") record.bytes[13] = low8(extra);
    uint64_t value = 0;
    int rc = encodeFunc(&record, &value);
    if (rc != 0) {
      if (first) {
        QEV_LOG_DEBUG(family_.tag,
                      "Failed to encode physical location for PCI address [%s]. (%d) [%hhu, %hhu, "
                      "%hhu, %hhu, %s]",
                      pciAddress.c_str(), rc, e[0], e[1], e[2], e[3], extra.c_str());
      } else {
        QEV_LOG_DEBUG(family_.tag,
                      "Failed to encode physical location for PCI address [%s]. (%d) [%hhu, %hhu, "
                      "%hhu, %s]",
                      pciAddress.c_str(), rc, e[0], e[1], e[2], extra.c_str());
      }
      code = rc;
    } else {
      // 16 digits and the terminator; a code of 0x1A prints as "000000000000001A".
      char buf[17];
      snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(value));
      result = buf;
      if (first) {
        QEV_LOG_DEBUG(family_.tag, "PCI address [%s]: [%d] - {%s, %s, %s, %s, %s} - PL: [%s]",
                      pciAddress.c_str(), static_cast<int>(kind), geoId[0].c_str(),
                      geoId[1].c_str(), geoId[2].c_str(), geoId[3].c_str(), extra.c_str(),
                      result.c_str());
      } else {
        QEV_LOG_DEBUG(family_.tag, "PCI address [%s]: [%d] - {%s, %s, %s, %s} - PL: [%s]",
                      pciAddress.c_str(), static_cast<int>(kind), geoId[0].c_str(),
                      geoId[1].c_str(), geoId[2].c_str(), extra.c_str(), result.c_str());
      }
    }
  }
  if (rtn != nullptr) *rtn = code;
  return result;
}

std::string qevGeoIDPhysLocInterface::getPhysLocForIOSlot(std::string pciAddress) {
  if (!validAddress(pciAddress)) {
    QEV_LOG_DEBUG(family_.tag, "I/O controller PCI address is invalid. ([%s])", pciAddress.c_str());
    return kInvalid;
  }
  return physlocEncode(pciAddress, qevUtils::getGeoIDInfo(pciAddress), family_.kindIOSlot, nullptr,
                       "NA");
}

std::string qevGeoIDPhysLocInterface::getPhysLocForNetworkAdapter(std::string pciAddress) {
  if (!validAddress(pciAddress)) {
    QEV_LOG_DEBUG(family_.tag, "Network controller PCI address is invalid. ([%s])",
                  pciAddress.c_str());
    return kInvalid;
  }
  std::vector<std::string> geoId = qevUtils::getGeoIDInfo(pciAddress);
  // physlocEncode checks the count too, but the slot group is indexed before that call.
  if (geoId.size() != family_.elements) {
    QEV_LOG_DEBUG(family_.tag,
                  "Unexpected GeoID split size [%zu] at PCI address [%s] for network adapter.",
                  geoId.size(), pciAddress.c_str());
    return kInvalid;
  }
  // Slot "00" is a device on the system board, where the slot cannot tell ports apart, so the PCI
  // function goes along as the extra number: "0000:3b:00.1" gives "1".
  if (geoId[family_.slotElement] == "00") {
    std::string function = pciAddress.substr(pciAddress.find('.') + 1);
    return physlocEncode(pciAddress, geoId, family_.kindEmbeddedNetwork, nullptr, function);
  }
  return physlocEncode(pciAddress, geoId, family_.kindIOSlot, nullptr, "NA");
}

std::string qevGeoIDPhysLocInterface::getPhysLocForChassisDriveSlot(std::string pciAddress,
                                                                    int driveBay) {
  if (!validAddress(pciAddress)) {
    QEV_LOG_DEBUG(family_.tag, "Storage controller PCI address is invalid. ([%s])",
                  pciAddress.c_str());
    return kInvalid;
  }
  if (driveBay < family_.firstDriveBay || driveBay > family_.lastDriveBay) {
    QEV_LOG_DEBUG(family_.tag,
                  "Invalid internal drive bay # [%d] for physical location encoding at PCI address "
                  "[%s].",
                  driveBay, pciAddress.c_str());
    return kInvalid;
  }
  std::vector<std::string> geoId = qevUtils::getGeoIDInfo(pciAddress);
  if (geoId.size() != family_.elements) {
    QEV_LOG_DEBUG(family_.tag,
                  "Unexpected GeoID split size [%zu] at PCI address [%s] for chassis drive slot.",
                  geoId.size(), pciAddress.c_str());
    return kInvalid;
  }
  // The controller's slot must be saved before the bay replaces it. First family, slot "05" and
  // bay 7: byte 11 becomes 7 and byte 13 becomes 5. In the second family the extra is empty, so
  // byte 13 becomes 0.
  std::string extra = family_.driveExtraIsSlot ? geoId[family_.slotElement] : "";
  geoId[family_.slotElement] = std::to_string(driveBay);
  return physlocEncode(pciAddress, geoId, family_.kindChassisDriveSlot, nullptr, extra);
}

// No bay or box is taken, so all external drives behind one controller function share one
// location.
std::string qevGeoIDPhysLocInterface::getPhysLocForExternalDrive(std::string pciAddress) {
  if (!validAddress(pciAddress)) {
    QEV_LOG_DEBUG(family_.tag, "Storage controller PCI address is invalid. ([%s])",
                  pciAddress.c_str());
    return kInvalid;
  }
  return physlocEncode(pciAddress, qevUtils::getGeoIDInfo(pciAddress), family_.kindExternalDrive,
                       nullptr, "NA");
}

std::string qevGeoIDPhysLocInterface::getPhysLocForChassisStorageBackplane(std::string pciAddress,
                                                                           int box) {
  if (!validAddress(pciAddress)) {
    QEV_LOG_DEBUG(family_.tag, "Storage controller PCI address is invalid. ([%s])",
                  pciAddress.c_str());
    return kInvalid;
  }
  // Unlike a drive bay, the box does not replace the slot group: byte 11 keeps the controller's
  // slot and, in the first family, box 2 puts 2 in byte 13.
  std::vector<std::string> geoId = qevUtils::getGeoIDInfo(pciAddress);
  if (geoId.size() != family_.elements) {
    QEV_LOG_DEBUG(family_.tag,
                  "Unexpected GeoID split size [%zu] at PCI address [%s] for storage backplane.",
                  geoId.size(), pciAddress.c_str());
    return kInvalid;
  }
  if (!family_.backplaneChecksBox) {
    return physlocEncode(pciAddress, geoId, family_.kindStorageBackplane, nullptr, "NA");
  }
  if (box != 1 && box != 2) {
    QEV_LOG_DEBUG(family_.tag,
                  "Invalid box number [%d] for storage backplane connected to PCI address [%s].",
                  box, pciAddress.c_str());
    return kInvalid;
  }
  return physlocEncode(pciAddress, geoId, family_.kindStorageBackplane, nullptr,
                       std::to_string(box));
}

std::string qevGeoIDPhysLocInterface::getPCIeSlotForIOSlot(std::string pciAddress) {
  if (!validAddress(pciAddress)) {
    QEV_LOG_DEBUG(family_.tag, "I/O controller PCI address is invalid. ([%s])", pciAddress.c_str());
    return "0";
  }
  std::vector<std::string> geoId = qevUtils::getGeoIDInfo(pciAddress);
  // The group is returned as text with its leading zeros, such as "05". "0" stands for unknown and
  // "00" for the system board, so turning it into a number would merge the two answers that
  // checkIfPCICardIsOnBoard tells apart.
  std::string slot = geoId.size() == family_.elements ? geoId[family_.slotElement] : "0";
  QEV_LOG_DEBUG(family_.tag, "PCI address: [%s]; GeoID split size: [%zu]; Slot #: [%s]",
                pciAddress.c_str(), geoId.size(), slot.c_str());
  return slot;
}

int qevGeoIDPhysLocInterface::checkIfPCICardIsOnBoard(std::string pciAddress) {
  std::string slot = getPCIeSlotForIOSlot(pciAddress);
  if (slot == "0") return -4;
  if (slot == "00") return 2;
  return 3;
}

int qevGeoIDPhysLocInterface::checkPCIDevicesLocatedInSameChassis(std::string pciAddressA,
                                                                  std::string pciAddressB) {
  if (!validAddress(pciAddressA) || !validAddress(pciAddressB)) {
    QEV_LOG_DEBUG(family_.tag, "Either or both PCI addresses specified are not valid. ([%s], [%s])",
                  pciAddressA.c_str(), pciAddressB.c_str());
    return -1;
  }
  std::vector<std::string> a = qevUtils::getGeoIDInfo(pciAddressA);
  std::vector<std::string> b = qevUtils::getGeoIDInfo(pciAddressB);
  if (a.size() != family_.elements || b.size() != family_.elements) {
    QEV_LOG_DEBUG(family_.tag,
                  "Split size of either or both GeoIDs are invalid [%zu, %zu], at PCI addresses "
                  "[%s, %s], respectively.",
                  a.size(), b.size(), pciAddressA.c_str(), pciAddressB.c_str());
    return -2;
  }
  // Compares the texts of groups 0 and 1 only; devices that differ just in later groups still
  // count as the same chassis.
  return a[0] == b[0] && a[1] == b[1] ? 2 : 1;
}

int qevGeoIDPhysLocInterface::getChassisLocationForIOSlot(std::string pciAddress,
                                                          std::string& chassisLocation) {
  if (!validAddress(pciAddress)) {
    QEV_LOG_DEBUG(family_.tag, "I/O controller PCI address is invalid. ([%s])", pciAddress.c_str());
    return -1;
  }
  std::vector<std::string> geoId = qevUtils::getGeoIDInfo(pciAddress);
  if (geoId.size() != family_.elements) {
    QEV_LOG_DEBUG(family_.tag,
                  "Unexpected GeoID split size [%zu] at PCI address [%s] for chassis location.",
                  geoId.size(), pciAddress.c_str());
    return -2;
  }
  // Groups "001" and "12" give "r001u12" in the first family and "r001i12" in the second.
  chassisLocation = "r" + geoId[0] + family_.chassisLetter + geoId[1];
  return 0;
}

// ---- The two families.

std::mutex qevZVPhysLocInterface::interfaceLock;
qevZVPhysLocInterface* qevZVPhysLocInterface::objInstance = nullptr;

// The base keeps references, not copies, so the table and the lock must have static storage.
qevZVPhysLocInterface::qevZVPhysLocInterface()
    : qevGeoIDPhysLocInterface(kFirstFamily, interfaceLock) {}

qevZVPhysLocInterface* qevZVPhysLocInterface::getInstance() {
  // Initialize takes this same non-recursive mutex, so it must be called after getInstance has
  // returned, not from inside it.
  std::lock_guard<std::mutex> guard(interfaceLock);
  if (objInstance == nullptr) objInstance = new qevZVPhysLocInterface();
  return objInstance;
}

qevZVPhysLocInterface* __qevZVPhysLocInterface__getInstance() {
  return qevZVPhysLocInterface::getInstance();
}

std::mutex qevRQMWPhysLocInterface::interfaceLock;
qevRQMWPhysLocInterface* qevRQMWPhysLocInterface::objInstance = nullptr;

qevRQMWPhysLocInterface::qevRQMWPhysLocInterface()
    : qevGeoIDPhysLocInterface(kSecondFamily, interfaceLock) {}

qevRQMWPhysLocInterface* qevRQMWPhysLocInterface::getInstance() {
  std::lock_guard<std::mutex> guard(interfaceLock);
  if (objInstance == nullptr) objInstance = new qevRQMWPhysLocInterface();
  return objInstance;
}

qevRQMWPhysLocInterface* __qevRQMWPhysLocInterface__getInstance() {
  return qevRQMWPhysLocInterface::getInstance();
}

void qevGeoIDPhysLocInterface::forgetLibrary() {
  // Gives up the handle without closing it, where UnInitialize closes it with reset.
  libHandle.release();
  initDataFunc = nullptr;
  encodeFunc = nullptr;
  isInitialized = false;
}

void qev::testing::resetPhysLocFamilies() {
  {
    // The inner block frees this lock before the other family's is taken, so the two are not held
    // together. An instance not yet made has nothing to forget.
    std::lock_guard<std::mutex> guard(qevZVPhysLocInterface::interfaceLock);
    if (qevZVPhysLocInterface::objInstance != nullptr)
      qevZVPhysLocInterface::objInstance->forgetLibrary();
  }
  std::lock_guard<std::mutex> guard(qevRQMWPhysLocInterface::interfaceLock);
  if (qevRQMWPhysLocInterface::objInstance != nullptr)
    qevRQMWPhysLocInterface::objInstance->forgetLibrary();
}
