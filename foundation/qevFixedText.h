// qevFixedText: the text of a fixed-size character field (a vendor library's record, a firmware
// table, an ioctl answer), read up to its first NUL and never past the field, so a field that
// fills its whole size without a terminator is still read safely.
//
// Thread-safety: pure functions.
#ifndef QEV_FOUNDATION_QEVFIXEDTEXT_H
#define QEV_FOUNDATION_QEVFIXEDTEXT_H

#include <string.h>

#include <cstddef>
#include <string>

namespace qev {

inline std::string fixedText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

template <size_t N>
std::string fixedText(const char (&field)[N]) {
  return fixedText(field, N);
}

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVFIXEDTEXT_H
