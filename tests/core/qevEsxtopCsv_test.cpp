/*
 * Runs one table of texts through parseEsxtopMemory, which takes the machine and free memory
 * figures from a header line and the value line after it. The rows show that a column is found by
 * the counter name within its header field, and that its position there picks the value: in the
 * first row 1023 is the free figure because both it and its header stand third. A figure that is
 * missing or unquoted comes back as 0.
 */
#include "core/host/qevEsxtopCsv.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using namespace std::string_literals;

// A header line of esxtop's batch output ending in a comma, then the value line.
const std::string kHeader =
    "\"(PDH-CSV 4.0)\",\"\\\\esx\\Memory\\Machine MBytes\",\"\\\\esx\\Memory\\Free MBytes\",";

TEST(EsxtopCsv, MemoryFiguresByteTable) {
  // clang-format off
  const struct {
    const char* name;
    // Held as std::string rather than a C string so that the rows with an embedded NUL keep their
    // full length; their literals need the s suffix for the same reason. The digit 5 after the NUL
    // is spelled \x35 because \05 would be read as a single octal escape.
    std::string csv;
    // Expected megabytes, machine memory first, whatever the column order in the text: the row
    // with free before machine gives 7 and then 9 in the text, but 9, 7 here.
    int64_t total, free;
  } rows[] = {
    {"typical sample",              kHeader + "\n\"01/05/2026 09:03:07\",\"65536\",\"1023\"\n", 65536, 1023},
    {"no line end at the end",      kHeader + "\n\"t\",\"65536\",\"1023\"",                    65536, 1023},
    {"columns in any order",        "\"t\",\"\\Memory\\Free MBytes\",\"a\",\"Machine MBytes\",\n\"t\",\"7\",\"x\",\"9\"", 9, 7},
    {"later header match wins",     "\"t\",\"Machine MBytes\",\"Machine MBytes\",\n\"t\",\"1\",\"2\"",                  2, 0},
    {"blank after the quote",       kHeader + "\n\"t\",\" 42\",\"\t43\"",                      42, 43},
    {"negative and signed",         kHeader + "\n\"t\",\"-2048\",\"+5\"",                      -2048, 5},
    {"trailing text ignored",       kHeader + "\n\"t\",\"12MB\",\"3.9\"",                      12, 3},
    {"unquoted value not read",     kHeader + "\n\"t\",65536,\"1023\"",                        0, 1023},
    {"empty value field",           kHeader + "\n\"t\",,\"\"",                                 0, 0},
    {"value line short",            kHeader + "\n\"t\",\"65536\"",                             65536, 0},
    {"beyond 64 bits saturates",    kHeader + "\n\"t\",\"99999999999999999999\",\"1\"",        LONG_MAX, 1},
    {"NUL ends a value",            kHeader + "\n\"t\",\"6\0\x35\",\"1\""s,                    6, 1},
    {"NUL inside a header field",   "\"t\",\"Machine\0MBytes\",\n\"t\",\"5\""s,                0, 0},
    {"a second value line ignored", kHeader + "\n\"t\",\"1\",\"2\",\n\"t\",\"3\",\"4\"",       1, 2},
    {"header without final comma",  "\"t\",\"Machine MBytes\"\n\"t\",\"65536\"",                0, 0},
    {"CRLF line ends",              kHeader + "\r\n\"t\",\"65536\",\"1023\"\r\n",              0, 0},
    {"header only",                 kHeader,                                                  0, 0},
    {"no counters",                 "\"t\",\"a\",\n\"t\",\"1\"",                               0, 0},
    {"only commas",                 ",,,,",                                                   0, 0},
    {"empty text",                  "",                                                       0, 0},
  };
  // clang-format on
  for (const auto& r : rows) {
    const qev::EsxtopMemory m = qev::parseEsxtopMemory(r.csv);
    EXPECT_EQ(m.totalMB, r.total) << r.name;
    EXPECT_EQ(m.freeMB, r.free) << r.name;
  }
}

}  // namespace
