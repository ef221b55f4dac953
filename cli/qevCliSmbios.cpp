// The client's variants of the foundation's SMBIOS reads (foundation/qevUtilsSmbios.cpp, which
// the client does not build): the client never reads SMBIOS, so its system facts stay empty, its
// geo-ID map has no entries and platformCheck sets the two paths only.
#include "foundation/platformCheck.h"
#include "foundation/qevLayout.h"
#include "foundation/qevUtils.h"

void platformCheck::setDirectoryPath() {
  payloadPath() = qev::layout().installDir;
  qevStartupFile() = qev::layout().startupPrefix;
}

void qevUtils::initializeSMBIOS() {}

void qevUtils::setSystemInformation() {
  platformFamily.clear();
}

void qevUtils::initGeoIDMap() {
  printGeoIDMap();
}
