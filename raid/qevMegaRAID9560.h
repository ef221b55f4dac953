// qevMegaRAID9560: how the RAID code tells a MegaRAID 9560 card apart, and the one decision
// whether its drives and volumes (inventory and events alike) are reported.
//
// A 9560 card on the first platform family is reported only on the maker's own systems and only
// when it and its chassis follow the I/O loading rules (raid/qevIOLoadingHelper.h); with the
// inspection disabled by configuration it is never reported. Any other card, and a 9560 on another
// family, is not gated. The callers write their own log lines for each reason.
//
// Thread-safety: is9560 is pure; gate9560 reads the configuration and the host facts and asks the
// loading helper (which takes its own mutex), from any thread.
#ifndef QEV_RAID_QEVMEGARAID9560_H
#define QEV_RAID_QEVMEGARAID9560_H

#include <cstdint>
#include <string>

#include "foundation/qevIOLoadingRules.h"

namespace qev {
namespace mr9560 {

// The system maker whose chassis the I/O loading rules describe.
constexpr const char kMaker[] = "YOX";

inline bool is9560(uint32_t chipset, uint32_t board) {
  return chipset == kChipset && (board == kBoard8i || board == kBoard16i);
}

enum class Gate {
  kOpen,           // report: not a gated card, or a compliant one
  kInspectionOff,  // held back, the inspection is disabled by configuration
  kOtherMaker,     // held back, the system is not the maker's
  kNotCompliant,   // held back, the card or its chassis breaks the I/O loading rules
};

// The decision for the card (chipset, board) at pciLocation, checked in the order of the enum.
Gate gate(uint32_t chipset, uint32_t board, const std::string& pciLocation);

}  // namespace mr9560
}  // namespace qev

#endif  // QEV_RAID_QEVMEGARAID9560_H
