// qevHbaConf: the reader of the HBA library file, which names the Fibre Channel vendor libraries
// the daemon loads.
//
// One library a line: a name, a separator (the line's first TAB, else its first blank), optional
// blanks and TABs, and the library's path; the path ends at its first character outside
// [A-Za-z0-9-./_]. Comment lines ("#" first), empty lines, lines without a separator and lines
// with an empty name or path are skipped. Because the file names code that the root daemon loads,
// a path that is not absolute is skipped too, and so is a line longer than kMaxLine characters,
// whole: its tail is never read as a line of its own. A name longer than kMaxName characters is
// shortened (it is only a label); a path longer than kMaxPath characters is skipped, never cut
// into another path.
//
// Pure functions of their input; safe from any thread.
#ifndef QEV_HARDWARE_QEVHBACONF_H
#define QEV_HARDWARE_QEVHBACONF_H

#include <stddef.h>

#include <string>
#include <vector>

namespace qev {

struct HbaConfEntry {
  std::string name;
  std::string path;
};

constexpr size_t kHbaConfMaxLine = 511;  // characters of a line, without its line end
constexpr size_t kHbaConfMaxName = 63;
constexpr size_t kHbaConfMaxPath = 255;

// One line without its line end; true with name and path set when the line names a library.
bool parseHbaConfLine(const std::string& line, HbaConfEntry& entry);

// The whole file text, in file order; lines end at "\n" (a last line may lack it).
std::vector<HbaConfEntry> parseHbaConf(const std::string& text);

}  // namespace qev

#endif  // QEV_HARDWARE_QEVHBACONF_H
