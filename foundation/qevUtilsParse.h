// qevUtilsParse: the pure line readers behind the utilities' host-command look-ups, kept apart so
// that tests and fuzz harnesses can feed them any text.
//
// Thread-safety: no shared state; each call works on its arguments only.
#ifndef QEV_FOUNDATION_QEVUTILSPARSE_H
#define QEV_FOUNDATION_QEVUTILSPARSE_H

#include <functional>
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qev {
namespace parse {

// The output of "localcli system version get | grep ...": every white-space character removed,
// then everything after the first ':' (the whole text without one).
std::string osField(const std::string& output);

// Splits command output the way fgets with a 512-byte buffer would: pieces of at most 511
// characters, each ending at its line feed (kept) when there is one.
std::vector<std::string> fgetsChunks(const std::string& output);

// PCI id lines: a piece that contains key1 sets first, else one that contains key2 sets second,
// to the text after the piece's first ':' (leading blank and line end kept); a later piece with
// the same key replaces the value. Every other piece is passed to onOther.
void pciIdLines(const std::string& output, const std::string& key1, const std::string& key2,
                std::pair<std::string, std::string>& ids,
                const std::function<void(const std::string&)>& onOther);

// The filtered PCI list ("Address: " and "VMkernel Name:" lines). Returns false, adding nothing,
// when the first line lacks "Address: ". Every "Address: " line starts a new pair; a pair of a
// non-empty address and a name that starts with 'v' after a blank is stored under the name.
bool fcTopology(std::istream& in, std::map<std::string, std::pair<std::string, std::string>>& map);

// The filtered Fibre Channel listing ("Adapter: " and "Node Name:" lines). Returns false, adding
// nothing, when the first line lacks "Adapter: ". Every "Adapter: " line starts a new pair; a
// complete pair is stored (node name -> adapter) when known(adapter) holds, and either way the
// pair ends there.
bool fcNames(std::istream& in, const std::function<bool(const std::string&)>& known,
             std::map<std::string, std::string>& map);

// The same listing with its "Port Name:" lines: each "Adapter: " line starts a block, and a block
// that holds a node name and a port name of a known adapter is stored as (node name, port name)
// -> adapter; a later block with the same names replaces it. Returns false, adding nothing, when
// the first line lacks "Adapter: ".
bool fcPortNames(std::istream& in, const std::function<bool(const std::string&)>& known,
                 std::map<std::pair<std::string, std::string>, std::string>& map);

// The digit groups of a geo-ID of a fixed form, as the anchored split pattern of that form finds
// them. shape: each '#' stands for one ASCII digit ('0' to '9'), each other character for itself;
// a run of '#' is one group. The text is read as a C string (up to its first NUL, as the pattern
// matcher reads it). True when the text has exactly the
// shape's length and every character fits, groups replaced by the groups in order; false
// otherwise, groups untouched.
bool geoIDGroups(const char* text, const char* shape, std::vector<std::string>& groups);

// True when the text is non-empty and only holds hexadecimal digits, ':' and '.'.
bool isPciAddressText(const std::string& text);

}  // namespace parse
}  // namespace qev

#endif  // QEV_FOUNDATION_QEVUTILSPARSE_H
