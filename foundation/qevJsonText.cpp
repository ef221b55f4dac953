// Compact JSON text. See qevJsonText.h.
#include "foundation/qevJsonText.h"

namespace qev {

namespace {
// Built once: its settings are only read by writeString, so threads may share it.
const Json::StreamWriterBuilder& compactBuilder() {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return b;
  }();
  return builder;
}
}  // namespace

std::string writeCompact(const Json::Value& v) {
  std::string text = Json::writeString(compactBuilder(), v);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace qev
