// qevNICListing: the pure text rules of the Ethernet manager and its adapter discovery.
//
// The host's interface listing ("localcli network nic list"), the two-column link-state listing
// (name and link status), the lines of the adapter detail query that discovery reads (firmware
// version, cable type), the adapter status table (cable type and link status to status 1..4, and
// status to state and health texts), and the number readers (speed column, hexadecimal PCI ids).
// None of them logs, touches a file or throws; every outcome is in the result.
//
// Thread-safety: no state; any thread.
#ifndef QEV_ADAPTERS_NIC_QEVNICLISTING_H
#define QEV_ADAPTERS_NIC_QEVNICLISTING_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qev {
namespace nic {

// One listed interface: exactly ten fields, the listing's columns in order; the tenth holds the
// tenth and every later word of the line joined with one blank.
using Row = std::vector<std::string>;
constexpr size_t kRowFields = 10;

enum class ListingResult {
  kOk,        // rows hold every line after the two header lines
  kNoHeader,  // the first line holds no "Name"
  kShortRow,  // a line after the header (an empty one included) has fewer than ten words
};

// Splits the listing into rows. Lines end at "\n" (a last line without one counts); words are
// separated by white space. Line 1 must contain "Name", line 2 is skipped. On any failure rows is
// left empty. An empty text gives kOk and no rows.
ListingResult parseInterfaceListing(const std::string& text, std::vector<Row>& rows);

// The (name, link status) pairs of the link-state listing: lines 1 and 2 are skipped, and only
// lines of exactly two words count.
std::vector<std::pair<std::string, std::string>> parseLinkStates(const std::string& text);

// What grep prints for the lines of text containing needle: each such line followed by "\n".
std::string linesContaining(const std::string& text, const std::string& needle);

// The firmware version in the "Firmware Version" lines out (not empty): from the second character
// after the first ':' to the first line end after it. False when out holds no ':'.
bool firmwareVersionFrom(const std::string& out, std::string& version);
// The cable type in the "Cable " lines out (not empty): from the second character after the
// first ':' to the end of out, line ends included. False when out holds no ':'.
bool cableTypeFrom(const std::string& out, std::string& cable);

// The adapter status: with a cable type (any character other than blank and line end) "down" 3,
// "unknown" 2, anything else 1; without one "down" 3, "unknown" 2, "up" 1, anything else 4. The
// words compare without regard to letter case.
int adapterStatus(const std::string& cableType, const std::string& linkStatus);
// The texts of qevResourceStateMap and qevResourceHealthMap (storage/qevResourceStatus.h):
// 1 "Running", 2 "Failed", 3 "Down", any other "Other".
std::string stateForStatus(int status);
// 1 "OK", 2 "Critical", any other "Unknown".
std::string healthForStatus(int status);

// The speed column: the leading decimal number (leading white space and a sign allowed, trailing
// characters ignored). False, and speed 0, when there is no number or it does not fit 32 bits
// signed; a negative number gives true and 0.
bool parseSpeed(const std::string& column, int32_t& speed);

// A PCI id text as a "%x" scan reads it (leading white space, an optional 0x, digits up to the
// first other character), as a 32-bit signed number; -1 when there is no hexadecimal number.
int32_t parseHexId(const std::string& text);

}  // namespace nic
}  // namespace qev

#endif  // QEV_ADAPTERS_NIC_QEVNICLISTING_H
