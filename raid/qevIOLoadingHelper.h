// qevIOLoadingHelper: the I/O loading rules for MegaRAID 9560 cards on the first platform family.
//
// A MegaRAID 9560 card (chipset 0x10E21000, subsystem 0x40001000 or 0x40101000) is reported on the
// first platform family ("7305PID94617702") of the maker "YOX" only when it and the other 9560
// cards of its chassis follow one rule of ZV_MEGARAID_9560_IO_LOADING_RULEBOOK
// (foundation/qevIOLoadingRules.h). The helper keeps, per chassis, the 9560 cards found in the
// storelib controller list, tries the rules in book order on every chassis not yet compliant, and
// answers whether a card is compliant and which enclosure box and drive bay offset its rule gives.
//
// The table only grows: chassis and cards are added, never removed, and a chassis stays compliant
// once a rule applied. A card that joins a compliant chassis later stays without a rule. With the
// inspection disabled by configuration, or on another platform or maker, the table stays empty and
// every question answers "not compliant".
//
// Log lines carry the module tag "IO_LOADING".
//
// Thread-safety: every operation is static and takes ioLoadingHelperMutex for its whole run
// (the refresh across populate and apply). Lock order: ioLoadingHelperMutex before the storelib
// cache lock (the refresh reads the controller collection while holding it). Callers: the
// factory's discovery (refresh, storage manager thread), the drive and volume inventories (storage
// manager thread) and the event analysis (storelib callback thread).
#ifndef QEV_RAID_QEVIOLOADINGHELPER_H
#define QEV_RAID_QEVIOLOADINGHELPER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "foundation/qevIOLoadingRules.h"

// One MegaRAID 9560 card in a chassis.
typedef struct _QEV_SERVER_CHASSIS_IO_ENTRY {
  uint32_t chipsetId = 0;
  uint32_t subsystemId = 0;
  std::string pciLocation;
  std::string geoId;  // "NotAvailable" when the geo-ID map has no entry
  std::string pcieSlot;
  // The sub-rule of the rule book the card satisfied; null when none. Points into the rule book,
  // which lives and stays unchanged for the whole process.
  const _QEV_IO_LOADING_SUB_RULE* appliedSubRule = nullptr;
} QEV_SERVER_CHASSIS_IO_ENTRY;

// One chassis and its 9560 cards, keyed by PCI location.
typedef struct _QEV_SERVER_CHASSIS_IO_LOADING_TABLE {
  bool isCompliant = false;
  std::string chassisName;
  std::map<std::string, _QEV_SERVER_CHASSIS_IO_ENTRY> ioEntries;
} QEV_SERVER_CHASSIS_IO_LOADING_TABLE;

namespace qev {
namespace testing {
// For unit tests only, while no other thread uses the helper: empties the table and forgets the
// once-per-process warning; a copy of the table.
void resetIOLoadingHelper();
std::map<std::string, _QEV_SERVER_CHASSIS_IO_LOADING_TABLE> ioLoadingTable();
}  // namespace testing
}  // namespace qev

class qevIOLoadingHelper {
 public:
  qevIOLoadingHelper() = delete;

  // Refreshes the table from the storelib controller list and applies the rules.
  static void updateServerIOLoadingTable();
  // True when the card at pciLocation sits in a compliant chassis and satisfied a sub-rule.
  static bool isDeviceAndChassisIOLoadingRulesCompliant(std::string pciLocation);
  // The card's box number and drive bay offset (true), or -1 and 0 (false); both always written.
  static bool getZVStorageEnclosureBoxNumberAndDriveBayOffset(std::string pciLocation,
                                                              int& boxNumber, int& driveBayOffset);

  // The steps of the refresh; callers hold ioLoadingHelperMutex.
  static void populateMegaRAID9560Loading();
  static void applyMegaRAID9560LoadingRules();
  static bool checkAndApplyMegaRAID9560LoadingRuleForChassis(
      const _QEV_IO_LOADING_RULE& rule, _QEV_SERVER_CHASSIS_IO_LOADING_TABLE& chassis);

 private:
  static std::map<std::string, _QEV_SERVER_CHASSIS_IO_LOADING_TABLE> ioLoadingTable;
  static std::mutex ioLoadingHelperMutex;
  static bool isDisableMegaRAID9560LoadingInspectionLogged;

  friend void qev::testing::resetIOLoadingHelper();
  friend std::map<std::string, _QEV_SERVER_CHASSIS_IO_LOADING_TABLE> qev::testing::ioLoadingTable();
};

#endif  // QEV_RAID_QEVIOLOADINGHELPER_H
