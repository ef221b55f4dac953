// The compact writer: the exact text the management controller receives, the same as the JSON
// library's own writer gives for every kind of value, and the shared writer settings used from
// several threads at once (as the aggregator and the event threads do).
#include "foundation/qevJsonText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/json_reference.h"

namespace {

using qevtest::libraryCompact;

// The flag decides whether the parser attaches comments to the value, where a writer can find them
// again. A failed parse is reported but doesn't stop the caller, which then gets whatever value
// was built.
Json::Value parse(const std::string& text, bool comments) {
  Json::CharReaderBuilder b;
  b["collectComments"] = comments;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string errors;
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text << errors;
  return v;
}

// Members come out sorted by name, not in the order they were added: "b" is set first and written
// second. A double keeps its fraction, so 64.0 isn't shortened to 64.
TEST(JsonText, CompactOneLineInNameOrder) {
  Json::Value v(Json::objectValue);
  v["b"] = 1;
  v["a"] = "x\"y";
  v["c"]["d"] = Json::Value(Json::arrayValue);
  v["c"]["d"].append(64.0);
  v["c"]["d"].append(Json::Value());
  v["e"] = Json::Value(Json::objectValue);
  EXPECT_EQ(qev::writeCompact(v), R"({"a":"x\"y","b":1,"c":{"d":[64.0,null]},"e":{}})");
  EXPECT_EQ(qev::writeCompact(Json::Value("s")), "\"s\"");
  EXPECT_EQ(qev::writeCompact(Json::Value()), "null");
}

TEST(JsonText, SameTextAsTheLibrarysWriter) {
  // The explicit length of 3 keeps the bytes after the NUL; without it the string would end at
  // "a".
  const std::string nul("a\0b", 3);
  Json::Value texts(Json::arrayValue);
  // Covers escapes, control characters, valid UTF-8 of two and four bytes, and broken UTF-8. Each
  // value is built from a pointer pair so that an embedded NUL doesn't cut it.
  for (const std::string& t : {std::string(""), std::string("plain text"), std::string("q\"b\\s/"),
                               std::string("\b\f\n\r\t\x01\x1f\x7f"), std::string("f\xc3\xbcr"),
                               std::string("\xf0\x9f\x98\x80"), std::string("bad \xff\xc3"), nul})
    texts.append(Json::Value(t.data(), t.data() + t.size()));
  Json::Value numbers(Json::arrayValue);
  // Takes in the ends of the integer ranges, negative zero, the smallest double, and NaN and
  // infinity, for which JSON has no number form.
  for (Json::Value n :
       {Json::Value(0), Json::Value(-1), Json::Value(std::numeric_limits<Json::Int64>::min()),
        Json::Value(std::numeric_limits<Json::Int64>::max()),
        Json::Value(std::numeric_limits<Json::UInt64>::max()), Json::Value(64.0), Json::Value(0.1),
        Json::Value(-0.0), Json::Value(1e300), Json::Value(5e-324), Json::Value(std::nan("")),
        Json::Value(-INFINITY), Json::Value(true), Json::Value(false), Json::Value()})
    numbers.append(n);
  Json::Value keys(Json::objectValue);
  keys[""] = 1;
  keys["k\"ey"] = 2;
  keys["\xc3\xbc"] = 3;
  keys[nul] = 4;
  keys["B"] = keys["a"] = keys["aa"] = Json::Value(Json::arrayValue);
  Json::Value nested(Json::arrayValue);
  nested.append(Json::Value(Json::arrayValue)).append(Json::Value(Json::objectValue));
  // append returns the stored element, so the chained calls go deeper. The line above gives
  // [[{}]]; here a new array joins the inner one, its element 0 starts as null and becomes an
  // array holding keys, which makes [[{}, [[keys]]]].
  nested[0].append(Json::Value(Json::arrayValue))[0].append(keys);
  const std::vector<Json::Value> cases = {
      texts, numbers, keys, nested, texts[2], numbers[6], Json::Value(Json::arrayValue),
      Json::Value(Json::objectValue), parse(R"({"z": [1, 2.5, {"y": null}], "a": "b"})", false),
      // Comments read with the text are written back by the library: the whole text is its.
      parse("// head\n{\"a\": 1, // after a\n \"b\": [true /* in */]}\n// tail", true),
      parse("[1, // one\n 2]", true)};
  for (const Json::Value& v : cases) EXPECT_EQ(qev::writeCompact(v), libraryCompact(v));
  // Index 9 is the object parsed with comments, so a case inserted before it shifts this check. It
  // proves that the comparison above really had comments to write.
  EXPECT_NE(libraryCompact(cases[9]).find("head"), std::string::npos);  // comments kept indeed
}

TEST(JsonText, SameTextFromManyThreads) {
  Json::Value v(Json::objectValue);
  for (int i = 0; i < 50; ++i) v["k" + std::to_string(i)]["n"] = i;
  // Written before any thread starts, so the reference text can't be affected by concurrent use.
  const std::string want = qev::writeCompact(v);
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and got is never resized while they run; the shared
  // value is only read.
  for (size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) got[t] = qev::writeCompact(v);
    });
  for (auto& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

}  // namespace
