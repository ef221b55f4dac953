// Compact JSON text. See qevJsonText.h.
//
// The text is written straight into one string. The JSON library's own writer goes through an
// output stream, which costs several times as much, mostly in code that an event thread, starting
// cold after the transport's pause, has to fetch first. What this writer does not handle itself
// (a number with a fraction, a text that needs escapes, a value carrying comments) it leaves to
// the library's writer, for that value or for the whole document, so the text stays the
// library's byte for byte.
#include "foundation/qevJsonText.h"

#include <charconv>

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

std::string libraryText(const Json::Value& v) {
  std::string text = Json::writeString(compactBuilder(), v);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool hasComments(const Json::Value& v) {
  return v.hasComment(Json::commentBefore) || v.hasComment(Json::commentAfterOnSameLine) ||
         v.hasComment(Json::commentAfter);
}

// A text the library writes between quotes as it is: no quote, backslash, control character or
// byte outside ASCII.
bool isPlain(const char* s, const char* end) {
  for (; s != end; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void appendQuoted(const char* s, const char* end, std::string& out) {
  if (isPlain(s, end)) {
    out += '"';
    out.append(s, end);
    out += '"';
  } else {
    out += libraryText(Json::Value(s, end));
  }
}

template <typename N>
void appendNumber(N n, std::string& out) {
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Appends the text of `v`; false when `v` or a value inside it carries a comment, which the
// library's writer places in the text (the caller then leaves the whole document to it).
bool append(const Json::Value& v, std::string& out) {
  if (hasComments(v)) return false;
  switch (v.type()) {
    case Json::nullValue:
      out += "null";
      return true;
    case Json::booleanValue:
      out += v.asBool() ? "true" : "false";
      return true;
    case Json::intValue:
      appendNumber(v.asLargestInt(), out);
      return true;
    case Json::uintValue:
      appendNumber(v.asLargestUInt(), out);
      return true;
    case Json::realValue:
      out += libraryText(v);
      return true;
    case Json::stringValue: {
      const char* s = nullptr;
      const char* end = nullptr;
      if (!v.getString(&s, &end)) return false;
      appendQuoted(s, end, out);
      return true;
    }
    case Json::arrayValue: {
      if (v.empty()) {
        out += "[]";
        return true;
      }
      out += '[';
      bool first = true;
      for (const Json::Value& e : v) {
        if (!first) out += ',';
        first = false;
        if (!append(e, out)) return false;
      }
      out += ']';
      return true;
    }
    case Json::objectValue: {
      if (v.empty()) {
        out += "{}";
        return true;
      }
      out += '{';
      bool first = true;
      for (Json::Value::const_iterator it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        appendQuoted(name, end, out);
        out += ':';
        if (!append(*it, out)) return false;
      }
      out += '}';
      return true;
    }
  }
  return false;
}

}  // namespace

std::string writeCompact(const Json::Value& v) {
  std::string text;
  if (append(v, text)) return text;
  return libraryText(v);
}

Json::Value statusObject(const std::string& state, const std::string& health) {
  Json::Value status(Json::objectValue);
  status["State"] = state;
  status["Health"] = health;
  return status;
}

}  // namespace qev
