#include "foundation/platformCheck.h"

#include "foundation/qevLayout.h"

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

// setDirectoryPath reads SMBIOS: it is in qevUtilsSmbios.cpp (the client's in cli/).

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

void qev::testing::resetPlatformCheck() {
  std::lock_guard<std::mutex> g(platformCheckLock);
  platformCheck::payloadPath().clear();
  platformCheck::qevStartupFile().clear();
  platformCheck::cardManufacturer().clear();
}
