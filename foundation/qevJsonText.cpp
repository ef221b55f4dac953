// Compact JSON text. See qevJsonText.h.
#include "foundation/qevJsonText.h"

namespace qev {

std::string writeCompact(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, v);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace qev
