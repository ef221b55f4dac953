// HBA API layer: the library file, the load sequence, the adapter list, handles and forwarding,
// against in-process vendor libraries (FakeLoader) registered under files of a private folder;
// the checks of those files and their folders; then the stand-in vendor library loaded for real
// from the sample host.
#include "hardware/qevHbaApi.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/hardware_fakes.h"
#include "support/layout.h"
#include "support/namespace_rerun.h"
#include "support/test_log.h"

namespace {

using qevtest::FakeLoader;
using qevtest::ScopedLoader;

// A configurable vendor library. Entry points have no context argument, so each vendor slot I
// has its own set of functions reading vendors[I].
struct Vendor {
  HBA_STATUS registerStatus = 0;
  HBA_UINT32 version = 1;
  HBA_STATUS loadStatus = 0;
  HBA_STATUS freeStatus = 0;
  bool withVersion = true, withLoad = true, withOpen = true, withAttributes = true;
  std::vector<std::string> adapters;
  HBA_HANDLE openHandle = 1;  // what OpenAdapter answers
  // Seen by the vendor.
  std::vector<HBA_HANDLE> handlesSeen;
  std::vector<std::string> opened;
  int freeCalls = 0;
};
Vendor vendors[4];

template <int I>
struct V {
  static HBA_UINT32 version() { return vendors[I].version; }
  static HBA_STATUS load() { return vendors[I].loadStatus; }
  static HBA_STATUS free() {
    ++vendors[I].freeCalls;
    return vendors[I].freeStatus;
  }
  static HBA_UINT32 count() { return static_cast<HBA_UINT32>(vendors[I].adapters.size()); }
  static HBA_STATUS name(HBA_UINT32 j, char* out) {
    snprintf(out, 256, "%s", vendors[I].adapters.at(j).c_str());
    return 0;
  }
  static HBA_HANDLE open(char* n) {
    vendors[I].opened.push_back(n);
    return vendors[I].openHandle;
  }
  static void close(HBA_HANDLE h) { vendors[I].handlesSeen.push_back(h); }
  static HBA_STATUS attributes(HBA_HANDLE h, HBA_ADAPTERATTRIBUTES* a) {
    vendors[I].handlesSeen.push_back(h);
    snprintf(a->SerialNumber, sizeof a->SerialNumber, "SN%d-%u", I, h);
    return 0;
  }
  static HBA_STATUS registerLibrary(HBA_ENTRYPOINTS* t) {
    const Vendor& v = vendors[I];
    if (v.withVersion) t->GetVersionHandler = version;
    if (v.withLoad) t->LoadLibraryHandler = load;
    t->FreeLibraryHandler = free;
    t->GetNumberOfAdaptersHandler = count;
    t->GetAdapterNameHandler = name;
    if (v.withOpen) t->OpenAdapterHandler = open;
    t->CloseAdapterHandler = close;
    if (v.withAttributes) t->GetAdapterAttributesHandler = attributes;
    return v.registerStatus;
  }
};

template <int I>
std::map<std::string, void*> vendorSymbols() {
  return {{"HBA_RegisterLibrary", reinterpret_cast<void*>(&V<I>::registerLibrary)}};
}

// The fake libraries are registered under file paths and loaded by path. beforeLoad runs before
// a load (a file swapped between check and load), and the inode the path names at the load is
// recorded. Like the real loader, the fake holds a loaded library until its last close, answers
// a probe (RTLD_NOLOAD) only for a library it holds, and names the file a library goes by.
class DescriptorLoader : public FakeLoader {
 public:
  std::function<void()> beforeLoad;
  std::vector<ino_t> loadedInodes;

  void* open(const char* file, int flags) override {
    if ((flags & RTLD_NOLOAD) != 0) {
      auto it = held_.find(file);
      if (it == held_.end() || it->second.count == 0) return nullptr;
      ++it->second.count;
      ++it->second.probes;  // its close is no release of a load
      return it->second.handle;
    }
    if (beforeLoad) beforeLoad();
    struct stat st;
    loadedInodes.push_back(stat(file, &st) == 0 ? st.st_ino : 0);
    void* h = FakeLoader::open(file, flags);
    if (h != nullptr) {
      Held& held = held_[file];
      held.handle = h;
      ++held.count;
      names_[h] = file;
    }
    return h;
  }
  int close(void* handle) override {
    auto name = names_.find(handle);
    if (name != names_.end()) {
      Held& held = held_[name->second];
      --held.count;
      if (held.probes > 0) {
        --held.probes;
        return 0;
      }
    }
    return FakeLoader::close(handle);
  }
  const char* objectName(void* handle) override {
    auto it = names_.find(handle);
    return it == names_.end() ? nullptr : it->second.c_str();
  }

 private:
  struct Held {
    void* handle = nullptr;
    int count = 0;
    int probes = 0;
  };
  std::map<std::string, Held> held_;
  std::map<void*, std::string> names_;
};

class HbaApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(librarytable, 0, sizeof librarytable);
    memset(adaptertable, 0, sizeof adaptertable);
    number_of_total_adapters = 0;
    for (Vendor& v : vendors) v = Vendor();
    conf_ = paths_.paths().hbaConf;
    libDir_ = paths_.root() + "/lib";
    mkdir(libDir_.c_str(), 0755);
    log_.configure(R"({"LoggingLevel": "Info"})");
    log_.capture();
  }
  // A library file of the private folder (made, mode 0755, when missing).
  std::string lib(const std::string& name) {
    std::string path = libDir_ + "/" + name;
    if (access(path.c_str(), F_OK) != 0) {
      std::ofstream(path) << "x";
      chmod(path.c_str(), 0755);
    }
    return path;
  }
  // The library file; "@" stands for the private library folder.
  void writeConf(std::string text) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
      text.replace(at, 1, libDir_);
    std::ofstream(conf_, std::ios::binary) << text;
  }
  // Loads @/v0 ... @/vN-1 backed by vendor slots 0..N-1.
  void loadVendors(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += "v" + std::to_string(i) + "\t@/v" + std::to_string(i) + "\n";
    writeConf(text);
    ASSERT_EQ(HBA_LoadLibrary(), 0u);
  }
  template <int I>
  void addVendor(const std::string& name) {
    loader_.add(lib(name), vendorSymbols<I>());
  }

  DescriptorLoader loader_;
  ScopedLoader scoped_{&loader_};
  qevtest::ScopedLayout paths_{"qev-hba"};
  qevtest::TestLog log_{"qev-hba-log"};
  std::string conf_, libDir_;
};

TEST_F(HbaApiTest, MissingLibraryFileIsAnError) {
  EXPECT_EQ(HBA_LoadLibrary(), 1u);
  EXPECT_TRUE(loader_.openedFiles().empty());
}

TEST_F(HbaApiTest, LibraryFileLinesTakeRowsInFileOrder) {
  std::string longLine = "long\t/" + std::string(600, 'x') + "\n";
  writeConf("# comment\tline\n\nnoseparator\n" + longLine +
            "first name\t  \t@/one.so\r\n"
            "relative lib/two.so\n"
            "second @/a b.so trailing\n");
  const std::string one = lib("one.so"), a = lib("a");
  EXPECT_EQ(HBA_LoadLibrary(), 0u);  // no library loads: still 0
  EXPECT_EQ(loader_.openedFiles(), (std::vector<std::string>{one, a}));
  EXPECT_STREQ(librarytable[0].libraryName, "first name");
  EXPECT_STREQ(librarytable[0].libraryPath, one.c_str());
  // The refused relative path keeps its row, unloaded, so the next library keeps its index.
  EXPECT_STREQ(librarytable[1].libraryName, "relative");
  EXPECT_STREQ(librarytable[1].libraryPath, "");
  EXPECT_EQ(librarytable[1].libraryHandle, nullptr);
  EXPECT_STREQ(librarytable[2].libraryName, "second");
  EXPECT_STREQ(librarytable[2].libraryPath, a.c_str());
  EXPECT_EQ(librarytable[3].libraryName[0], '\0');
  EXPECT_EQ(librarytable[0].libraryHandle, nullptr);
  EXPECT_EQ(librarytable[0].libraryState, 0u);
}

TEST_F(HbaApiTest, LoadSequenceSetsEachRowsState) {
  vendors[0].registerStatus = 2;   // registration refused
  vendors[1].version = 0;          // GetVersion answers 0
  vendors[2].loadStatus = 1;       // its LoadLibrary entry fails
  vendors[3].withVersion = false;  // no GetVersion entry: state stays as it was
  addVendor<0>("v0");
  addVendor<1>("v1");
  addVendor<2>("v2");
  addVendor<3>("v3");
  loader_.add(lib("nosym"), {});
  writeConf("a @/v0\nb @/v1\nc @/v2\nd @/v3\ne @/nosym\nf @/absent\n");
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  const HBA_UINT32 want[] = {2, 2, 2, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(librarytable[i].libraryState, want[i]) << "row " << i;
  // The three failures and the library without the registration entry are closed at once.
  EXPECT_EQ(loader_.closes(), 4);
  EXPECT_EQ(librarytable[4].libraryHandle, nullptr);
  EXPECT_EQ(librarytable[0].libraryHandle, nullptr);  // refused: no handle of a closed library
  EXPECT_EQ(librarytable[5].libraryHandle, nullptr);

  // A second call starts at row 0 again; a row may move from 2 back to 1.
  vendors[0].registerStatus = 0;
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(librarytable[0].libraryState, 1u);
  EXPECT_EQ(loader_.opens(lib("v0")), 2);
}

// A refused line between two libraries: the second keeps row 2, so its adapters and handles
// carry library index 2, and nothing is loaded for row 1.
TEST_F(HbaApiTest, RefusedLineKeepsTheIndexOfTheLibrariesAfterIt) {
  vendors[0].adapters = {"a0"};
  vendors[1].adapters = {"b0"};
  vendors[1].openHandle = 7;
  addVendor<0>("v0");
  addVendor<1>("v1");
  writeConf("v0 @/v0\nbad ../v1\nv1 @/v1\n");
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(loader_.openedFiles(), (std::vector<std::string>{lib("v0"), lib("v1")}));
  EXPECT_EQ(librarytable[1].libraryState, 0u);
  EXPECT_EQ(librarytable[1].libraryHandle, nullptr);
  EXPECT_EQ(librarytable[2].libraryState, 1u);
  ASSERT_EQ(HBA_GetNumberOfAdapters(), 2u);
  EXPECT_EQ(adaptertable[1].libraryIndex, 2u);
  char name[] = "b0";
  EXPECT_EQ(HBA_OpenAdapter(name), (2u << 16) | 7u);
}

TEST_F(HbaApiTest, AdaptersAreListedByRowThenVendorIndex) {
  vendors[0].adapters = {"a0", "a1"};
  vendors[1].adapters = {"b0", "b1", "b2"};
  addVendor<0>("v0");
  addVendor<1>("v1");
  loadVendors(2);
  ASSERT_EQ(HBA_GetNumberOfAdapters(), 5u);
  const char* names[] = {"a0", "a1", "b0", "b1", "b2"};
  char buf[256];
  for (HBA_UINT32 i = 0; i < 5; ++i) {
    ASSERT_EQ(HBA_GetAdapterName(i, buf), 0u);
    EXPECT_STREQ(buf, names[i]);
    EXPECT_EQ(adaptertable[i].libraryIndex, i < 2 ? 0u : 1u);
  }
  EXPECT_EQ(HBA_GetAdapterName(5, buf), 6u);
  HBA_UINT32 vendorHandle = 99;
  char path[256];
  EXPECT_EQ(HBA_GetLibraryPath(2, path, &vendorHandle), librarytable[1].libraryHandle);
  EXPECT_STREQ(path, lib("v1").c_str());
  EXPECT_EQ(vendorHandle, 0u);
  EXPECT_EQ(HBA_GetLibraryPath(5, path, &vendorHandle), nullptr);  // out of range: no read
  // Rebuilt completely at each call.
  vendors[1].adapters = {"b0"};
  EXPECT_EQ(HBA_GetNumberOfAdapters(), 3u);
}

TEST_F(HbaApiTest, TablesAreBounded) {
  // 40 library lines fill 32 rows; 40 adapters each would be 1280, the list holds 64; a vendor
  // name of 300 characters is kept to 255.
  vendors[0].adapters.assign(40, "x");
  vendors[0].adapters[0] = std::string(300, 'n');
  std::string text;
  for (int i = 0; i < 40; ++i) {
    addVendor<0>("v" + std::to_string(i));
    text += "lib" + std::to_string(i) + " @/v" + std::to_string(i) + "\n";
  }
  writeConf(text);
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(loader_.openedFiles().size(), 32u);
  EXPECT_EQ(HBA_GetNumberOfAdapters(), 64u);
  EXPECT_TRUE(log_.logged("reports 40 adapters; 24 more fit the adapter list"));
  EXPECT_EQ(strlen(adaptertable[0].adapterName), 255u);
  EXPECT_EQ(adaptertable[63].libraryIndex, 1u);
}

TEST_F(HbaApiTest, HandlesCarryTheRowAndTheLowBitsOfTheVendorHandle) {
  vendors[1].adapters = {"b0", "b1"};
  vendors[1].openHandle = 5;
  addVendor<0>("v0");
  addVendor<1>("v1");
  loadVendors(2);
  ASSERT_EQ(HBA_GetNumberOfAdapters(), 2u);
  EXPECT_EQ(HBA_OpenAdapter("b0"), 0x10005u);
  EXPECT_EQ(vendors[1].opened, std::vector<std::string>{"b0"});

  // A vendor handle of 3 * 65536 + 5: the same handle, but the vendor sees its full handle.
  vendors[1].openHandle = 3 * 65536 + 5;
  HBA_HANDLE h = HBA_OpenAdapter("b1");
  EXPECT_EQ(h, 0x10005u);
  HBA_ADAPTERATTRIBUTES a;
  ASSERT_EQ(HBA_GetAdapterAttributes(h, &a), 0u);
  EXPECT_STREQ(a.SerialNumber, "SN1-196613");
  HBA_CloseAdapter(h);
  EXPECT_EQ(vendors[1].handlesSeen, (std::vector<HBA_HANDLE>{196613, 196613}));

  vendors[1].openHandle = 0;  // the vendor cannot open it
  EXPECT_EQ(HBA_OpenAdapter("b0"), 0u);
  EXPECT_EQ(HBA_OpenAdapter("B0"), 0u);  // exact names only
  EXPECT_EQ(HBA_OpenAdapter(nullptr), 0u);
}

TEST_F(HbaApiTest, SecondOpenOfOneLibraryRedirectsTheFirstHandle) {
  vendors[0].adapters = {"a0", "a1"};
  addVendor<0>("v0");
  loadVendors(1);
  HBA_GetNumberOfAdapters();
  vendors[0].openHandle = 1;
  HBA_HANDLE first = HBA_OpenAdapter("a0");
  vendors[0].openHandle = 2;
  HBA_OpenAdapter("a1");
  HBA_ADAPTERATTRIBUTES a;
  ASSERT_EQ(HBA_GetAdapterAttributes(first, &a), 0u);
  EXPECT_STREQ(a.SerialNumber, "SN0-2");
}

TEST_F(HbaApiTest, HandleChecksAndMissingEntries) {
  vendors[0].adapters = {"a0"};
  vendors[0].withAttributes = false;
  vendors[1].adapters = {"b0"};
  vendors[1].withOpen = false;
  addVendor<0>("v0");
  addVendor<1>("v1");
  loadVendors(2);
  ASSERT_EQ(HBA_GetNumberOfAdapters(), 2u);
  EXPECT_EQ(HBA_OpenAdapter("b0"), 0u);  // no OpenAdapter entry
  HBA_HANDLE h = HBA_OpenAdapter("a0");
  ASSERT_EQ(h, 1u);

  // A missing entry: status 0 and a zero-filled record, never the caller's old bytes.
  HBA_ADAPTERATTRIBUTES a;
  memset(&a, 0x5A, sizeof a);
  EXPECT_EQ(HBA_GetAdapterAttributes(h, &a), 0u);
  HBA_ADAPTERATTRIBUTES zero{};
  EXPECT_EQ(memcmp(&a, &zero, sizeof a), 0);
  HBA_PORTATTRIBUTES p;
  memset(&p, 0x5A, sizeof p);
  EXPECT_EQ(HBA_GetAdapterPortAttributes(h, 0, &p), 0u);
  EXPECT_EQ(p.PortState, 0u);
  HBA_UINT32 events = 7;
  EXPECT_EQ(HBA_GetEventBuffer(h, nullptr, &events), 0u);
  EXPECT_EQ(events, 0u);

  int index = -1;
  HBA_UINT32 vendorHandle = 77;
  memset(&a, 0x5A, sizeof a);
  EXPECT_EQ(HBA_CheckLibrary(32u << 16, &index, &vendorHandle), 3u);
  EXPECT_EQ(index, 32);
  EXPECT_EQ(vendorHandle, 77u);
  EXPECT_EQ(HBA_GetAdapterAttributes(32u << 16, &a), 3u);
  EXPECT_EQ(HBA_GetAdapterAttributes(5u << 16, &a), 1u);            // row never loaded
  EXPECT_EQ(static_cast<unsigned char>(a.SerialNumber[0]), 0x5Au);  // nothing forwarded
  EXPECT_EQ(HBA_GetVersion(), 1u);
}

TEST_F(HbaApiTest, ReRegistrationStartsFromAnEmptyTable) {
  vendors[1].adapters = {"b0"};
  vendors[1].withOpen = false;
  addVendor<0>("v0");
  addVendor<1>("v1");
  writeConf("a @/v0\n");
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  writeConf("b @/v1\n");  // the file changed: row 0 now holds a library without OpenAdapter
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  ASSERT_EQ(HBA_GetNumberOfAdapters(), 1u);
  EXPECT_EQ(HBA_OpenAdapter("b0"), 0u);
  EXPECT_TRUE(vendors[0].opened.empty());
}

TEST_F(HbaApiTest, FreeLibraryReleasesLoadedRows) {
  vendors[0].adapters = {"a0"};
  vendors[0].freeStatus = 4;
  vendors[1].freeStatus = 9;
  addVendor<0>("v0");
  addVendor<1>("v1");
  loadVendors(2);
  ASSERT_EQ(HBA_GetNumberOfAdapters(), 1u);
  EXPECT_EQ(HBA_FreeLibrary(), 9u);  // the last FreeLibrary entry's result
  EXPECT_EQ(vendors[0].freeCalls + vendors[1].freeCalls, 2);
  EXPECT_EQ(librarytable[0].libraryState, 2u);
  EXPECT_EQ(loader_.closes(), 2);
  HBA_ADAPTERATTRIBUTES a;
  EXPECT_EQ(HBA_GetAdapterAttributes(1, &a), 1u);  // state 2
  EXPECT_EQ(HBA_FreeLibrary(), 0u);                // nothing left to free
  // Adapters listed before stay listed, but nothing reaches the closed libraries.
  EXPECT_EQ(HBA_OpenAdapter("a0"), 0u);
  EXPECT_TRUE(vendors[0].opened.empty());
}

// ---- The stand-in vendor library, loaded for real, answering from the sample host.

// The library file and the libraries it names are used only when they are regular files owned by
// root (or this user) that nobody else may write, and not links; a library path that names
// nothing is not loaded.
TEST_F(HbaApiTest, OnlyFilesWritableByTheirOwnerAloneAreUsed) {
  const std::string dir_ = paths_.root();
  auto file = [&](const std::string& name, mode_t mode) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "x";
    chmod(path.c_str(), mode);
    return path;
  };
  const std::string good = file("good.so", 0755), groupW = file("group.so", 0775),
                    otherW = file("other.so", 0757);
  const std::string link = dir_ + "/link.so";
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  for (const std::string& lib : {good, groupW, otherW, link, dir_})
    loader_.add(lib, vendorSymbols<0>());
  writeConf("a\t" + good + "\nb\t" + groupW + "\nc\t" + otherW + "\nd\t" + link + "\ne\t" + dir_ +
            "\n");
  chmod(conf_.c_str(), 0644);
  EXPECT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(loader_.openedFiles(), (std::vector<std::string>{good}));
  EXPECT_STREQ(librarytable[1].libraryPath, groupW.c_str());  // the row keeps its place
  EXPECT_EQ(librarytable[1].libraryState, 0u);
  EXPECT_TRUE(log_.logged("HBA library " + link + " is a link, not the file itself; skipped"));

  // A library that became writable by others is no longer entered.
  chmod(good.c_str(), 0777);
  EXPECT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(librarytable[0].libraryState, QEV_HBA_LIBRARY_NOT_LOADED);

  // A library file writable by its group is not read at all.
  for (mode_t mode : {0664, 0646}) {
    chmod(conf_.c_str(), mode);
    EXPECT_EQ(HBA_LoadLibrary(), 1u) << std::oct << mode;
  }
  chmod(conf_.c_str(), 0644);
  if (geteuid() == 0) {  // a file of another user
    ASSERT_EQ(chown(conf_.c_str(), 12345, 12345), 0);
    EXPECT_EQ(HBA_LoadLibrary(), 1u);
  }
  unlink(good.c_str());
  unlink(groupW.c_str());
  unlink(otherW.c_str());
  unlink(link.c_str());
}

// Every folder on the way to a file is checked as well: owned by root (or this user) and writable
// by nobody else, unless sticky; a link to a folder on the way is followed and its target checked.
TEST_F(HbaApiTest, FoldersOnThePathAreChecked) {
  const std::string root = paths_.root();
  auto folder = [&](const std::string& name, mode_t mode) {
    std::string path = root + "/" + name;
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
    std::string file = path + "/v.so";
    std::ofstream(file) << "x";
    chmod(file.c_str(), 0755);
    loader_.add(file, vendorSymbols<0>());
    return path;
  };
  folder("plain", 0755);
  folder("sticky", 01777);
  folder("groupw", 0775);
  folder("otherw", 0757);
  const std::string up = folder("up", 0775);
  folder("up/inner", 0755);
  ASSERT_EQ(symlink("plain", (root + "/via").c_str()), 0);
  loader_.add(root + "/via/v.so", vendorSymbols<0>());  // loaded by the path named
  ASSERT_EQ(symlink((root + "/groupw").c_str(), (root + "/vialoose").c_str()), 0);
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(chown(folder("foreign", 0755).c_str(), 12345, 12345), 0);
  }
  struct Case {
    const char* path;
    bool loaded;
    const char* folder;  // the folder the warning names
  } cases[] = {
      {"plain/v.so", true, ""},
      {"sticky/v.so", true, ""},  // like /tmp: others cannot replace what is not theirs
      {"via/v.so", true, ""},
      {"groupw/v.so", false, "/groupw"},
      {"otherw/v.so", false, "/otherw"},
      {"up/inner/v.so", false, "/up"},
      {"vialoose/v.so", false, "/groupw"},
      {"foreign/v.so", false, "/foreign"},
  };
  for (const Case& c : cases) {
    if (!asRoot && std::string(c.path) == "foreign/v.so") continue;
    memset(librarytable, 0, sizeof librarytable);
    log_.clear();
    const std::string path = root + "/" + c.path;
    writeConf("v\t" + path + "\n");
    ASSERT_EQ(HBA_LoadLibrary(), 0u) << c.path;
    EXPECT_EQ(librarytable[0].libraryState, c.loaded ? 1u : 0u) << c.path;
    if (!c.loaded) {
      EXPECT_TRUE(log_.logged("HBA library " + path + " lies below " + root + c.folder +
                              ", a folder others than root may change; skipped"))
          << c.path;
    }
  }

  // The library file itself, in a folder others may change, is not read.
  paths_.change([&](qev::Layout& l) { l.hbaConf = up + "/inner/hba.conf"; });
  std::ofstream(qev::layout().hbaConf) << "v\t" << root << "/plain/v.so\n";
  EXPECT_EQ(HBA_LoadLibrary(), 1u);
}

// A link on the way is followed only where the kernel would follow it: not one that belongs to
// another user in a sticky folder others may write (unless that user owns the folder). The links
// of another user need root to be made; without it only the own link is tried.
TEST_F(HbaApiTest, LinksInStickyFoldersFollowTheKernelsRule) {
  const std::string root = paths_.root();
  auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = root + "/" + name;
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
    return path;
  };
  const std::string target = folder("target", 0755);
  std::ofstream(target + "/v.so") << "x";
  chmod((target + "/v.so").c_str(), 0755);
  folder("open", 01777);
  folder("sticky", 01755);
  folder("plain", 0755);
  const bool asRoot = geteuid() == 0;
  struct Case {
    const char* link;
    bool foreign;  // the link belongs to another user
    bool followed;
  } cases[] = {
      {"open/own", false, true},
      {"open/foreign", true, false},
      {"sticky/foreign", true, true},  // sticky, but others may not write there
      {"plain/foreign", true, true},
  };
  for (const Case& c : cases) {
    if (c.foreign && !asRoot) continue;
    const std::string link = root + "/" + c.link;
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << c.link;
    if (c.foreign) {
      ASSERT_EQ(lchown(link.c_str(), 12345, 12345), 0) << c.link;
    }
    const std::string path = link + "/v.so";
    loader_.add(path, vendorSymbols<0>());
    memset(librarytable, 0, sizeof librarytable);
    log_.clear();
    writeConf("v\t" + path + "\n");
    ASSERT_EQ(HBA_LoadLibrary(), 0u) << c.link;
    EXPECT_EQ(librarytable[0].libraryState, c.followed ? 1u : 0u) << c.link;
    EXPECT_EQ(log_.logged("HBA library " + path + " lies behind the link " + link +
                          ", which belongs to another user in a sticky folder others may write; "
                          "skipped"),
              !c.followed)
        << c.link;
  }
  if (!asRoot) GTEST_SKIP() << "links of another user need root";
}

// What is loaded by the path is kept only when it is the file checked on the descriptor: a file
// swapped in between the check and the load, and a library still held under that name from a
// file since replaced there, are closed again and refused with a warning, and their row is not
// entered.
TEST_F(HbaApiTest, OnlyTheCheckedFileIsKept) {
  const std::string v0 = lib("v0");
  addVendor<0>("v0");
  const std::string other = libDir_ + "/other.so";
  auto replaceV0 = [&] {
    std::ofstream(other) << "y";
    chmod(other.c_str(), 0755);
    ASSERT_EQ(rename(other.c_str(), v0.c_str()), 0);
  };
  writeConf("v0 @/v0\n");
  loader_.beforeLoad = replaceV0;
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_NE(librarytable[0].libraryState, QEV_HBA_LIBRARY_LOADED);
  EXPECT_EQ(loader_.closes(), 1);
  EXPECT_TRUE(log_.logged("HBA library " + v0 +
                          " refused: the file loaded is not the file checked; skipped"));

  // Loaded and held by its row; the file is replaced while the library stays loaded.
  loader_.beforeLoad = nullptr;
  memset(librarytable, 0, sizeof librarytable);
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  ASSERT_EQ(librarytable[0].libraryState, QEV_HBA_LIBRARY_LOADED);
  ASSERT_EQ(HBA_LoadLibrary(), 0u);  // the same file again: the held library is confirmed
  EXPECT_EQ(librarytable[0].libraryState, QEV_HBA_LIBRARY_LOADED);
  replaceV0();
  log_.clear();
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(librarytable[0].libraryState, QEV_HBA_LIBRARY_NOT_LOADED);
  EXPECT_TRUE(log_.logged("HBA library " + v0 +
                          " refused: a library loaded before from another file goes by that "
                          "name; skipped"));
}

// Neither a FIFO nor a device in place of a file holds the caller: it is not a regular file.
TEST_F(HbaApiTest, AFifoInPlaceOfTheLibraryFileDoesNotBlock) {
  ASSERT_EQ(mkfifo(conf_.c_str(), 0644), 0);
  auto load = std::async(std::launch::async, [] { return HBA_LoadLibrary(); });
  // Only a guard against hanging the suite: a load blocked in open is released and reported.
  if (load.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "HBA_LoadLibrary blocked opening a FIFO";
    close(open(conf_.c_str(), O_WRONLY));
  }
  EXPECT_EQ(load.get(), 1u);
  EXPECT_TRUE(log_.logged(conf_ + " is not a regular file owned by root and writable by its "
                                  "owner alone; not read"));

  const std::string fifo = libDir_ + "/fifo.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0);
  loader_.add(fifo, vendorSymbols<0>());
  unlink(conf_.c_str());
  writeConf("f @/fifo.so\n");
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_TRUE(loader_.openedFiles().empty());
}

// One file named twice (by the same path, through a hard link or through "..") is loaded once,
// so its adapters are listed once; a row that held a library before and now names a file loaded
// already no longer reaches the old one.
TEST_F(HbaApiTest, ALibraryNamedTwiceIsLoadedOnce) {
  vendors[0].adapters = {"a0", "a1", "a2"};
  vendors[1].adapters = {"b0"};
  addVendor<0>("v0");
  addVendor<1>("v1");
  ASSERT_EQ(link(lib("v0").c_str(), (libDir_ + "/hard.so").c_str()), 0);
  writeConf("a @/v0\nb @/v0\nc @/v1\nd @/hard.so\ne @/../lib/v0\n");
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(HBA_GetNumberOfAdapters(), 4u);
  const HBA_UINT32 want[] = {1, 0, 1, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(librarytable[i].libraryState, want[i]) << "row " << i;
  EXPECT_EQ(adaptertable[3].libraryIndex, 2u);
  EXPECT_EQ(log_.count("is already loaded (row 0); skipped"), 3);

  memset(librarytable, 0, sizeof librarytable);
  writeConf("a @/v0\nb @/v1\n");
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  writeConf("a @/v1\nb @/v1\n");  // row 1 held v1 and names it again
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(librarytable[1].libraryState, QEV_HBA_LIBRARY_NOT_LOADED);
  EXPECT_EQ(HBA_GetNumberOfAdapters(), 1u);
}

TEST(HbaApiStandIn, ReportsTheSampleHostsAdaptersAtTheStandardOffsets) {
  memset(librarytable, 0, sizeof librarytable);
  qevtest::ScopedLayout paths;
  paths.change([](qev::Layout& l) { l.hbaConf = QEV_BUILD_DIR "/sim/etc/hba.conf"; });
  setenv("QEV_SIM_HOST", QEV_SOURCE_DIR_DEF "/sim/hosts/sample", 1);
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  ASSERT_EQ(librarytable[0].libraryState, 1u);
  ASSERT_EQ(HBA_GetNumberOfAdapters(), 3u);
  struct Want {
    const char* name;
    const char* serial;
    HBA_UINT8 lastWWN;
    HBA_UINT32 state;
  } want[] = {{"vmhba2", "FCA2137K0042", 0x00, 2},
              {"vmhba3", "FCA2137K0042", 0x01, 6},
              {"vmhba4", "FCB1904M0117", 0x10, 2}};
  for (HBA_UINT32 i = 0; i < 3; ++i) {
    char name[256];
    ASSERT_EQ(HBA_GetAdapterName(i, name), 0u);
    EXPECT_STREQ(name, want[i].name);
    HBA_HANDLE h = HBA_OpenAdapter(name);
    ASSERT_NE(h, 0u);
    HBA_ADAPTERATTRIBUTES a;
    ASSERT_EQ(HBA_GetAdapterAttributes(h, &a), 0u);
    const char* raw = reinterpret_cast<const char*>(&a);
    EXPECT_STREQ(raw + 64, want[i].serial);
    EXPECT_EQ(static_cast<HBA_UINT8>(raw[640 + 7]), want[i].lastWWN);
    HBA_UINT32 ports;
    memcpy(&ports, raw + 1932, sizeof ports);
    ASSERT_EQ(ports, 1u);
    HBA_PORTATTRIBUTES p;
    ASSERT_EQ(HBA_GetAdapterPortAttributes(h, 0, &p), 0u);
    HBA_UINT32 state;
    memcpy(&state, reinterpret_cast<const char*>(&p) + 24, sizeof state);
    EXPECT_EQ(state, want[i].state);
    EXPECT_EQ(HBA_GetAdapterPortAttributes(h, 1, &p), 6u);  // the vendor's own status
    HBA_MGMTINFO info;
    memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(HBA_GetRNIDMgmtInfo(h, &info), 0u);  // an entry the stand-in leaves out
    EXPECT_EQ(info.PortId, 0u);
    HBA_CloseAdapter(h);
  }
}

// Two copies of the stand-in, loaded one after the other from descriptors that may reuse one
// number: each row holds its own library, not the one first loaded under that number.
TEST(HbaApiStandIn, CopiesOfOneLibraryLoadedByDescriptorStayApart) {
  memset(librarytable, 0, sizeof librarytable);
  qevtest::ScopedLayout paths("qev-hba-copies");
  setenv("QEV_SIM_HOST", QEV_SOURCE_DIR_DEF "/sim/hosts/sample", 1);
  std::string conf;
  for (const char* name : {"one.so", "two.so"}) {
    const std::string copy = paths.file(name);
    std::ifstream in(QEV_BUILD_DIR "/sim/lib/libqev_sim_hba.so", std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    chmod(copy.c_str(), 0755);
    conf += std::string(name) + "\t" + copy + "\n";
  }
  std::ofstream(paths.paths().hbaConf) << conf;
  for (int load = 0; load < 2; ++load) {
    ASSERT_EQ(HBA_LoadLibrary(), 0u);
    ASSERT_EQ(librarytable[0].libraryState, 1u);
    ASSERT_EQ(librarytable[1].libraryState, 1u);
    EXPECT_NE(librarytable[0].libraryHandle, librarytable[1].libraryHandle);
    EXPECT_NE(librarytable[0].entryPoints.GetVersionHandler,
              librarytable[1].entryPoints.GetVersionHandler);
    EXPECT_EQ(HBA_GetNumberOfAdapters(), 6u);
    HBA_FreeLibrary();
  }
}

// A vendor library whose companion lies beside it and is found through its run path "$ORIGIN"
// alone: loaded by its path, it finds the companion, registers and reports its adapters.
TEST(HbaApiRealLoader, AVendorLibraryFindsItsCompanionThroughOrigin) {
  memset(librarytable, 0, sizeof librarytable);
  qevtest::ScopedLayout paths("qev-hba-origin");
  const std::string dir = paths.file("vendor");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (const char* name : {"libqev_test_origin_vendor.so", "libqev_test_origin_companion.so"}) {
    std::ifstream in(std::string(QEV_ORIGIN_LIB_DIR "/") + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::ofstream(dir + "/" + name, std::ios::binary) << in.rdbuf();
    chmod((dir + "/" + name).c_str(), 0755);
  }
  std::ofstream(paths.paths().hbaConf) << "origin\t" << dir << "/libqev_test_origin_vendor.so\n";
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(librarytable[0].libraryState, QEV_HBA_LIBRARY_LOADED);
  EXPECT_EQ(HBA_GetNumberOfAdapters(), 2u);  // the companion's answer
  HBA_FreeLibrary();
}

// A library the loader refuses (an empty file, a file that is no shared object) is not loaded,
// and the warning carries the loader's reason.
TEST(HbaApiRealLoader, ALoadThatFailsSaysWhy) {
  memset(librarytable, 0, sizeof librarytable);
  qevtest::ScopedLayout paths("qev-hba-bad");
  qevtest::TestLog log("qev-hba-bad-log");
  log.configure(R"({"LoggingLevel": "Info"})");
  log.capture();
  const std::string empty = paths.file("empty.so"), text = paths.file("text.so");
  std::ofstream(empty).close();
  std::ofstream(text) << std::string(40, '#') << " not a shared object, though named like one "
                      << std::string(40, '#') << "\n";
  chmod(empty.c_str(), 0755);
  chmod(text.c_str(), 0755);
  std::ofstream(paths.paths().hbaConf) << "e\t" << empty << "\nt\t" << text << "\n";
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(librarytable[0].libraryState, 0u);
  EXPECT_EQ(librarytable[1].libraryState, 0u);
  EXPECT_EQ(log.count("HBA library " + empty + " could not be loaded: "), 1);
  EXPECT_EQ(log.count("file too short"), 1);
  EXPECT_EQ(log.count("HBA library " + text + " could not be loaded: "), 1);
  EXPECT_EQ(log.count("invalid ELF header"), 1);
}

// Where /proc is not mounted the stand-in loads as anywhere: run inside a mount namespace of its
// own, with an empty file system over /proc.
TEST(HbaApiRealLoader, LoadsWithoutProc) {
  if (!qevtest::mountNamespacePermitted()) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(qevtest::rerunInMountNamespace("QEV_HBA_NO_PROC", "HbaApiNoProcInside.*"), 0);
}

TEST(HbaApiNoProcInside, LoadsTheStandIn) {
  if (getenv("QEV_HBA_NO_PROC") == nullptr) GTEST_SKIP() << "runs inside LoadsWithoutProc";
  struct stat top;
  ASSERT_EQ(stat("/", &top), 0);
  // Mapped as another user, "/" belongs to nobody this process trusts: nothing could be loaded.
  if (top.st_uid != 0 && top.st_uid != geteuid()) GTEST_SKIP() << "/ is not root's here";
  ASSERT_EQ(mount("qevnoproc", "/proc", "tmpfs", 0, nullptr), 0) << strerror(errno);
  ASSERT_NE(access("/proc/self", F_OK), 0);
  memset(librarytable, 0, sizeof librarytable);
  qevtest::ScopedLayout paths("qev-hba-noproc");
  const std::string copy = paths.file("hba.so");
  {
    std::ifstream in(QEV_BUILD_DIR "/sim/lib/libqev_sim_hba.so", std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
  }
  chmod(copy.c_str(), 0755);
  std::ofstream(paths.paths().hbaConf) << "sim\t" << copy << "\n";
  setenv("QEV_SIM_HOST", QEV_SOURCE_DIR_DEF "/sim/hosts/sample", 1);
  ASSERT_EQ(HBA_LoadLibrary(), 0u);
  EXPECT_EQ(librarytable[0].libraryState, QEV_HBA_LIBRARY_LOADED);
  EXPECT_EQ(HBA_GetNumberOfAdapters(), 3u);
  HBA_FreeLibrary();
}

}  // namespace

// ---- Descriptors kept by the loader over many loads, as the daemon loads at every build and poll.

#include <dirent.h>

namespace {

int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// A copy of the stand-in vendor library under path (a new file each time).
void copyStandIn(const std::string& path) {
  const std::string tmp = path + ".new";
  {
    std::ifstream in(QEV_BUILD_DIR "/sim/lib/libqev_sim_hba.so", std::ios::binary);
    std::ofstream(tmp, std::ios::binary) << in.rdbuf();
  }
  chmod(tmp.c_str(), 0755);
  rename(tmp.c_str(), path.c_str());
}

// The same files loaded again and again, and a file replaced by a new one before every load:
// the descriptors the loader keeps do not pile up.
TEST(HbaApiStandIn, DescriptorsStayFewOverManyLoads) {
  memset(librarytable, 0, sizeof librarytable);
  qevtest::ScopedLayout paths("qev-hba-fds");
  setenv("QEV_SIM_HOST", QEV_SOURCE_DIR_DEF "/sim/hosts/sample", 1);
  const std::string one = paths.file("one.so"), two = paths.file("two.so");
  copyStandIn(one);
  copyStandIn(two);
  std::ofstream(paths.paths().hbaConf) << "one\t" << one << "\ntwo\t" << two << "\n";
  auto cycle = [] {
    HBA_FreeLibrary();
    ASSERT_EQ(HBA_LoadLibrary(), 0u);
    ASSERT_EQ(librarytable[0].libraryState, 1u);
    ASSERT_EQ(librarytable[1].libraryState, 1u);
  };
  cycle();
  const int settled = openDescriptors();
  for (int i = 0; i < 50; ++i) cycle();
  EXPECT_EQ(openDescriptors(), settled) << "the same files";

  for (int i = 0; i < 50; ++i) {
    copyStandIn(two);
    cycle();
  }
  EXPECT_LE(openDescriptors(), settled + 1) << "a file replaced before every load";
  HBA_FreeLibrary();
}

}  // namespace
