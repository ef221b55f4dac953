// The MegaRAID 9560 gate shared by the drive and volume inventories and the event analysis.
#include "raid/qevMegaRAID9560.h"

#include "foundation/qevConfig.h"
#include "foundation/qevPlatformFamilies.h"
#include "foundation/qevUtils.h"
#include "raid/qevIOLoadingHelper.h"

namespace qev {
namespace mr9560 {

Gate gate(uint32_t chipset, uint32_t board, const std::string& pciLocation) {
  if (qevUtils::getPlatformFamily() != qev::family::kFirst || !is9560(chipset, board))
    return Gate::kOpen;
  if (qevConfig::getInstance()->isMegaRAID9560LoadingInspectionDisabled())
    return Gate::kInspectionOff;
  if (qevUtils::getSystemManufacturer() != kMaker) return Gate::kOtherMaker;
  if (!qevIOLoadingHelper::isDeviceAndChassisIOLoadingRulesCompliant(pciLocation))
    return Gate::kNotCompliant;
  return Gate::kOpen;
}

}  // namespace mr9560
}  // namespace qev
