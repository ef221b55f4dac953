// qev-smbios-gen <description.json> <out-file>: writes an SMBIOS table file (see qevSmbiosGen.h).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "qevSmbiosGen.h"

// The exit status is 2 for a wrong argument count and 1 when reading, parsing, building or writing
// fails. writeSmbiosTable reports a description it cannot build through its return value and error
// text, which is printed here.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <description.json> <out-file>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  Json::CharReaderBuilder rb;
  Json::Value d;
  std::string errors;
  if (!Json::parseFromStream(rb, in, &d, &errors)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], errors.c_str());
    return 1;
  }
  std::string error;
  if (!qevsim::writeSmbiosTable(d, argv[2], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
