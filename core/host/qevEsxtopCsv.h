// qevEsxtopCsv: the reader of the memory counters in one batch sample of esxtop.
//
// esxtop's batch output is a header line of quoted counter names and a value line of quoted
// values, each field followed by a comma. The text is read as a sequence of fields, each running
// up to and including the next comma (the last one to the end of the text); line feeds are no
// separators and stay inside the fields. Fields are numbered from 1.
//  - Header: a field containing "Machine MBytes" makes its number the total column, one
//    containing "\Memory\Free MBytes" the free column; a later match replaces an earlier one.
//  - The first field that begins with a line feed (the value line's time stamp, the field after
//    the header's last comma) restarts the numbering at 1 and starts the values.
//  - Values: the field in the total (free) column sets the total (free) figure when it starts
//    with a double quote followed by a decimal number (sscanf "\"%ld"); any other field leaves
//    the figure as it was.
// A text without such a line feed (no final comma on the header, "\r\n" line ends) or without
// the counters gives 0 for both figures.
//
// Thread-safety: pure function; any thread.
#ifndef QEV_CORE_HOST_QEVESXTOPCSV_H
#define QEV_CORE_HOST_QEVESXTOPCSV_H

#include <cstdint>
#include <string>

namespace qev {

// Both figures in MB as esxtop writes them; 0 when not found.
struct EsxtopMemory {
  int64_t totalMB = 0;
  int64_t freeMB = 0;
};

EsxtopMemory parseEsxtopMemory(const std::string& csv);

}  // namespace qev

#endif  // QEV_CORE_HOST_QEVESXTOPCSV_H
