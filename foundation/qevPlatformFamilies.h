// The SMBIOS family texts of the platform families the utilities tell apart (the geo-ID forms of
// their slot designations differ).
//
// Thread-safety: constants and a pure test.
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

}  // namespace family
}  // namespace qev

#endif  // QEV_FOUNDATION_QEVPLATFORMFAMILIES_H
