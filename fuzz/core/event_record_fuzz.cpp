// Handles arbitrary text as an event record injected by the client (parse, stamp, write, send).
#include <cstdint>
#include <string>

#include "core/qevMessagePacket.h"
#include "core/qevServer.h"
#include "fuzz/core/harness_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qevfuzz::FakePlatform platform;
  if (size > QEV_MAX_REQUEST_TEXT) size = QEV_MAX_REQUEST_TEXT;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));  // the payload ends at its first NUL
  int status = qevHandleEventRecord(text);
  if (status != 0 && status != 1) __builtin_trap();
  return 0;
}
