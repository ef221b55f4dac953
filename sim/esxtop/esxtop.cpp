// esxtop stand-in: "esxtop -c <configuration> -b -n 1" prints one batch sample in CSV, the
// counters named by the configuration file (one counter per line, such as "Memory\Free MBytes";
// blank lines and lines starting with '#' are skipped) with the values of the test host's
// memory.json in $QEV_SIM_HOST:
//   {"timestamp": "01/05/2026 09:03:07", "counters": {"Memory\\Machine MBytes": 131072, ...}}
// The header line holds "(PDH-CSV 4.0) (UTC)(0)" and "\\<host>\<counter>" per counter, each
// quoted and followed by a comma; the value line holds the time stamp and the values, quoted and
// separated by commas. A counter missing from memory.json reads "0". The host name comes from
// system.json when it names one.
// Every call appends one line "esxtop <arguments>" to the file named by $QEV_SIM_CALLS when set.
// Any other usage, or an unreadable configuration or host description, prints a message on
// standard error and exits with status 1.
#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool load(const std::string& path, Json::Value& root) {
  std::ifstream in(path);
  Json::CharReaderBuilder b;
  std::string errs;
  return in && Json::parseFromStream(b, in, &root, &errs) && root.isObject();
}

std::string valueText(const Json::Value& v) {
  if (v.isIntegral()) return std::to_string(v.asInt64());
  if (v.isDouble()) return std::to_string(v.asDouble());
  if (v.isString()) return v.asString();
  return "0";
}

int usage() {
  std::cerr << "esxtop: usage: esxtop -c <configuration> -b -n 1\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* calls = getenv("QEV_SIM_CALLS")) {
    std::ofstream log(calls, std::ios::app);
    log << "esxtop";
    for (int i = 1; i < argc; ++i) log << " " << argv[i];
    log << "\n";
  }
  std::string conf;
  bool batch = false, once = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-c") && i + 1 < argc) {
      conf = argv[++i];
    } else if (!strcmp(argv[i], "-b")) {
      batch = true;
    } else if (!strcmp(argv[i], "-n") && i + 1 < argc && !strcmp(argv[i + 1], "1")) {
      once = true;
      ++i;
    } else {
      return usage();
    }
  }
  if (conf.empty() || !batch || !once) return usage();

  std::ifstream confIn(conf);
  if (!confIn) {
    std::cerr << "esxtop: cannot read configuration " << conf << "\n";
    return 1;
  }
  std::vector<std::string> counters;
  for (std::string line; std::getline(confIn, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    counters.push_back(line);
  }

  const char* hostDir = getenv("QEV_SIM_HOST");
  Json::Value memory, system;
  if (hostDir == nullptr || !load(std::string(hostDir) + "/memory.json", memory)) {
    std::cerr << "esxtop: cannot read the host's memory.json (QEV_SIM_HOST)\n";
    return 1;
  }
  std::string host = "localhost";
  if (load(std::string(hostDir) + "/system.json", system) && system["hostname"].isString())
    host = system["hostname"].asString();

  std::string header = "\"(PDH-CSV 4.0) (UTC)(0)\",";
  std::string values = "\"" + memory.get("timestamp", "01/01/2026 00:00:00").asString() + "\"";
  const Json::Value& figures = memory["counters"];
  for (const std::string& c : counters) {
    header += "\"\\\\" + host + "\\" + c + "\",";
    values += ",\"" + valueText(figures.isObject() ? figures[c] : Json::Value()) + "\"";
  }
  std::cout << header << "\n" << values << "\n";
  return 0;
}
