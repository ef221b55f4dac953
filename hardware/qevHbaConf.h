// qevHbaConf: the reader of the HBA library file, which names the Fibre Channel vendor libraries
// the daemon loads.
//
// One library a line: a name, a separator (the line's first TAB, else its first blank), optional
// blanks and TABs, and the library's path; the path ends at its first character outside
// [A-Za-z0-9-./_]. Comment lines ("#" first), empty lines, lines without a separator and lines
// with an empty name or path are skipped. A line longer than kMaxLine characters is skipped
// whole: its tail is never read as a line of its own. Every other line takes the next row of the
// library table. Because the file names code that the root daemon loads, a line whose path is not
// absolute, or longer than kMaxPath characters (never cut into another path), is refused: it
// keeps its row, so later libraries keep their index, but nothing is loaded for it. A name
// longer than kMaxName characters is shortened (it is only a label).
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
  std::string path;      // empty for a refused line
  bool refused = false;  // takes its row; never loaded
};

constexpr size_t kHbaConfMaxLine = 511;  // characters of a line, without its line end
constexpr size_t kHbaConfMaxName = 63;
constexpr size_t kHbaConfMaxPath = 255;

enum class HbaConfLine {
  kSkipped,  // no row
  kRefused,  // a row that is never loaded (entry.name set, entry.refused true)
  kLibrary,  // a row with a library to load (entry.name and entry.path set)
};

// One line without its line end.
HbaConfLine classifyHbaConfLine(const std::string& line, HbaConfEntry& entry);
// True with name and path set when the line names a library to load.
bool parseHbaConfLine(const std::string& line, HbaConfEntry& entry);

// The libraries to load of a whole file text, in file order; lines end at "\n" (a last line may
// lack it).
std::vector<HbaConfEntry> parseHbaConf(const std::string& text);
// The rows of the library table, in file order: one per line that is not skipped, refused
// lines included.
std::vector<HbaConfEntry> hbaConfRows(const std::string& text);

}  // namespace qev

#endif  // QEV_HARDWARE_QEVHBACONF_H
