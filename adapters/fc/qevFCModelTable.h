// qevFCModelTable: the fixed sample adapter of the Fibre Channel test events, kept with the model
// table in the data file data/fc_adapter_models.inc (the table itself is private to the attribute
// code).
//
// Thread-safety: constants, read without a lock.
#ifndef QEV_ADAPTERS_FC_QEVFCMODELTABLE_H
#define QEV_ADAPTERS_FC_QEVFCMODELTABLE_H

namespace qev {
namespace fc {

struct FcTestEventSample {
  const char* model;         // the name of one row of the model table
  const char* serialNumber;  // 10 characters
  const char* partNumber;    // 6 characters
  const char* wwpn;          // world-wide-name text
  const char* wwnn;          // wwpn with its last byte one higher
};

const FcTestEventSample& testEventSample();

}  // namespace fc
}  // namespace qev

#endif  // QEV_ADAPTERS_FC_QEVFCMODELTABLE_H
