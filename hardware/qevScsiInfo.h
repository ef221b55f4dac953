// qevScsiInfo: SCSI constants shared by the disk commands and the RAID pass-through reads.
//
// Thread-safety: constants only.
#ifndef QEV_HARDWARE_QEVSCSIINFO_H
#define QEV_HARDWARE_QEVSCSIINFO_H

#include <cstdint>

struct qevScsiInfo {
  // SCSI status byte of a command that completed without a check condition.
  static constexpr uint8_t SCSI_STATUS_SUCCESS = 0x00;
  // The unit-serial-number VPD page and the buffer size its readers use.
  static constexpr uint8_t VPD_PAGE_UNIT_SERIAL_NUMBER = 0x80;
  static constexpr uint16_t VPD_PAGE_LENGTH_UNIT_SERIAL_NUMBER = 64;
};

#endif  // QEV_HARDWARE_QEVSCSIINFO_H
