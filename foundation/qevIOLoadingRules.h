// qevIOLoadingRules: the I/O loading rule book for MegaRAID 9560 controllers.
//
// An I/O loading is one supported arrangement of controller cards in a chassis. Each rule names
// the card placements that must all be present; the RAID monitoring's loading helper tries the
// rules from first to last. The ids pack the PCI device (or subsystem device) id in the upper 16
// bits and the vendor (or subsystem vendor) id in the lower 16 bits.
//
// Built while the library loads, before any thread starts, and never changed: any thread may read
// it without a lock. Code that runs at load time in another translation unit must not read it.
#ifndef QEV_FOUNDATION_QEVIOLOADINGRULES_H
#define QEV_FOUNDATION_QEVIOLOADINGRULES_H

#include <cstdint>
#include <string>
#include <vector>

// The ids of the cards the rule book places (raid/qevMegaRAID9560.h tells them apart).
namespace qev {
namespace mr9560 {
constexpr uint32_t kChipset = 0x10E21000;
constexpr uint32_t kBoard8i = 0x40101000;
constexpr uint32_t kBoard16i = 0x40001000;
}  // namespace mr9560
}  // namespace qev

// One card placement.
typedef struct _QEV_IO_LOADING_SUB_RULE {
  uint32_t chipsetId;    // device id << 16 | vendor id
  uint32_t subsystemId;  // subsystem device id << 16 | subsystem vendor id
  std::string pcieSlot;  // two digits, "03"
  int boxNumber;         // storage enclosure box the card serves
  int driveBayOffset;    // offset of the card's drive bay numbers
} QEV_IO_LOADING_SUB_RULE;

// One supported arrangement: every placement must be present.
typedef struct _QEV_IO_LOADING_RULE {
  std::string ruleName;
  std::vector<_QEV_IO_LOADING_SUB_RULE> subRules;
} QEV_IO_LOADING_RULE;

extern const std::vector<_QEV_IO_LOADING_RULE> ZV_MEGARAID_9560_IO_LOADING_RULEBOOK;

// The built-in layout's osReleaseFile ("/etc/os-release"), fixed when the library loads.
extern const std::string ReleaseFile;   // exported; no caller
extern const std::string _ReleaseFile;  // exported; no caller

#endif  // QEV_FOUNDATION_QEVIOLOADINGRULES_H
