// The generic discovery of the factory base class: SCSI hosts of the sysfs class "scsi_host",
// grouped into controllers by the PCI function nearest to the end of each host's link, offered to
// the registered controller classes and then to the generic claim; and the change check on the
// sysfs class directories of SCSI hosts and devices.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <string>

#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevSysfs.h"
#include "storage/qevBoundedText.h"
#include "storage/qevStorageControllerFactory.h"

namespace {

const char* const kTag = "STOR_FACT";

// True until the end of the first generic discovery of the process; every claim receives it.
std::atomic<bool> firstDiscoveryPass{true};

std::string boundedPath(const std::string& base, const char* suffix) {
  char path[256] = {0};
  qevBoundedAppend(path, sizeof path, base.c_str());
  qevBoundedAppend(path, sizeof path, suffix);
  return path;
}

bool readable(const std::string& path) {
  return access(path.c_str(), R_OK) == 0;
}

// True when text starts with a PCI address of the form "%04x:%02x:%02x.%x" (12 characters).
bool isPciAddress(const char* text) {
  static const char kForm[] = "hhhh:hh:hh.h";
  for (size_t i = 0; i < sizeof kForm - 1; ++i) {
    char c = text[i];
    if (c == '\0') return false;
    if (kForm[i] == 'h' ? !isxdigit(static_cast<unsigned char>(c)) : c != kForm[i]) return false;
  }
  return true;
}

// The PCI address of the last link component that begins like one, or "" (the component must
// hold at least 12 characters and have the address form).
std::string lastPciAddress(char* target) {
  char* last = nullptr;
  for (char* p = strstr_pcilocation(target); p != nullptr; p = strstr_pcilocation(p + 1))
    last = p + 1;
  if (last == nullptr || strnlen(last, 12) < 12 || !isPciAddress(last)) return "";
  return std::string(last, 12);
}

bool sameTimes(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool timesZero(const struct stat& s) {
  return s.st_mtim.tv_sec == 0 && s.st_mtim.tv_nsec == 0 && s.st_ctim.tv_sec == 0 &&
         s.st_ctim.tv_nsec == 0;
}

// One lstat of path against snapshot; true when its times changed since a real earlier
// observation. The snapshot takes the new result.
bool changedSince(const std::string& path, struct stat& snapshot, const char* what) {
  struct stat now {};
  int rc = lstat(path.c_str(), &now);
  if (rc != 0) {
    QEV_LOG_DEBUG(kTag, "lstat(%s) completed with %d (%d).", what, rc, errno);
    return false;
  }
  if (sameTimes(now, snapshot)) return false;
  bool first = timesZero(snapshot);
  snapshot = now;
  return !first;
}

}  // namespace

int qevStorageControllerFactory::discoverControllers(
    std::vector<IqevStorageController*>& controllers) {
  auto& classes = qevRegistryManager<_QEV_STORAGE_CONTROLLER_CLASS_METADATA>::_registryList();
  for (auto& entry : classes)
    if (entry.refreshVendorInterfaceCache != nullptr) entry.refreshVendorInterfaceCache();

  std::lock_guard<std::recursive_mutex> g(controllerListLock);
  QEV_LOG_DEBUG(kTag, "Searching for storage controllers.");
  for (IqevStorageController* c : _controllerList) {
    c->clearPortList();
    c->setNewDevice(false);
  }
  bool firstPass = firstDiscoveryPass.load();
  bool found = false, removedAny = false;

  const std::string dir = qev::layout().sysRoot + "/class/scsi_host/";
  struct dirent** names = nullptr;
  int n = scandir(dir.c_str(), &names, file_select, alphasort);
  for (int i = 0; i < n; ++i) {
    std::string host = names[i]->d_name;
    free(names[i]);
    std::string hostPath = boundedPath(dir, host.c_str());
    QEV_LOG_DEBUG(kTag, "Processing %s", hostPath.c_str());

    const char* const* attrs;
    static const char* const kNear[4] = {sysfs_attr[0], sysfs_attr[1], sysfs_attr[2],
                                         sysfs_attr[3]};
    static const char* const kFar[4] = {sysfs_attr[15], sysfs_attr[14], sysfs_attr[12],
                                        sysfs_attr[13]};
    if (readable(boundedPath(hostPath, sysfs_attr[1]))) {
      attrs = kNear;
    } else if (readable(boundedPath(hostPath, sysfs_attr[14]))) {
      attrs = kFar;
    } else {
      QEV_LOG_DEBUG(kTag, "Unable to access PCI card information for %s.", host.c_str());
      continue;
    }
    uint32_t device = get_sysfs_shex(boundedPath(hostPath, attrs[0]).c_str());
    uint32_t vendor = get_sysfs_shex(boundedPath(hostPath, attrs[1]).c_str());
    uint32_t subDevice = get_sysfs_shex(boundedPath(hostPath, attrs[2]).c_str());
    uint32_t subVendor = get_sysfs_shex(boundedPath(hostPath, attrs[3]).c_str());
    uint32_t boardID = subDevice << 16 | subVendor;
    uint32_t chipsetID = device << 16 | vendor;
    if (qevFactoryModelSupported(chipsetID, boardID)) {
      QEV_LOG_DEBUG(kTag,
                    "Skipping controller model [0x%08x 0x%08x], since it is handled by another "
                    "factory instance.",
                    chipsetID, boardID);
      continue;
    }

    std::string pci;
    char target[256];
    ssize_t len = readlink(hostPath.c_str(), target, sizeof target - 1);
    if (len >= 0) {
      target[len] = '\0';
      QEV_LOG_DEBUG(kTag, "Scsi Link %s -- buffer %s", target, hostPath.c_str());
      pci = lastPciAddress(target);
    }
    if (pci.empty()) {
      QEV_LOG_DEBUG(kTag, "Skipping host port [%s 0x%x 0x%x] due to absence of PCI location.",
                    host.c_str(), boardID, chipsetID);
      continue;
    }

    std::string pciText = pci;
    IqevStorageController* existing =
        FindExistingController(chipsetID, boardID, &pciText[0], &hostPath[0]);
    if (existing != nullptr && !existing->isRemoved()) {
      QEV_LOG_DEBUG(kTag, "Found port %s on controller @ %s.", host.c_str(), pci.c_str());
      existing->addPort(hostPath);
      continue;
    }
    QEV_LOG_DEBUG(kTag, "Claim processing for %s [0x%x 0x%x] @ %s", hostPath.c_str(), boardID,
                  chipsetID, pci.c_str());
    qevStorageController* claimed = nullptr;
    bool taken = false;
    for (auto& entry : classes) {
      if (entry.claimDevice == nullptr) continue;
      if (entry.claimDevice(chipsetID, boardID, pci, firstPass, &claimed)) {
        taken = true;
        break;
      }
    }
    if (!taken)
      taken = qevStorageController::claimDevice(chipsetID, boardID, pci, firstPass, &claimed);
    if (!taken || claimed == nullptr) {
      QEV_LOG_DEBUG(kTag,
                    "Skipping port %s [0x%X, 0x%X %s] - Claim status: [%d]; Device object: [%p]",
                    hostPath.c_str(), chipsetID, boardID, pci.c_str(), taken ? 1 : 0,
                    static_cast<void*>(claimed));
      continue;
    }
    QEV_LOG_DEBUG(kTag, "%s [0x%X, 0x%X %s] managed by device object: [%p]", hostPath.c_str(),
                  chipsetID, boardID, pci.c_str(), static_cast<void*>(claimed));
    claimed->bindManager(&manager());
    claimed->processDeviceAddition(existing);
    if (existing == nullptr) found = true;
    claimed->addPort(hostPath);
    _controllerList.push_back(claimed);  // the list keeps the creator's reference
  }
  free(names);

  // Controllers none of whose hosts were seen are gone. Their removal consumes the list's
  // reference, and they leave the list here, so it runs once per controller.
  for (auto it = _controllerList.begin(); it != _controllerList.end();) {
    IqevStorageController* c = *it;
    if (c->getPortListSize() == 0 && !c->isRemoved()) {
      c->acquire();
      c->processDeviceRemoval();
      it = _controllerList.erase(it);
      c->release();
      removedAny = true;
    } else {
      ++it;
    }
  }
  if (found || removedAny) manager().requestPush();

  controllers = _controllerList;
  for (IqevStorageController* c : controllers) c->acquire();
  firstDiscoveryPass.store(false);
  return 0;
}

void qevStorageControllerFactory::poll() {
  bool changed =
      changedSince(qev::layout().sysRoot + "/class/scsi_host", hostSnapshot, "scsi_host");
  if (changedSince(qev::layout().sysRoot + "/class/scsi_device", deviceSnapshot, "scsi_device"))
    changed = true;
  if (changed) {
    QEV_LOG_DEBUG(kTag, "Detected change in SCSI hosts/devices.");
    manager().requestRebuild();
  }
}

namespace qev {
namespace testing {
void resetGenericDiscoveryPass() {
  firstDiscoveryPass.store(true);
}
}  // namespace testing
}  // namespace qev
