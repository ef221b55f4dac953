// The compact writer: the exact text the management controller receives, and the shared writer
// settings used from several threads at once (as the aggregator and the event threads do).
#include "foundation/qevJsonText.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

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

TEST(JsonText, SameTextFromManyThreads) {
  Json::Value v(Json::objectValue);
  for (int i = 0; i < 50; ++i) v["k" + std::to_string(i)]["n"] = i;
  const std::string want = qev::writeCompact(v);
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) got[t] = qev::writeCompact(v);
    });
  for (auto& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

}  // namespace
