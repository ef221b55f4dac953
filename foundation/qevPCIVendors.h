// qevPCIVendors: the built-in map from PCI vendor id to vendor name.
//
// Key: the vendor id as exactly four lower-case hexadecimal digits without prefix ("1000",
// "8086"). Value: the vendor's name as the PCI ID list writes it, annotations included. A reader
// that holds an id in another form (0x prefix, upper-case digits) converts it first; a missing key
// means no name is known. The map is const so that a look-up can never add a row: use find().
//
// Built while the library loads, before any thread starts, and never changed: any thread may read
// it without a lock. Code that runs at load time in another translation unit must not read it.
#ifndef QEV_FOUNDATION_QEVPCIVENDORS_H
#define QEV_FOUNDATION_QEVPCIVENDORS_H

#include <map>
#include <string>

extern const std::map<std::string, std::string> qevPCIVendorsMap;

#endif  // QEV_FOUNDATION_QEVPCIVENDORS_H
