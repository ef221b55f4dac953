// qevJsonText: the one way the system writes JSON for the management controller.
//
// writeCompact gives one line without indentation (the colon without blanks) and without a final
// newline: the form of the "WriteInventory" document and of the "MPEventGen" records. Object
// members come out in the byte order of their names, the JSON library's order.
//
// statusObject gives the {"State", "Health"} object every inventory entry and event record carries
// as its "Status".
//
// Thread-safety: pure functions; call them from any thread.
#ifndef QEV_FOUNDATION_QEVJSONTEXT_H
#define QEV_FOUNDATION_QEVJSONTEXT_H

#include <json/json.h>

#include <string>

namespace qev {

std::string writeCompact(const Json::Value& v);

Json::Value statusObject(const std::string& state, const std::string& health);

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVJSONTEXT_H
