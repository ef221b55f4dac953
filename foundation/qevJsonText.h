// qevJsonText: the one way the system writes JSON for the management controller.
//
// writeCompact gives one line without indentation (the colon without blanks) and without a final
// newline: the form of the "WriteInventory" document and of the "MPEventGen" records. Object
// members come out in the byte order of their names, the JSON library's order.
//
// Thread-safety: a pure function; call it from any thread.
#ifndef QEV_FOUNDATION_QEVJSONTEXT_H
#define QEV_FOUNDATION_QEVJSONTEXT_H

#include <json/json.h>

#include <string>

namespace qev {

std::string writeCompact(const Json::Value& v);

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVJSONTEXT_H
