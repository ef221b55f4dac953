#include "foundation/platformCheck.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "foundation/qevLayout.h"
#include "foundation/qevSmbios.h"
#include "foundation/qevSyslog.h"

std::mutex platformCheckLock;

std::string& platformCheck::payloadPath() {
  static std::string s;
  return s;
}

std::string& platformCheck::qevStartupFile() {
  static std::string s;
  return s;
}

std::string& platformCheck::cardManufacturer() {
  static std::string s;
  return s;
}

void platformCheck::setDirectoryPath() {
#ifndef QEV_CLIENT_BUILD
  if (SmBiosInit() != 0) {
    int e = errno;
    char line[512];
    snprintf(line, sizeof line, "Error starting SMBIOS table, Error : %d , Reason : %s", e,
             strerror(e));
    qev::syslogLine(LOG_INFO, line);
  } else {
    void* records = nullptr;
    uint32_t count = 0;
    if (getSmbiosRecordsByType(1, &records, &count) != 0) {
      char line[128];
      snprintf(line, sizeof line, "Unable to fetch smbios type %d record", 1);
      qev::syslogLine(LOG_WARNING, line);
    }
    if (records != nullptr) {
      if (count > 0) cardManufacturer() = static_cast<DmiSystemInfo*>(records)[0].manufacturer;
      free(records);
    }
  }
#endif
  payloadPath() = qev::layout().installDir;
  qevStartupFile() = qev::layout().startupPrefix;
}

// The paths once set are those of the layout, which only tests replace: a getter answers the
// current layout, so a test's layout holds even after an earlier test set the paths.
std::string platformCheck::getDirectoryPath() {
  std::lock_guard<std::mutex> g(platformCheckLock);
  if (payloadPath().empty()) setDirectoryPath();
  return qev::layout().installDir;
}

std::string platformCheck::getStartupFilePath() {
  std::lock_guard<std::mutex> g(platformCheckLock);
  if (qevStartupFile().empty()) setDirectoryPath();
  return qev::layout().startupPrefix;
}

std::string platformCheck::getCardManufacturer() {
  std::lock_guard<std::mutex> g(platformCheckLock);
  if (cardManufacturer().empty()) setDirectoryPath();
  return cardManufacturer();
}
