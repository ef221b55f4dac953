// Compact JSON text. See qevJsonText.h.
#include "foundation/qevJsonText.h"

#include <memory>

namespace qev {

namespace {

// The writer settings are made once: building them costs more than writing a small event record.
// Only read after that (newStreamWriter is const), so every thread may share them.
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
