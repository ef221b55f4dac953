// Fuzzes the compact writer against the JSON library's own: any text the library reads (with and
// without its comments) must come out of both writers byte for byte the same.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/qevJsonText.h"

namespace {

std::string libraryCompact(const Json::Value& v) {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return b;
  }();
  std::string text = Json::writeString(builder, v);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  for (bool comments : {false, true}) {
    Json::CharReaderBuilder b;
    b["collectComments"] = comments;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    std::string errors;
    if (!reader->parse(begin, begin + size, &v, &errors)) return 0;
    if (qev::writeCompact(v) != libraryCompact(v)) abort();
  }
  return 0;
}
