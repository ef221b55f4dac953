// The Ethernet manager's interface list, its link-state poll and the per-interface status
// operations.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "adapters/nic/NICPhysicalAdapter.h"
#include "adapters/nic/NICResourceManager.h"
#include "adapters/nic/qevNICListing.h"
#include "adapters/nic/qevNICWorkFile.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevSeams.h"

namespace {

const char* const kTag = "NIC_RM";
const char kListingError[] = "Error occurred in gathering network interface information.";

std::string listFilePath() {
  return qev::layout().tmpDir() + "/qev_niclist.txt";
}

// Runs a command line of fixed text and the install path through the shell, like system(3) but
// without system's process-wide ignoring of SIGINT and SIGQUIT while it runs: the first build runs
// while the daemon installs its stop handlers, and system would put back the dispositions it saw
// before, dropping those handlers. The command writes into its file; its standard output is empty.
int runShell(const std::string& cmd) {
  std::string ignored;
  return qev::commands().captureArgs({"/bin/sh", "-c", cmd}, ignored);
}

}  // namespace

int NICResourceManager::getInterfaceDetails(std::vector<std::vector<std::string>>& rows) {
  rows.clear();
  const std::string path = listFilePath();
  // The command appends: a file that an interrupted run left behind must not join this listing.
  unlink(path.c_str());
  if (runShell("localcli network nic list >> " + path) != 0) {
    QEV_LOG_ERROR(kTag, "%s", kListingError);
    unlink(path.c_str());
    return -1;
  }
  std::string text;
  bool read = qev::nic::readWorkFile(path, text);
  unlink(path.c_str());
  if (!read) {
    fputs(kListingError, stdout);
    return -1;
  }
  switch (qev::nic::parseInterfaceListing(text, rows)) {
    case qev::nic::ListingResult::kOk:
      return 0;
    case qev::nic::ListingResult::kNoHeader:
      QEV_LOG_DEBUG(kTag, "Unable to find NIC information.");
      return -1;
    case qev::nic::ListingResult::kShortRow:
      QEV_LOG_DEBUG(kTag, "An error occurred while trying to fetch NIC information");
      return -1;
  }
  return -1;
}

int NICResourceManager::getInventory() {
  _NICInfo.clear();
  std::vector<std::vector<std::string>> rows;
  if (getInterfaceDetails(rows) != 0) return 0;
  if (rows.empty()) QEV_LOG_DEBUG(kTag, "No NIC found!");
  for (const auto& row : rows) {
    PhyAdapterInventory adapter;
    NICPhysicalAdapter discovery;
    if (discovery.discoverPhyAdapterInventory(adapter, row) >= 0) _NICInfo.push_back(adapter);
  }
  return 0;
}

bool NICResourceManager::checkLinkState() {
  QEV_LOG_DEBUG(kTag, "Getting list of interfaces");
  const std::string path = listFilePath();
  unlink(path.c_str());
  if (runShell("localcli network nic list | /usr/bin/awk '{print$1, $5}' >>" + path) != 0) {
    QEV_LOG_ERROR(kTag, "Error occurred in checking link state information : %s", strerror(errno));
    unlink(path.c_str());
    return false;
  }
  std::string text;
  bool read = qev::nic::readWorkFile(path, text);
  int err = errno;
  unlink(path.c_str());
  if (!read) {
    QEV_LOG_ERROR(kTag, "Error occurred in checking link state information : %s", strerror(err));
    return false;
  }
  for (const auto& [name, link] : qev::nic::parseLinkStates(text)) {
    std::lock_guard<std::mutex> g(shared.mlock);
    for (const PhyAdapterInventory& adapter : _NICInfo) {
      if (adapter.getIntfName() == name && adapter.getLinkStatus() != link) {
        QEV_LOG_DEBUG(kTag, "Found a status change");
        return true;
      }
    }
  }
  QEV_LOG_DEBUG(kTag, "No status change");
  return false;
}

std::vector<std::string> NICResourceManager::getHealthOfIntf(const char* intfName) {
  const std::string name = intfName ? intfName : "";
  std::lock_guard<std::mutex> g(shared.mlock);
  for (const PhyAdapterInventory& adapter : _NICInfo) {
    if (adapter.getIntfName() == name) return {adapter.getState(), adapter.getHealth()};
  }
  return {};
}

void NICResourceManager::updateStateAndHealth(const char* intfName, std::string state,
                                              std::string health) {
  const std::string name = intfName ? intfName : "";
  std::lock_guard<std::mutex> g(shared.mlock);
  for (PhyAdapterInventory& adapter : _NICInfo) {
    if (adapter.getIntfName() != name) continue;
    adapter.setState(state);
    adapter.setHealth(health);
    getInstance()->createJsonStringUsingJsonCpp();
    return;
  }
}
