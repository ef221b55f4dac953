// qev-records: prints what the management-controller simulator received, for people.
//
// Usage: qev-records <records.jsonl> [<first>]
//   Prints each record from number <first> on (1 = the first; default 1): a heading with its
//   number, command name and time, then its JSON text pretty-printed (or as sent when it is not
//   JSON). Prints the number of records read last, on standard error, as "records: N".
#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: qev-records <records.jsonl> [<first>]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "qev-records: cannot read " << argv[1] << "\n";
    return 1;
  }
  const long first = argc == 3 ? std::atol(argv[2]) : 1;
  Json::CharReaderBuilder reader;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  long n = 0;
  for (std::string line; std::getline(in, line);) {
    Json::Value rec;
    std::string errs;
    std::istringstream ls(line);
    if (!Json::parseFromStream(reader, ls, &rec, &errs) || !rec.isObject()) continue;
    if (++n < first) continue;
    std::cout << "--- #" << n << " " << rec["name"].asString() << " (" << rec["time"].asString()
              << ")\n";
    Json::Value doc;
    std::istringstream ts(rec["text"].asString());
    if (Json::parseFromStream(reader, ts, &doc, &errs)) {
      std::cout << Json::writeString(writer, doc) << "\n";
    } else {
      std::cout << rec["text"].asString() << "\n";
    }
  }
  std::cerr << "records: " << n << "\n";
  return 0;
}
