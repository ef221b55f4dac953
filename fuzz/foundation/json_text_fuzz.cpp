// Fuzzes the compact writer against the JSON library's own: any text the library reads (with and
// without its comments) must come out of both writers byte for byte the same.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/qevJsonText.h"
#include "support/json_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  for (bool comments : {false, true}) {
    Json::CharReaderBuilder b;
    b["collectComments"] = comments;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    std::string errors;
    if (!reader->parse(begin, begin + size, &v, &errors)) return 0;
    if (qev::writeCompact(v) != qevtest::libraryCompact(v)) abort();
  }
  return 0;
}
