// The texts of MegaRAID events: the "EventInfo" member of every event the analysis raises.
#include <stdio.h>

#include "raid/qevMegaRAIDController.h"

namespace {
// Builds event text by joining the hexadecimal event code, the library's description, an optional
// middle part and a fixed closing sentence.
const char kClosing[] = ". Please refer to MegaRAID Software User Guide for further details.";
}  // namespace

template <typename T>
std::string int_to_hex(T value) {
  // Pads to at least four hex digits, so 261 gives 0x0105; a larger code just grows. The longest
  // result, eight digits with prefix and terminator, takes 11 of the 16 bytes.
  char buf[16];
  snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(static_cast<uint32_t>(value)));
  return buf;
}
template std::string int_to_hex<int>(int value);

std::string qevMegaRAIDController::getAddEventInfo(QEV_SAS_EVENT_DETAIL* event) {
  return "[Msg # " + int_to_hex<int>(static_cast<int>(event->code)) + "] " + event->description +
         kClosing;
}

std::string qevMegaRAIDController::getAddEventInfo(QEV_SAS_EVENT_DETAIL* event,
                                                   std::string& sentence) {
  return "[Msg # " + int_to_hex<int>(static_cast<int>(event->code)) + "] " + event->description +
         ". " + sentence + kClosing;
}

std::string qevMegaRAIDController::getAddEventInfoWithOptionalDetail(QEV_SAS_EVENT_DETAIL* event,
                                                                     std::string& detail) {
  // An empty detail takes the plain form, so the text never shows an empty pair of parentheses.
  if (detail.empty()) return getAddEventInfo(event);
  return "[Msg # " + int_to_hex<int>(static_cast<int>(event->code)) + "] " + event->description +
         ", (" + detail + ")" + kClosing;
}
