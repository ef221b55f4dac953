// libraryCompact: the JSON library's own compact text of a value, written with its stream writer
// (no indentation, the final newline dropped): the reference the system's compact writer
// (foundation/qevJsonText.h) must match byte for byte.
//
// Thread-safety: a pure function.
#ifndef QEV_TESTS_SUPPORT_JSON_REFERENCE_H
#define QEV_TESTS_SUPPORT_JSON_REFERENCE_H

#include <json/json.h>

#include <string>

namespace qevtest {

inline std::string libraryCompact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  std::string text = Json::writeString(b, v);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_JSON_REFERENCE_H
