// qevBoundedText: the bounded text helpers of the generic controller path.
//
// qevBoundedAppend appends src to the NUL-terminated text in dst, a buffer of size bytes, and cuts
// the result so that it always fits with its terminator (a size of 0 writes nothing). It is the
// project's own form of the host library's bounded concatenation; no host string library is
// linked. qevSgNodeName tells whether a SCSI generic node name is "sg" followed by digits only,
// the one form that may be put after the device directory.
//
// Thread-safety: pure functions.
#ifndef QEV_STORAGE_QEVBOUNDEDTEXT_H
#define QEV_STORAGE_QEVBOUNDEDTEXT_H

#include <cctype>
#include <cstddef>
#include <cstring>

inline char* qevBoundedAppend(char* dst, size_t size, const char* src) {
  if (dst == nullptr || size == 0 || src == nullptr) return dst;
  size_t at = strnlen(dst, size);
  if (at >= size) {  // not terminated within the buffer: terminate it at its end
    dst[size - 1] = '\0';
    return dst;
  }
  size_t room = size - 1 - at;
  size_t n = strnlen(src, room);
  memcpy(dst + at, src, n);
  dst[at + n] = '\0';
  return dst;
}

inline bool qevSgNodeName(const char* name) {
  if (name == nullptr || name[0] != 's' || name[1] != 'g' || name[2] == '\0') return false;
  for (const char* p = name + 2; *p != '\0'; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

#endif  // QEV_STORAGE_QEVBOUNDEDTEXT_H
