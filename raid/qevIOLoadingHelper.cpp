// The MegaRAID 9560 I/O loading table: populate from the storelib controller list, apply the rule
// book per chassis, answer compliance and box/bay questions.
#include "raid/qevIOLoadingHelper.h"

#include <vector>

#include "foundation/qevConfig.h"
#include "foundation/qevLog.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevUtils.h"
#include "hardware/qevPhysLocInterface.h"
#include "raid/qevMegaRAID9560.h"
#include "raid/qevStoreLibInterface.h"

namespace {
const char kTag[] = "IO_LOADING";
using qev::mr9560::is9560;
using qev::mr9560::kMaker;
constexpr uint32_t kChipset9560 = qev::mr9560::kChipset;  // the only chipset the table holds
}  // namespace

// Keyed by chassis location, then by PCI location. It lasts across updates: entries are added but
// not removed, except by the test reset. Each access needs ioLoadingHelperMutex.
std::map<std::string, _QEV_SERVER_CHASSIS_IO_LOADING_TABLE> qevIOLoadingHelper::ioLoadingTable;
std::mutex qevIOLoadingHelper::ioLoadingHelperMutex;
bool qevIOLoadingHelper::isDisableMegaRAID9560LoadingInspectionLogged = false;

// Holds the mutex over both steps, so a query sees the table before or after an update, not
// halfway. The two steps rely on this lock and must not take it themselves, as std::mutex is not
// recursive.
void qevIOLoadingHelper::updateServerIOLoadingTable() {
  std::lock_guard<std::mutex> guard(ioLoadingHelperMutex);
  if (qevUtils::getSystemManufacturer() == kMaker &&
      qevConfig::getInstance()->isMegaRAID9560LoadingInspectionDisabled() &&
      !isDisableMegaRAID9560LoadingInspectionLogged) {
    QEV_LOG_WARNING(
        kTag,
        "I/O loading rules compliance inspection for MegaRAID 9560 controllers has been "
        "disabled via QEV configuration settings. Physical drives and RAID volumes "
        "attached to MegaRAID 9560 controllers will not be reported/monitored.");
    // Limits the warning to once per process, however often the update runs.
    isDisableMegaRAID9560LoadingInspectionLogged = true;
  }
  // Populating comes first so that controllers found in this update are judged in the same call.
  populateMegaRAID9560Loading();
  applyMegaRAID9560LoadingRules();
}

void qevIOLoadingHelper::populateMegaRAID9560Loading() {
  std::vector<qevStoreLibInterface::CTRL_INFO> controllers =
      qevStoreLibInterface::getInstance()->getControllerCollection();
  // Any one of these conditions ends the step with the table as it was: inspection disabled,
  // another platform family, or another manufacturer.
  if (qevConfig::getInstance()->isMegaRAID9560LoadingInspectionDisabled() ||
      qevUtils::getPlatformFamily() != qev::family::kFirst ||
      qevUtils::getSystemManufacturer() != kMaker)
    return;

  qevPhysLocInterface* locations = qevPhysLocFactory::getPhysLocInterface();
  for (const qevStoreLibInterface::CTRL_INFO& c : controllers) {
    const std::string geoId = qevUtils::getGeoIDStr(c.pciLocation);
    if (!is9560(c.chipsetId, c.subsystemId)) {
      QEV_LOG_DEBUG(kTag,
                    "Ignoring storage controller [0x%04X, 0x%04X] @ [%s] during I/O loading table "
                    "updation.",
                    c.chipsetId, c.subsystemId, c.pciLocation.c_str());
      continue;
    }
    std::string chassis;
    int status = locations->getChassisLocationForIOSlot(c.pciLocation, chassis);
    if (status != 0) {
      QEV_LOG_WARNING(kTag,
                      "Unable to determine chassis for storage controller [0x%04X, 0x%04X] @ [%s, "
                      "%s]. (%d)",
                      kChipset9560, c.subsystemId, c.pciLocation.c_str(), geoId.c_str(), status);
      // Nothing has been stored for this controller yet, so the next update tries it again.
      continue;
    }
    auto found = ioLoadingTable.find(chassis);
    if (found != ioLoadingTable.end()) {
      QEV_LOG_DEBUG(
          kTag,
          "Found existing chassis @ [%s] in server I/O loading table. ([0x%04X, 0x%04X] @ "
          "[%s])",
          chassis.c_str(), kChipset9560, c.subsystemId, c.pciLocation.c_str());
    } else {
      QEV_LOG_DEBUG(kTag, "Found new chassis @ [%s]. Adding to server I/O loading table.",
                    chassis.c_str());
      _QEV_SERVER_CHASSIS_IO_LOADING_TABLE entry;
      entry.chassisName = chassis;
      found = ioLoadingTable.emplace(chassis, entry).first;
    }
    _QEV_SERVER_CHASSIS_IO_LOADING_TABLE& table = found->second;
    // A known card is left as first recorded. Replacing it would lose the appliedSubRule set by an
    // earlier update, and since compliant chassis are not checked again, the card would stop
    // counting as compliant.
    if (table.ioEntries.count(c.pciLocation) != 0) {
      QEV_LOG_DEBUG(kTag,
                    "Found existing controller [0x%04X, 0x%04X] @ [%s, %s] in I/O loading table.",
                    kChipset9560, c.subsystemId, c.pciLocation.c_str(), geoId.c_str());
      continue;
    }
    std::string slot = locations->getPCIeSlotForIOSlot(c.pciLocation);
    // The text "0" stands for an unknown slot. Such a card is left out and looked up again at the
    // next update, though its chassis may already have been added without any cards.
    if (slot == "0") {
      QEV_LOG_WARNING(
          kTag, "Unable to determine PCIe slot number for controller [0x%04X, 0x%04X] @ [%s, %s]",
          kChipset9560, c.subsystemId, c.pciLocation.c_str(), geoId.c_str());
      continue;
    }
    // appliedSubRule is not set here, so the struct itself must start it as null: the rule check
    // reads null as "not claimed by a sub-rule".
    _QEV_SERVER_CHASSIS_IO_ENTRY card;
    card.chipsetId = c.chipsetId;
    card.subsystemId = c.subsystemId;
    card.pciLocation = c.pciLocation;
    card.geoId = geoId;
    card.pcieSlot = slot;
    table.ioEntries.emplace(c.pciLocation, card);
  }
}

void qevIOLoadingHelper::applyMegaRAID9560LoadingRules() {
  if (qevConfig::getInstance()->isMegaRAID9560LoadingInspectionDisabled()) return;
  for (auto& chassis : ioLoadingTable) {
    // Compliance is kept once reached. A card added to such a chassis later therefore gets no
    // sub-rule, and the queries answer false for it.
    if (chassis.second.isCompliant) continue;
    for (const _QEV_IO_LOADING_RULE& rule : ZV_MEGARAID_9560_IO_LOADING_RULEBOOK) {
      QEV_LOG_DEBUG(kTag, "Checking for I/O loading rule [%s] compliance in chassis [%s]...",
                    rule.ruleName.c_str(), chassis.first.c_str());
      if (checkAndApplyMegaRAID9560LoadingRuleForChassis(rule, chassis.second)) {
        QEV_LOG_INFO(kTag, "Successfully applied I/O loading rule [%s] for chassis [%s].",
                     rule.ruleName.c_str(), chassis.first.c_str());
        // The first rule followed, in rule book order, wins. Going on would let a later rule
        // overwrite the sub-rules just applied, or clear them when it fails.
        break;
      }
    }
  }
}

// A rule is followed when every sub-rule finds its card and no MegaRAID 9560 card is left over.
// With sub-rules for slots "1" and "2", cards in 1 and 2 pass, a card in 1 alone fails the first
// pass, and cards in 1, 2 and 3 fail the second.
bool qevIOLoadingHelper::checkAndApplyMegaRAID9560LoadingRuleForChassis(
    const _QEV_IO_LOADING_RULE& rule, _QEV_SERVER_CHASSIS_IO_LOADING_TABLE& chassis) {
  std::vector<_QEV_SERVER_CHASSIS_IO_ENTRY*> matched;
  bool followed = true;
  for (const _QEV_IO_LOADING_SUB_RULE& sub : rule.subRules) {
    _QEV_SERVER_CHASSIS_IO_ENTRY* card = nullptr;
    for (auto& entry : chassis.ioEntries) {
      _QEV_SERVER_CHASSIS_IO_ENTRY& e = entry.second;
      // The slot is compared as text, so the rule book must spell slots exactly as
      // getPCIeSlotForIOSlot() returns them.
      if (e.chipsetId == sub.chipsetId && e.subsystemId == sub.subsystemId &&
          e.pcieSlot == sub.pcieSlot) {
        card = &e;
        break;
      }
    }
    if (card == nullptr) {
      QEV_LOG_DEBUG(kTag, "Sub-rule [0x%04X 0x%04X %s] not followed in chassis [%s].",
                    sub.chipsetId, sub.subsystemId, sub.pcieSlot.c_str(),
                    chassis.chassisName.c_str());
      followed = false;
      break;
    }
    QEV_LOG_DEBUG(kTag, "Sub-rule followed by [0x%04X, 0x%04X] @ [%s, %s].", card->chipsetId,
                  card->subsystemId, card->pcieSlot.c_str(), card->geoId.c_str());
    // Points into the rule book rather than to a copy, so the rule book must outlive the table and
    // stay unmodified. The mark is provisional until the whole rule has passed.
    card->appliedSubRule = &sub;
    matched.push_back(card);
  }
  if (followed) {
    for (auto& entry : chassis.ioEntries) {
      const _QEV_SERVER_CHASSIS_IO_ENTRY& e = entry.second;
      // A null pointer means that this rule did not claim the card. That holds only because a
      // failed rule clears its marks before the next one is tried.
      if (is9560(e.chipsetId, e.subsystemId) && e.appliedSubRule == nullptr) {
        QEV_LOG_DEBUG(kTag,
                      "Found additional MegaRAID 9560 card [0x%04X 0x%04X] @ [%s] in chassis [%s], "
                      "beyond what is allowed by IO loading rule [%s].",
                      e.chipsetId, e.subsystemId, e.pciLocation.c_str(),
                      chassis.chassisName.c_str(), rule.ruleName.c_str());
        followed = false;
        break;
      }
    }
  }
  if (followed) {
    chassis.isCompliant = true;
    return true;
  }
  QEV_LOG_DEBUG(kTag, "Chassis [%s] is not fully compliant with rule [%s].",
                chassis.chassisName.c_str(), rule.ruleName.c_str());
  // Undo the marks of the sub-rules that did match. Left in place, they would make a surplus card
  // look claimed under the next rule.
  for (_QEV_SERVER_CHASSIS_IO_ENTRY* card : matched) card->appliedSubRule = nullptr;
  return false;
}

namespace {
// The card at pciLocation in a compliant chassis with a sub-rule, or null; *chassisName names its
// chassis. The caller holds the helper's mutex.
const _QEV_SERVER_CHASSIS_IO_ENTRY* findCompliantCard(
    const std::map<std::string, _QEV_SERVER_CHASSIS_IO_LOADING_TABLE>& table,
    const std::string& pciLocation, std::string* chassisName) {
  for (const auto& chassis : table) {
    if (!chassis.second.isCompliant) continue;
    auto card = chassis.second.ioEntries.find(pciLocation);
    // Both tests are needed: a card that joined after its chassis was accepted is in a compliant
    // chassis but has no sub-rule. The returned pointer leads into the table, so it may be used
    // only while the mutex is held.
    if (card != chassis.second.ioEntries.end() && card->second.appliedSubRule != nullptr) {
      *chassisName = chassis.first;
      return &card->second;
    }
  }
  return nullptr;
}
}  // namespace

// Answers from the last update and does not refresh the table, so an unknown location, or any
// location before the first update, gives false.
bool qevIOLoadingHelper::isDeviceAndChassisIOLoadingRulesCompliant(std::string pciLocation) {
  std::lock_guard<std::mutex> guard(ioLoadingHelperMutex);
  std::string chassis;
  if (findCompliantCard(ioLoadingTable, pciLocation, &chassis) != nullptr) {
    QEV_LOG_DEBUG(
        kTag, "I/O card @ [%s] and its housing chassis [%s] are compliant with I/O loading rules.",
        pciLocation.c_str(), chassis.c_str());
    return true;
  }
  QEV_LOG_DEBUG(kTag, "I/O card @ [%s] or it housing chassis not compliant with I/O loading rules.",
                pciLocation.c_str());
  return false;
}

bool qevIOLoadingHelper::getZVStorageEnclosureBoxNumberAndDriveBayOffset(std::string pciLocation,
                                                                         int& boxNumber,
                                                                         int& driveBayOffset) {
  std::lock_guard<std::mutex> guard(ioLoadingHelperMutex);
  std::string chassis;
  const _QEV_SERVER_CHASSIS_IO_ENTRY* card =
      findCompliantCard(ioLoadingTable, pciLocation, &chassis);
  if (card != nullptr) {
    // findCompliantCard() returns only cards with a sub-rule, so appliedSubRule needs no null test
    // here.
    boxNumber = card->appliedSubRule->boxNumber;
    driveBayOffset = card->appliedSubRule->driveBayOffset;
    QEV_LOG_DEBUG(
        kTag,
        "I/O card @ [%s] located in chassis [%s] complying with I/O loading rules for ZV SEBN "
        "& DBO.",
        pciLocation.c_str(), chassis.c_str());
    return true;
  }
  // Both outputs are written on failure too, so the caller's earlier values do not survive: box -1
  // and offset 0.
  boxNumber = -1;
  driveBayOffset = 0;
  QEV_LOG_DEBUG(
      kTag, "I/O card @ [%s] in chassis not complaint with I/O loading rules for ZV SEBN & DBO.",
      pciLocation.c_str());
  return false;
}

void qev::testing::resetIOLoadingHelper() {
  std::lock_guard<std::mutex> guard(qevIOLoadingHelper::ioLoadingHelperMutex);
  qevIOLoadingHelper::ioLoadingTable.clear();
  // Lets the next update log the warning about disabled inspection again.
  qevIOLoadingHelper::isDisableMegaRAID9560LoadingInspectionLogged = false;
}

// Returns a copy made under the lock, which later updates do not change. Its appliedSubRule
// pointers still lead into the rule book, not into the live table, so they outlast a reset.
std::map<std::string, _QEV_SERVER_CHASSIS_IO_LOADING_TABLE> qev::testing::ioLoadingTable() {
  std::lock_guard<std::mutex> guard(qevIOLoadingHelper::ioLoadingHelperMutex);
  return qevIOLoadingHelper::ioLoadingTable;
}
