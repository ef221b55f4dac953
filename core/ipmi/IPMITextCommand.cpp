// The text command's wire format. See IPMITextCommand.h.
#include "core/ipmi/IPMITextCommand.h"

#include <algorithm>
#include <cstring>

namespace ipmi {

namespace {

// Shifting out one byte at a time fixes the wire order whatever the host's own order is: 300
// (0x12C) is written as 2C 01 00 00.
void putLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t le32(const uint8_t* p) {
  // The upper bytes are widened before the shift, since a byte of 0x80 or more shifted by 24 would
  // overflow a signed int.
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

bool isEncodableTextCommand(const std::string& name, size_t textLength) {
  // A NUL inside the name would end it early in the decoder, which reads the field as a C string.
  // The strict bound on the text leaves room for the stream's NUL: length + 1 still fits 32 bits.
  return name.size() < kTextNameField && name.find('\0') == std::string::npos &&
         textLength < 0xFFFFFFFFu;
}

size_t textFragmentCount(size_t textLength) {
  const size_t stream = textLength + 1;
  if (stream <= kTextFirstStreamBytes) return 1;
  // Rounds up: 33 characters make a stream of 34, one byte over the first fragment, so 1 + (1 +
  // 56) / 57 = 2 fragments; 89 characters still need 2, and 90 need 3.
  return 1 + (stream - kTextFirstStreamBytes + kTextLaterStreamBytes - 1) / kTextLaterStreamBytes;
}

bool encodeTextFragment(const std::string& name, const std::string& text, size_t index,
                        uint16_t token, uint8_t* out) {
  memset(out, 0, kTextFragmentSize);
  if (!isEncodableTextCommand(name, text.size()) || index >= textFragmentCount(text.size()))
    return false;
  const size_t streamLen = text.size() + 1;
  size_t from, room, at;
  if (index == 0) {
    out[2] = static_cast<uint8_t>(kTextNameField);
    memcpy(out + 3, name.data(), name.size());
    putLe32(out + 23, static_cast<uint32_t>(streamLen));
    from = 0;
    room = kTextFirstStreamBytes;
    at = kTextFirstStreamOffset;
  } else {
    out[0] = static_cast<uint8_t>(token);
    out[1] = static_cast<uint8_t>(token >> 8);
    from = kTextFirstStreamBytes + (index - 1) * kTextLaterStreamBytes;
    room = kTextLaterStreamBytes;
    at = kTextLaterStreamOffset;
  }
  // The stream's last byte is the NUL, which the zeroed fragment already holds.
  const size_t n = std::min(room, streamLen - from);
  // Leaves the NUL out of the copy. With 33 characters, fragment 1 has from = 33 and n = 1 but
  // chars = 0, so nothing is read past the text.
  const size_t chars = std::min(n, text.size() - std::min(from, text.size()));
  if (chars > 0) memcpy(out + at, text.data() + from, chars);
  return true;
}

bool readTextStatus(const uint8_t* answer, size_t length, TextStatus& status) {
  if (answer == nullptr || length < kTextStatusSize) return false;
  status.transferStatus = answer[0];
  status.token = static_cast<uint16_t>(answer[1] | (answer[2] << 8));
  status.exitStatus = answer[3];
  return true;
}

void encodeTextStatus(const TextStatus& status, uint8_t* out) {
  out[0] = status.transferStatus;
  out[1] = static_cast<uint8_t>(status.token);
  out[2] = static_cast<uint8_t>(status.token >> 8);
  out[3] = status.exitStatus;
}

TextCommandDecoder::Outcome TextCommandDecoder::feed(const uint8_t* f, size_t length) {
  if (f == nullptr || length != kTextFragmentSize) {
    inTransfer_ = false;
    return kRejected;
  }
  if (f[2] == kTextNameField) {  // a first fragment: a new transfer, whatever came before
    cmd_ = Command{};
    // One byte more than the field, so the name is terminated even when a sender filled all 20
    // bytes.
    char name[kTextNameField + 1];
    memcpy(name, f + 3, kTextNameField);
    name[kTextNameField] = 0;
    cmd_.name = name;
    cmd_.streamLength = le32(f + 23);
    cmd_.fragments = 1;
    // Cleared before the length checks, so that a refused first fragment leaves no transfer open.
    inTransfer_ = false;
    if (cmd_.streamLength == 0) return kRejected;
    if (cmd_.streamLength > maxStreamLength_) return kTooLong;
    size_t n = std::min<size_t>(kTextFirstStreamBytes, cmd_.streamLength);
    cmd_.text.assign(reinterpret_cast<const char*>(f + kTextFirstStreamOffset), n);
    inTransfer_ = true;
  } else {
    uint16_t carried = static_cast<uint16_t>(f[0] | (f[1] << 8));
    if (!inTransfer_ || f[2] != 0 || carried != token_) {
      inTransfer_ = false;
      return kRejected;
    }
    ++cmd_.fragments;
    size_t n = std::min<size_t>(kTextLaterStreamBytes, cmd_.streamLength - cmd_.text.size());
    cmd_.text.append(reinterpret_cast<const char*>(f + kTextLaterStreamOffset), n);
  }
  // While receiving, text includes the NUL, as streamLength does; it is removed only after this
  // comparison.
  if (cmd_.text.size() < cmd_.streamLength) return kMore;
  inTransfer_ = false;
  if (!cmd_.text.empty() && cmd_.text.back() == '\0') cmd_.text.pop_back();
  return kComplete;
}

}  // namespace ipmi
