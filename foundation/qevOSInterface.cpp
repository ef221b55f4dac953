/*
 * Saves the host's PCI listing to a text file through a shell command and deletes that file at
 * shutdown; the remaining operations are empty or return fixed results. Both working methods take
 * the path from one helper, so they agree as long as the layout stays unchanged.
 */
#include "foundation/qevOSInterface.h"

#include <stdio.h>

#include <string>

#include "foundation/qevLayout.h"
#include "foundation/qevSeams.h"
#include "foundation/qevVersion.h"  // this file's copies of the version texts

namespace {

std::string pciListFile() {
  return qev::layout().tmpDir() + "/qev_hwlist.txt";
}

}  // namespace

qevVmwareOSInterface* qevVmwareOSInterface::getInstance() {
  static qevVmwareOSInterface instance;
  return &instance;
}

int qevVmwareOSInterface::populateHardwarePCIDetails() {
  // All output goes into the file through the shell; the command's own status is not examined.
  std::string ignored;
  // Only -1 passes through: a localcli that exits with 1 still yields 0.
  return qev::commands().capture("localcli hardware pci list > " + pciListFile(), ignored) == -1
             ? -1
             : 0;
}

void qevVmwareOSInterface::Initialize() {}

void qevVmwareOSInterface::UnInitialize() {
  std::string path = pciListFile();
  FILE* f = fopen(path.c_str(), "re");
  if (f == nullptr) return;
  // Removing a file that is still open is fine on POSIX; the name disappears at once.
  remove(path.c_str());
  fclose(f);
}

void qevVmwareOSInterface::populateNvmeInstances(std::list<std::string>&) {}
void qevVmwareOSInterface::populateNvmeMaps() {}
int qevVmwareOSInterface::getNvmePCIAddress(std::string, std::string&) {
  return 0;
}
int qevVmwareOSInterface::getNvmeSubSystemVendorID(std::string, std::string&) {
  return 0;
}
std::map<std::string, std::string> qevVmwareOSInterface::getPciIdInfo(std::string) {
  return {};
}
