/*
 * Gives a new adapter record its placeholder texts and passes state and health on together to the
 * status part.
 */
#include "adapters/fc/qevFCDeviceInfo.h"

#include <string.h>

namespace {
const char kNotAvailable[] = "Not Available";
}  // namespace

qevFCDevicePhyLoc::qevFCDevicePhyLoc() : physicalLocation(kNotAvailable) {}

qevFCDeviceInfo::qevFCDeviceInfo()
    : Slot(kNotAvailable),
      Model(kNotAvailable),
      SerialNumber(kNotAvailable),
      PartNumber(kNotAvailable),
      FirmwareVersion(kNotAvailable),
      RomVersion(kNotAvailable),
      WWPN(kNotAvailable),
      WWNN(kNotAvailable) {
  // The array has no initializer in the class; without this its bytes would be indeterminate
  // instead of an empty string.
  memset(adapterName, 0, sizeof adapterName);
  Manufacturer = kNotAvailable;
}

void qevFCDeviceInfo::setqevFCStatus(QEV_RESOURCE_STATE state, QEV_RESOURCE_HEALTH health) {
  status.setFCDeviceState(state);
  status.setFCDeviceHealth(health);
}
