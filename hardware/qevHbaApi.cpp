#include "hardware/qevHbaApi.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "foundation/qevDynamicLoader.h"
#include "foundation/qevLayout.h"
#include "foundation/qevLog.h"
#include "foundation/qevUniqueFd.h"
#include "hardware/qevHbaConf.h"

qevHbaLibraryInfo librarytable[QEV_HBA_MAX_LIBRARIES];
qevHbaAdapterInfo adaptertable[QEV_HBA_MAX_ADAPTERS];
HBA_UINT32 number_of_total_adapters;

namespace {

// The file is a short list; anything beyond this is not read.
constexpr size_t kMaxFileBytes = 1 << 20;

const char* const kTag = "HBA_API";

// The library file and the libraries it names decide what code the (root) daemon runs. A file is
// used only when it and every folder above it are beyond the reach of other users: a regular
// file owned by root or by the daemon's own user and writable by nobody else, in folders owned by
// root or that user and writable by nobody else, or with the sticky bit (like /tmp), where others
// cannot rename or remove what they do not own. The checks are made on descriptors, and what is
// read or loaded is the file open on the last one, so a path swapped after a check is not used.
bool trustedOwner(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

bool trustedFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && trustedOwner(st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trustedFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && trustedOwner(st) &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The kernel's rule for links in sticky folders others may write (its protected links): a link
// there is followed only when it belongs to the follower or to the folder's owner, so that no
// other user's link chooses where the path leads.
bool linkMayBeFollowed(const struct stat& folder, const struct stat& link) {
  const bool openSticky = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !openSticky || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// The kernel's own bound on links followed while resolving one path.
constexpr int kMaxLinks = 40;

struct TrustedFile {
  qev::UniqueFd fd;
  struct stat st {};
  bool missing = false;  // the path names nothing (or nothing this process can open)
  std::string refusal;   // why the file is not used; empty when fd is set or missing
};

void appendComponents(std::deque<std::string>& rest, const std::string& path, bool front) {
  std::deque<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = slash + 1;
  }
  if (front)
    rest.insert(rest.begin(), parts.begin(), parts.end());
  else
    rest.insert(rest.end(), parts.begin(), parts.end());
}

// Opens an absolute path for reading, from "/" one component at a time: every folder on the way
// is checked on its descriptor; a link to a folder on the way is followed from the (checked)
// folder that holds it, so the folders of its target are checked as well. The last component is
// opened without following a link and without blocking (a FIFO in its place never holds the
// caller), and checked on the descriptor that is then used. A link on the way is followed only
// where the kernel would follow it (linkMayBeFollowed).
TrustedFile openTrusted(const std::string& path) {
  TrustedFile r;
  std::deque<std::string> rest;
  appendComponents(rest, path, false);
  std::string where = "/";
  qev::UniqueFd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!dir || fstat(dir.get(), &st) != 0) {
    r.missing = true;
    return r;
  }
  struct stat folder = st;  // the folder open on dir
  if (!trustedFolder(st)) {
    r.refusal = "lies below /, a folder others than root may change";
    return r;
  }
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (rest.empty()) {
      r.fd.reset(openat(dir.get(), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!r.fd) {
        if (errno == ELOOP)
          r.refusal = "is a link, not the file itself";
        else
          r.missing = true;
        return r;
      }
      if (fstat(r.fd.get(), &r.st) != 0 || !trustedFile(r.st)) {
        r.fd.reset();
        r.refusal = "is not a regular file owned by root and writable by its owner alone";
      }
      return r;
    }
    qev::UniqueFd next(openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next || fstat(next.get(), &st) != 0) {
      r.missing = true;
      return r;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!linkMayBeFollowed(folder, st)) {
        r.refusal = "lies behind the link " + (where == "/" ? "/" : where + "/") + name +
                    ", which belongs to another user in a sticky folder others may write";
        return r;
      }
      if (++links > kMaxLinks) {
        r.refusal = "has too many links on its path";
        return r;
      }
      char target[4096];
      ssize_t n = readlinkat(next.get(), "", target, sizeof target);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
        r.missing = true;
        return r;
      }
      std::string text(target, static_cast<size_t>(n));
      appendComponents(rest, text, true);
      if (text[0] == '/') {  // an absolute target starts again at the (checked) root
        dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        where = "/";
        if (!dir || fstat(dir.get(), &folder) != 0) {
          r.missing = true;
          return r;
        }
      }
      continue;
    }
    where = (where == "/" ? "/" : where + "/") + name;
    if (!S_ISDIR(st.st_mode)) {
      r.missing = true;  // as open(2) would fail with ENOTDIR
      return r;
    }
    if (!trustedFolder(st)) {
      r.refusal = "lies below " + where + ", a folder others than root may change";
      return r;
    }
    dir = std::move(next);
    folder = st;
  }
  r.missing = true;  // the path names no file ("/")
  return r;
}

// False when the file cannot be opened or is not trusted (nothing of it is read then).
bool readLibraryFile(std::string& text) {
  const std::string path = qev::layout().hbaConf;
  TrustedFile file = openTrusted(path);
  if (!file.fd) {
    if (!file.missing) QEV_LOG_WARNING(kTag, "%s %s; not read", path.c_str(), file.refusal.c_str());
    return false;
  }
  text.clear();
  char buf[4096];
  while (text.size() < kMaxFileBytes) {
    ssize_t n = read(file.fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (text.size() > kMaxFileBytes) text.resize(kMaxFileBytes);
  return true;
}

void copyText(char* dst, size_t size, const std::string& src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  memcpy(dst, src.data(), n);
  memset(dst + n, 0, size - n);
}

// The file of a row loaded by the current HBA_LoadLibrary call.
struct LoadedFile {
  dev_t device;
  ino_t inode;
  size_t row;
};

// A row that now holds no usable library: no entry into what it held before.
void retire(qevHbaLibraryInfo& row) {
  if (row.libraryState == QEV_HBA_LIBRARY_LOADED) {
    memset(&row.entryPoints, 0, sizeof row.entryPoints);
    row.libraryState = QEV_HBA_LIBRARY_NOT_LOADED;
  }
}

void loadRow(size_t index, const qev::HbaConfEntry& entry, std::vector<LoadedFile>& loaded) {
  qevHbaLibraryInfo& row = librarytable[index];
  copyText(row.libraryName, sizeof row.libraryName, entry.name);
  copyText(row.libraryPath, sizeof row.libraryPath, entry.path);
  // A refused line keeps its row (later libraries keep their index) and is never loaded: the row
  // ends as after a failed load.
  row.libraryHandle = nullptr;
  if (entry.refused) return;
  TrustedFile file = openTrusted(row.libraryPath);
  if (!file.fd) {
    if (file.missing) return;  // as a load that failed: the row stays as it was
    QEV_LOG_WARNING(kTag, "HBA library %s %s; skipped", row.libraryPath, file.refusal.c_str());
    retire(row);
    return;
  }
  // A file named twice would register twice and list each of its adapters twice.
  for (const LoadedFile& earlier : loaded) {
    if (earlier.device != file.st.st_dev || earlier.inode != file.st.st_ino) continue;
    QEV_LOG_WARNING(kTag, "HBA library %s is already loaded (row %zu); skipped", row.libraryPath,
                    earlier.row);
    retire(row);
    return;
  }
  loaded.push_back({file.st.st_dev, file.st.st_ino, index});
  // The row keeps the library only once it has registered; on every other way out it is closed.
  // Loaded by its path, so that it finds its companions beside it; the loader confirms that what
  // it loaded is the file checked on the descriptor.
  qev::DlHandle library;
  std::string why;
  bool refused = false;
  if (!library.openChecked(row.libraryPath, file.fd.get(), RTLD_LAZY, why, refused)) {
    if (refused) {
      QEV_LOG_WARNING(kTag, "HBA library %s refused: %s; skipped", row.libraryPath, why.c_str());
      retire(row);
    } else {  // as a load that failed: the row stays as it was
      QEV_LOG_WARNING(kTag, "HBA library %s could not be loaded: %s", row.libraryPath, why.c_str());
    }
    return;
  }
  auto registerLibrary =
      reinterpret_cast<HBARegisterLibraryFunc>(library.symbol("HBA_RegisterLibrary"));
  if (registerLibrary == nullptr) {
    const char* text = qev::dynamicLoader().error();
    QEV_LOG_WARNING(kTag, "HBA library %s has no HBA_RegisterLibrary: %s", row.libraryPath,
                    text != nullptr ? text : "no such entry");
    return;
  }
  // A fresh table: entries of a library this row held before must not outlive its registration.
  memset(&row.entryPoints, 0, sizeof row.entryPoints);
  bool failed = false;
  if (registerLibrary(&row.entryPoints) != HBA_STATUS_OK) {
    failed = true;
  } else if (row.entryPoints.GetVersionHandler != nullptr) {
    if (row.entryPoints.GetVersionHandler() == 0) {
      failed = true;
    } else if (row.entryPoints.LoadLibraryHandler != nullptr) {
      if (row.entryPoints.LoadLibraryHandler() != HBA_STATUS_OK)
        failed = true;
      else
        row.libraryState = QEV_HBA_LIBRARY_LOADED;
    }
  }
  if (failed) {
    row.libraryState = QEV_HBA_LIBRARY_NOT_LOADED;
  } else {
    row.libraryHandle = library.release();
  }
  row.vendorHandle = 0;
}

// The row of a handle that HBA_CheckLibrary accepted.
bool checked(HBA_HANDLE handle, qevHbaLibraryInfo*& row, HBA_UINT32& vendor, HBA_STATUS& status) {
  int index = 0;
  status = HBA_CheckLibrary(handle, &index, &vendor);
  if (status != HBA_STATUS_OK) return false;
  row = &librarytable[index];
  return true;
}

template <typename T>
void zero(T* record) {
  if (record != nullptr) memset(record, 0, sizeof(T));
}

void zeroBytes(void* buffer, HBA_UINT32 size) {
  if (buffer != nullptr) memset(buffer, 0, size);
}

}  // namespace

extern "C" {

HBA_STATUS HBA_LoadLibrary(void) {
  std::string text;
  if (!readLibraryFile(text)) return HBA_STATUS_ERROR;
  size_t row = 0;
  std::vector<LoadedFile> loaded;
  for (const qev::HbaConfEntry& entry : qev::hbaConfRows(text)) {
    if (row >= QEV_HBA_MAX_LIBRARIES) break;
    loadRow(row++, entry, loaded);
  }
  return HBA_STATUS_OK;
}

HBA_STATUS HBA_FreeLibrary(void) {
  HBA_STATUS status = HBA_STATUS_OK;
  for (qevHbaLibraryInfo& row : librarytable) {
    if (row.libraryState != QEV_HBA_LIBRARY_LOADED) continue;
    if (row.entryPoints.FreeLibraryHandler != nullptr)
      status = row.entryPoints.FreeLibraryHandler();
    if (row.libraryHandle != nullptr) qev::dynamicLoader().close(row.libraryHandle);
    memset(&row.entryPoints, 0, sizeof row.entryPoints);  // no entry into a closed library
    row.libraryState = QEV_HBA_LIBRARY_NOT_LOADED;
  }
  return status;
}

HBA_UINT32 HBA_GetVersion(void) {
  return 1;
}

HBA_UINT32 HBA_GetNumberOfAdapters(void) {
  number_of_total_adapters = 0;
  for (HBA_UINT32 lib = 0; lib < QEV_HBA_MAX_LIBRARIES; ++lib) {
    const qevHbaLibraryInfo& row = librarytable[lib];
    if (row.libraryState != QEV_HBA_LIBRARY_LOADED ||
        row.entryPoints.GetNumberOfAdaptersHandler == nullptr)
      continue;
    HBA_UINT32 n = row.entryPoints.GetNumberOfAdaptersHandler();
    if (row.entryPoints.GetAdapterNameHandler == nullptr) continue;
    const HBA_UINT32 room = QEV_HBA_MAX_ADAPTERS - number_of_total_adapters;
    if (n > room) {
      QEV_LOG_WARNING(kTag, "HBA library %s reports %u adapters; %u more fit the adapter list",
                      row.libraryPath, n, room);
      n = room;
    }
    for (HBA_UINT32 j = 0; j < n; ++j) {
      char name[256];
      memset(name, 0, sizeof name);
      row.entryPoints.GetAdapterNameHandler(j, name);  // its status is not examined
      name[sizeof name - 1] = '\0';
      qevHbaAdapterInfo& adapter = adaptertable[number_of_total_adapters++];
      memcpy(adapter.adapterName, name, sizeof name);
      adapter.libraryIndex = lib;
    }
  }
  return number_of_total_adapters;
}

HBA_STATUS HBA_GetAdapterName(HBA_UINT32 adapterIndex, char* adapterName) {
  if (adapterIndex >= number_of_total_adapters) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  memcpy(adapterName, adaptertable[adapterIndex].adapterName,
         strlen(adaptertable[adapterIndex].adapterName) + 1);
  return HBA_STATUS_OK;
}

void* HBA_GetLibraryPath(HBA_UINT32 adapterIndex, char* libraryPath, HBA_UINT32* vendorHandle) {
  if (adapterIndex >= number_of_total_adapters) return nullptr;
  const qevHbaLibraryInfo& row = librarytable[adaptertable[adapterIndex].libraryIndex];
  memcpy(libraryPath, row.libraryPath, sizeof row.libraryPath);
  *vendorHandle = row.vendorHandle;
  return row.libraryHandle;
}

HBA_HANDLE HBA_OpenAdapter(const char* adapterName) {
  if (adapterName == nullptr) return HBA_HANDLE_INVALID;
  for (HBA_UINT32 i = 0; i < number_of_total_adapters; ++i) {
    if (strcmp(adaptertable[i].adapterName, adapterName) != 0) continue;
    HBA_UINT32 lib = adaptertable[i].libraryIndex;
    qevHbaLibraryInfo& row = librarytable[lib];
    if (row.entryPoints.OpenAdapterHandler == nullptr) return HBA_HANDLE_INVALID;
    // The vendor gets a writable copy of the name, as its entry point's type allows it to write.
    char name[256];
    memcpy(name, adaptertable[i].adapterName, sizeof name);
    row.vendorHandle = row.entryPoints.OpenAdapterHandler(name);
    if (row.vendorHandle == 0) return HBA_HANDLE_INVALID;
    return (lib << 16) | (row.vendorHandle & 0xFFFFu);
  }
  return HBA_HANDLE_INVALID;
}

HBA_STATUS HBA_CheckLibrary(HBA_HANDLE handle, int* libraryIndex, HBA_UINT32* vendorHandle) {
  HBA_UINT32 lib = handle >> 16;
  *libraryIndex = static_cast<int>(lib);
  if (lib >= QEV_HBA_MAX_LIBRARIES) return HBA_STATUS_ERROR_INVALID_HANDLE;
  if (librarytable[lib].libraryState != QEV_HBA_LIBRARY_LOADED) return HBA_STATUS_ERROR;
  *vendorHandle = librarytable[lib].vendorHandle;
  return HBA_STATUS_OK;
}

void HBA_CloseAdapter(HBA_HANDLE handle) {
  qevHbaLibraryInfo* row;
  HBA_UINT32 vendor;
  HBA_STATUS status;
  if (!checked(handle, row, vendor, status)) return;
  if (row->entryPoints.CloseAdapterHandler != nullptr) row->entryPoints.CloseAdapterHandler(vendor);
}

void HBA_RefreshInformation(HBA_HANDLE handle) {
  qevHbaLibraryInfo* row;
  HBA_UINT32 vendor;
  HBA_STATUS status;
  if (!checked(handle, row, vendor, status)) return;
  if (row->entryPoints.RefreshInformationHandler != nullptr)
    row->entryPoints.RefreshInformationHandler(vendor);
}

void HBA_ResetStatistics(HBA_HANDLE handle, HBA_UINT32 portIndex) {
  qevHbaLibraryInfo* row;
  HBA_UINT32 vendor;
  HBA_STATUS status;
  if (!checked(handle, row, vendor, status)) return;
  if (row->entryPoints.ResetStatisticsHandler != nullptr)
    row->entryPoints.ResetStatisticsHandler(vendor, portIndex);
}

// The forwarding functions with a result: check the handle, forward to the named entry with the
// stored vendor handle, or answer 0 with the output zero-filled when the vendor lacks the entry.
#define QEV_HBA_FORWARD(entry, clearOutput, ...)            \
  qevHbaLibraryInfo* row;                                   \
  HBA_UINT32 vendor;                                        \
  HBA_STATUS status;                                        \
  if (!checked(handle, row, vendor, status)) return status; \
  if (row->entryPoints.entry == nullptr) {                  \
    clearOutput;                                            \
    return HBA_STATUS_OK;                                   \
  }                                                         \
  return row->entryPoints.entry(vendor, __VA_ARGS__)

HBA_STATUS HBA_GetAdapterAttributes(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* attributes) {
  QEV_HBA_FORWARD(GetAdapterAttributesHandler, zero(attributes), attributes);
}

HBA_STATUS HBA_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex,
                                        HBA_PORTATTRIBUTES* attributes) {
  QEV_HBA_FORWARD(GetAdapterPortAttributesHandler, zero(attributes), portIndex, attributes);
}

HBA_STATUS HBA_GetPortStatistics(HBA_HANDLE handle, HBA_UINT32 portIndex,
                                 HBA_PORTSTATISTICS* statistics) {
  QEV_HBA_FORWARD(GetPortStatisticsHandler, zero(statistics), portIndex, statistics);
}

HBA_STATUS HBA_GetDiscoveredPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex,
                                           HBA_UINT32 discoveredPortIndex,
                                           HBA_PORTATTRIBUTES* attributes) {
  QEV_HBA_FORWARD(GetDiscoveredPortAttributesHandler, zero(attributes), portIndex,
                  discoveredPortIndex, attributes);
}

HBA_STATUS HBA_GetPortAttributesByWWN(HBA_HANDLE handle, HBA_WWN portWWN,
                                      HBA_PORTATTRIBUTES* attributes) {
  QEV_HBA_FORWARD(GetPortAttributesByWWNHandler, zero(attributes), portWWN, attributes);
}

HBA_STATUS HBA_SendCTPassThru(HBA_HANDLE handle, void* request, HBA_UINT32 requestSize,
                              void* response, HBA_UINT32 responseSize) {
  QEV_HBA_FORWARD(SendCTPassThruHandler, zeroBytes(response, responseSize), request, requestSize,
                  response, responseSize);
}

HBA_STATUS HBA_GetFcpTargetMapping(HBA_HANDLE handle, HBA_FCPTARGETMAPPING* mapping) {
  QEV_HBA_FORWARD(GetFcpTargetMappingHandler, zero(mapping), mapping);
}

HBA_STATUS HBA_GetFcpPersistentBinding(HBA_HANDLE handle, HBA_FCPBINDING* binding) {
  QEV_HBA_FORWARD(GetFcpPersistentBindingHandler, zero(binding), binding);
}

HBA_STATUS HBA_GetEventBuffer(HBA_HANDLE handle, HBA_EVENTINFO* events, HBA_UINT32* eventCount) {
  QEV_HBA_FORWARD(GetEventBufferHandler, if (eventCount)* eventCount = 0, events, eventCount);
}

HBA_STATUS HBA_SetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO* info) {
  QEV_HBA_FORWARD(SetRNIDMgmtInfoHandler, (void)0, info);
}

HBA_STATUS HBA_GetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO* info) {
  QEV_HBA_FORWARD(GetRNIDMgmtInfoHandler, zero(info), info);
}

HBA_STATUS HBA_SendRNID(HBA_HANDLE handle, HBA_WWN wwn, HBA_WWNTYPE wwnType, void* response,
                        HBA_UINT32* responseSize) {
  QEV_HBA_FORWARD(SendRNIDHandler, if (responseSize) zeroBytes(response, *responseSize), wwn,
                  wwnType, response, responseSize);
}

HBA_STATUS HBA_SendScsiInquiry(HBA_HANDLE handle, HBA_WWN portWWN, HBA_UINT64 fcLUN, HBA_UINT8 evpd,
                               HBA_UINT32 pageCode, void* response, HBA_UINT32 responseSize,
                               void* sense, HBA_UINT32 senseSize) {
  QEV_HBA_FORWARD(ScsiInquiryHandler,
                  (zeroBytes(response, responseSize), zeroBytes(sense, senseSize)), portWWN, fcLUN,
                  evpd, pageCode, response, responseSize, sense, senseSize);
}

HBA_STATUS HBA_SendReportLUNs(HBA_HANDLE handle, HBA_WWN portWWN, void* response,
                              HBA_UINT32 responseSize, void* sense, HBA_UINT32 senseSize) {
  QEV_HBA_FORWARD(ReportLUNsHandler,
                  (zeroBytes(response, responseSize), zeroBytes(sense, senseSize)), portWWN,
                  response, responseSize, sense, senseSize);
}

HBA_STATUS HBA_SendReadCapacity(HBA_HANDLE handle, HBA_WWN portWWN, HBA_UINT64 fcLUN,
                                void* response, HBA_UINT32 responseSize, void* sense,
                                HBA_UINT32 senseSize) {
  QEV_HBA_FORWARD(ReadCapacityHandler,
                  (zeroBytes(response, responseSize), zeroBytes(sense, senseSize)), portWWN, fcLUN,
                  response, responseSize, sense, senseSize);
}

#undef QEV_HBA_FORWARD

}  // extern "C"
