// The SMBIOS family texts of the platform families the utilities tell apart (the geo-ID forms of
// their slot designations differ), and which part-number column of a model table each reports.
//
// Thread-safety: constants and pure functions.
#ifndef QEV_FOUNDATION_QEVPLATFORMFAMILIES_H
#define QEV_FOUNDATION_QEVPLATFORMFAMILIES_H

#include <string>

namespace qev {
namespace family {

constexpr const char kFirst[] = "7305PID94617702";
constexpr const char kSecond[] = "7305PID94718813";
constexpr const char kThird[] = "7305PID94718824";

// The second and third families write their geo-IDs in the three-group form.
inline bool sharesThreeGroupForm(const std::string& family) {
  return family == kSecond || family == kThird;
}

// The model tables (adapters, drives) carry two part numbers per row; the first family reports
// the spare part number, the second and third the part number, any other family none.
enum class PartNumberColumn { kNone, kSparePartNumber, kPartNumber };

inline PartNumberColumn partNumberColumn(const std::string& family) {
  if (family == kFirst) return PartNumberColumn::kSparePartNumber;
  if (family == kSecond || family == kThird) return PartNumberColumn::kPartNumber;
  return PartNumberColumn::kNone;
}

}  // namespace family
}  // namespace qev

#endif  // QEV_FOUNDATION_QEVPLATFORMFAMILIES_H
