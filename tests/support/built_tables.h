// The model tables as this build compiled them from the data files: the storage controller and
// drive rows (data/storage_tables.txt, through storage/gen_storage_tables.cmake) and the Fibre
// Channel and Ethernet adapter rows (data/fc_adapter_models.inc, data/nic_adapter_models.inc).
//
// The product build puts the maker's rows in place of the samples, so a test that expects the
// model name or part number of a part asks here by the part's key instead of writing a sample
// row's text. The answers follow the tables' rules: the row with exactly that key (a drive: the
// first row whose model or alternative model is the text) and the part-number column of the
// platform family; "" when no row or no column. The units' own tests check those rules against
// rows of their own; the cases that check the sample rows themselves are in the *SampleRows suites
// (CTest label "sample-data").
//
// Needs the build folder on the include path (the storage rows are generated there) and the
// storage table generated before the test is compiled.
//
// Thread-safety: constants and pure functions.
#ifndef QEV_TESTS_SUPPORT_BUILT_TABLES_H
#define QEV_TESTS_SUPPORT_BUILT_TABLES_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adapters/fc/qevDevList.h"
#include "adapters/fc/qevFCModelTable.h"
#include "foundation/qevPlatformFamilies.h"
#include "storage/qevStorageTables.h"

namespace qevtest {
namespace built {

// A card's PCI ids.
struct PciIds {
  int32_t vendor, device, subVendor, subDevice;
};
inline bool operator==(const PciIds& a, const PciIds& b) {
  return a.vendor == b.vendor && a.device == b.device && a.subVendor == b.subVendor &&
         a.subDevice == b.subDevice;
}

// An id in the given printf form ("0x%04x", "%x"), as a listing or a table would print it. The
// forms are the cases' own literals, so the unchecked format is contained here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
inline std::string idText(const char* format, int32_t id) {
  char text[16];
  snprintf(text, sizeof text, format, static_cast<unsigned>(id));
  return text;
}
#pragma GCC diagnostic pop

// One row of an adapter table.
struct AdapterRow {
  PciIds ids;
  std::string model, partNumber, sparePartNumber;
};

namespace rows {
// clang-format off
const _QEV_STORAGE_HBA_INFO kControllers[] = {
#include "storage/generated/qevStorageHbaRows.inc"
};
const _QEV_STORAGE_DRIVE_INFO kDrives[] = {
#include "storage/generated/qevStorageDriveRows.inc"
};
// clang-format on
using qev::fc::FcTestEventSample;
struct FcModelRow {
  std::array<int32_t, 4> key;  // vendor, device, sub-vendor, sub-device
  DEV_LIST row;
};
#include "data/fc_adapter_models.inc"
}  // namespace rows

inline const std::vector<AdapterRow>& fcRows() {
  static const std::vector<AdapterRow> all = [] {
    std::vector<AdapterRow> v;
    for (const rows::FcModelRow& r : rows::kFcModelRows)
      v.push_back({{r.key[0], r.key[1], r.key[2], r.key[3]},
                   r.row.modelName,
                   r.row.partNumber,
                   r.row.sparePartNumber});
    return v;
  }();
  return all;
}

inline const std::vector<AdapterRow>& nicRows() {
  static const std::vector<AdapterRow> all = {
#define QEV_NIC_MODEL(vendor, subVendor, device, subDevice, model, part, spare) \
  {{vendor, device, subVendor, subDevice}, model, part, spare},
#define QEV_NIC_TEST_EVENT_MODEL(model)
#include "data/nic_adapter_models.inc"
#undef QEV_NIC_MODEL
#undef QEV_NIC_TEST_EVENT_MODEL
  };
  return all;
}

// The text of the family's column, "" for a family with none.
inline std::string column(const std::string& family, const std::string& partNumber,
                          const std::string& sparePartNumber) {
  switch (qev::family::partNumberColumn(family)) {
    case qev::family::PartNumberColumn::kSparePartNumber:
      return sparePartNumber;
    case qev::family::PartNumberColumn::kPartNumber:
      return partNumber;
    case qev::family::PartNumberColumn::kNone:
      break;
  }
  return "";
}

inline const AdapterRow* find(const std::vector<AdapterRow>& table, const PciIds& ids) {
  for (const AdapterRow& r : table)
    if (r.ids == ids) return &r;
  return nullptr;
}

inline std::string fcPartNumber(const PciIds& ids, const std::string& family) {
  const AdapterRow* r = find(fcRows(), ids);
  return r == nullptr ? "" : column(family, r->partNumber, r->sparePartNumber);
}

inline std::string nicModel(const PciIds& ids) {
  const AdapterRow* r = find(nicRows(), ids);
  return r == nullptr ? "" : r->model;
}

inline std::string nicPartNumber(const PciIds& ids, const std::string& family) {
  const AdapterRow* r = find(nicRows(), ids);
  return r == nullptr ? "" : column(family, r->partNumber, r->sparePartNumber);
}

inline std::string controllerPartNumber(uint32_t chipset, uint32_t board) {
  for (const _QEV_STORAGE_HBA_INFO& r : rows::kControllers)
    if (r.chipsetID == chipset && r.boardID == board) return r.partNumber;
  return "";
}

inline std::string drivePartNumber(const std::string& model, const std::string& family) {
  if (model.empty()) return "";
  for (const _QEV_STORAGE_DRIVE_INFO& r : rows::kDrives)
    if (model == r.model || model == r.altModel)
      return column(family, r.partNumberRQMW, r.partNumberZV);
  return "";
}

}  // namespace built
}  // namespace qevtest

#endif  // QEV_TESTS_SUPPORT_BUILT_TABLES_H
