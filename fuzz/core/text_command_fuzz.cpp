// The text command's codec: arbitrary fragments into the controller-side decoder, and an
// arbitrary command through the encoder and back.
//   byte 0 even: the rest is cut into fragments of (next byte % 64) bytes each, fed to a decoder
//                whose expected token is the fragment's own bytes 0-1 every other time;
//   byte 0 odd:  the rest up to the first NUL (at most 19 bytes) is the name, what follows the
//                text; every fragment is encoded and decoded, and the decoder must give it back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ipmi/IPMITextCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool roundTrip = data[0] & 1;
  ++data;
  --size;
  if (!roundTrip) {
    ipmi::TextCommandDecoder d(1u << 20);
    size_t at = 0;
    bool flip = false;
    while (at < size) {
      size_t n = data[at++] % 64;
      if (n > size - at) n = size - at;
      const uint8_t* f = data + at;
      if (n >= 2 && (flip = !flip)) d.expectToken(static_cast<uint16_t>(f[0] | (f[1] << 8)));
      d.feed(f, n);
      if (d.command().text.size() > d.command().streamLength) abort();
      at += n;
    }
    return 0;
  }
  const void* nul = memchr(data, 0, size < 20 ? size : 20);
  size_t nameLen = nul ? static_cast<const uint8_t*>(nul) - data : (size < 19 ? size : 19);
  std::string name(reinterpret_cast<const char*>(data), nameLen);
  size_t rest = nameLen < size ? nameLen + 1 : size;
  std::string text(reinterpret_cast<const char*>(data) + rest, size - rest);
  ipmi::TextCommandDecoder d;
  size_t count = ipmi::textFragmentCount(text.size());
  uint8_t f[ipmi::kTextFragmentSize];
  for (size_t i = 0; i < count; ++i) {
    if (!ipmi::encodeTextFragment(name, text, i, static_cast<uint16_t>(i * 7), f)) abort();
    d.expectToken(static_cast<uint16_t>(i * 7));
    auto o = d.feed(f, sizeof f);
    if (o !=
        (i + 1 < count ? ipmi::TextCommandDecoder::kMore : ipmi::TextCommandDecoder::kComplete))
      abort();
  }
  // The decoder reads the name up to its NUL, as the controller does.
  if (d.command().text != text || d.command().name != name.substr(0, strlen(name.c_str()))) abort();
  return 0;
}
