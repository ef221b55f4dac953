/*
 * Reads files of the sysfs and proc trees into strings, numbers and line tables, filters directory
 * entries, and measures time intervals. The numeric readers build on get_sysfs_str, which takes
 * its data from the single read in readOnce, and they answer a failure value instead of an error
 * code. ReadFile and ReadFileLines load longer files chunk by chunk. Returned buffers come from
 * the C allocator and belong to the caller. Intervals are kept in the caller's etime_state, which
 * init_etime must set before the first measurement.
 */
#include "foundation/qevSysfs.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "foundation/qevLayout.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUniqueFd.h"

namespace {

constexpr size_t kSysfsReadMax = 4096;
constexpr size_t kReadChunk = 2048;

// One read of at most kSysfsReadMax bytes into a fresh heap block with one byte to spare for a
// terminator; n receives the count. Null (block released) when the file cannot be opened or the
// read gives 0 or less.
char* readOnce(const char* path, ssize_t* n) {
  if (path == nullptr) return nullptr;
  qev::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  char* buf = static_cast<char*>(malloc(kSysfsReadMax + 1));
  if (buf == nullptr) return nullptr;
  *n = read(fd.get(), buf, kSysfsReadMax);
  int saved = errno;
  fd.reset();
  errno = saved;
  if (*n <= 0) {
    free(buf);
    return nullptr;
  }
  return buf;
}

// Reads a typed value: the destination starts at the failure value, which stays when the file is
// unreadable or holds no value of the form.
template <typename T>
T readNumber(const char* path, const char* fmt, T failure) {
  // An unreadable file and one that really holds the failure value look alike: get_sysfs_int gives
  // -1 for both.
  T value = failure;
  if (_get_sysfs_numeric(path, fmt, &value) != 0) return failure;
  return value;
}

bool isDotOrDotDot(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// A name that is put into a path must stay one path component.
bool isSafeComponent(const char* name) {
  return name != nullptr && name[0] != '\0' && strchr(name, '/') == nullptr &&
         strstr(name, "..") == nullptr;
}

timeval nowTimeval() {
  timespec ts = qev::clock().realtime();
  timeval tv;
  tv.tv_sec = ts.tv_sec;
  tv.tv_usec = ts.tv_nsec / 1000;
  return tv;
}

// Seconds and microseconds between the stamps, the microseconds borrowing a second when negative;
// the current stamp becomes the previous one.
void stepEtime(etime_state* s, int64_t* sec, int64_t* usec) {
  s->current = nowTimeval();
  *sec = static_cast<int64_t>(s->current.tv_sec) - s->previous.tv_sec;
  *usec = static_cast<int64_t>(s->current.tv_usec) - s->previous.tv_usec;
  // From 10.9 s to 12.1 s the differences are 2 and -800000, which become 1 and 200000. The wall
  // clock may be set back: from 12.1 s to 10.9 s gives -2 and 800000, together -1.2 s.
  if (*usec < 0) {
    *sec -= 1;
    *usec += 1000000;
  }
  s->previous = s->current;
}

// The interval in 32 bits, wrapping as a 32-bit computation would.
int wrap32(int64_t v) {
  return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

}  // namespace

extern "C" {

char* get_sysfs_str(const char* path) {
  ssize_t n = 0;
  char* buf = readOnce(path, &n);
  if (buf == nullptr) return nullptr;
  char* shrunk = static_cast<char*>(realloc(buf, static_cast<size_t>(n) + 1));
  if (shrunk != nullptr) buf = shrunk;  // on failure the first block has the spare byte
  buf[n] = '\0';
  // A file that starts with a NUL gives null, while one holding just a newline gives an empty
  // string. Only the first line is kept.
  if (buf[0] == '\0') {
    free(buf);
    return nullptr;
  }
  char* nl = static_cast<char*>(memchr(buf, '\n', static_cast<size_t>(n)));
  if (nl != nullptr) *nl = '\0';
  return buf;
}

unsigned char* get_sysfs_buf(const char* path, int64_t* length) {
  ssize_t n = 0;
  char* buf = readOnce(path, &n);
  if (buf == nullptr) return nullptr;
  // n is at least 1 here, so this is never a realloc to size 0, which could release the block. No
  // terminator is added; the length is the only end mark.
  char* shrunk = static_cast<char*>(realloc(buf, static_cast<size_t>(n)));
  if (shrunk != nullptr) buf = shrunk;
  if (length != nullptr) *length = n;
  return reinterpret_cast<unsigned char*>(buf);
}

// 0 means that the file was read, not that a value was found: when the text does not match fmt,
// dest keeps what the caller put there. The conversion in fmt must fit the type behind dest.
int _get_sysfs_numeric(const char* path, const char* fmt, void* dest) {
  char* text = get_sysfs_str(path);
  if (text == nullptr) return -1;
  errno = 0;
  // The one scan whose format is data: the typed readers above give their literal formats.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  sscanf(text, fmt, dest);
#pragma GCC diagnostic pop
  free(text);
  return 0;
}

unsigned long long get_sysfs_llhex(const char* path) {
  return readNumber<unsigned long long>(path, "%llx", ~0ULL);
}
unsigned long get_sysfs_lhex(const char* path) {
  return readNumber<unsigned long>(path, "%lx", ~0UL);
}
unsigned int get_sysfs_ihex(const char* path) {
  return readNumber<unsigned int>(path, "%x", ~0U);
}
unsigned short get_sysfs_shex(const char* path) {
  return readNumber<unsigned short>(path, "%hx", 0xFFFF);
}
// The failure value lies outside the byte range: "ff" gives 255, an unreadable or unmatched file
// -1.
int get_sysfs_chex(const char* path) {
  unsigned char value = 0;
  char* text = get_sysfs_str(path);
  if (text == nullptr) return -1;
  errno = 0;
  int got = sscanf(text, "%hhx", &value);
  free(text);
  return got == 1 ? value : -1;
}
unsigned int get_sysfs_uint(const char* path) {
  return readNumber<unsigned int>(path, "%u", ~0U);
}
unsigned long long get_sysfs_ullong(const char* path) {
  return readNumber<unsigned long long>(path, "%llu", ~0ULL);
}
int get_sysfs_int(const char* path) {
  return readNumber<int>(path, "%d", -1);
}
long get_sysfs_llong(const char* path) {
  return readNumber<long>(path, "%ld", -1L);
}

int file_select(const struct dirent* entry) {
  return entry != nullptr && !isDotOrDotDot(entry->d_name);
}

// "0000:3b:00.1" fills all four fields. Text after the function digit is not looked at, so a name
// with a suffix passes too.
int pci_select(const struct dirent* entry) {
  if (entry == nullptr) return 0;
  unsigned short segment;
  unsigned char bus, device, function;
  return sscanf(entry->d_name, "%4hx:%2hhx:%2hhx.%1hhx", &segment, &bus, &device, &function) == 4;
}

int proc_select(const struct dirent* entry) {
  return entry != nullptr && entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
}

int enet_select(const struct dirent* entry) {
  if (entry == nullptr || isDotOrDotDot(entry->d_name) || !isSafeComponent(entry->d_name)) return 0;
  char path[512];
  int len = snprintf(path, sizeof path, "%s/class/net/%s/addr_len", qev::layout().sysRoot.c_str(),
                     entry->d_name);
  // A cut path would name another file, so the entry is dropped. An unreadable addr_len comes back
  // as -1 and drops it as well; 6 is the length of an Ethernet address.
  if (len < 0 || static_cast<size_t>(len) >= sizeof path) return 0;
  return get_sysfs_int(path) == 6;
}

int pci_dev_filter(const struct dirent* entry) {
  if (entry == nullptr) return 0;
  const char* n = entry->d_name;
  if (strstr(n, ":pcie") != nullptr) return 0;
  // Index 10 is read below. "0000:3b:00.0" has its separators at 4, 7 and 10; the digits between
  // them are not checked.
  if (strlen(n) <= 10) return 0;
  return n[4] == ':' && n[7] == ':' && n[10] == '.';
}

FileData* ReadFile(const char* path) {
  if (path == nullptr) return nullptr;
  qev::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  const size_t header = offsetof(FileData, content);
  size_t capacity = kReadChunk;  // content bytes, the terminator comes on top
  FileData* block = static_cast<FileData*>(malloc(header + capacity + 1));
  if (block == nullptr) return nullptr;
  size_t used = 0;
  for (;;) {
    // Keeps room for a full chunk before each read. After a read of 100 bytes only 1948 of 2048
    // are free, so the block grows to 4096.
    if (capacity - used < kReadChunk) {
      FileData* grown = static_cast<FileData*>(realloc(block, header + capacity + kReadChunk + 1));
      if (grown == nullptr) {
        free(block);
        return nullptr;
      }
      block = grown;
      capacity += kReadChunk;
    }
    ssize_t n = read(fd.get(), block->content + used, kReadChunk);
    if (n <= 0) break;  // end of file, or an error: keep what was read
    used += static_cast<size_t>(n);
    if (used > INT32_MAX - 2 * kReadChunk) break;  // the count is 32 bits
  }
  fd.reset();
  block->count = static_cast<int32_t>(used);
  block->content[used] = '\0';
  return block;
}

FileLines* ReadFileLines(const char* path) {
  FileData* data = ReadFile(path);
  if (data == nullptr) return nullptr;
  uint32_t count = 0;
  // A line counts only when a newline ends it, and a NUL in the data ends the scan.
  for (char* p = data->content; *p != '\0'; ++p) {
    if (*p == '\n') {
      *p = '\0';
      ++count;
    }
  }
  size_t slots = count > 0 ? count : 1;
  FileLines* lines =
      static_cast<FileLines*>(calloc(1, offsetof(FileLines, lines) + slots * sizeof(char*)));
  if (lines == nullptr) {
    free(data);
    return nullptr;
  }
  lines->count = count;
  lines->data = data;
  char* start = data->content;
  // Each newline has become a NUL, so strlen steps from line to line. The pointers lead into data,
  // which must live as long as they are used.
  for (uint32_t i = 0; i < count; ++i) {
    lines->lines[i] = start;
    start += strlen(start) + 1;
  }
  return lines;
}

int get_nic_port_at(const char* netRoot, const char* ifname) {
  if (netRoot == nullptr || !isSafeComponent(ifname)) return -1;
  char path[256];
  snprintf(path, sizeof path, "%s/%s/device/net", netRoot, ifname);  // cut at 255 characters
  struct dirent** entries = nullptr;
  // The port is the 1-based place of ifname among the interfaces of the same device, sorted by
  // name.
  int n = scandir(path, &entries, file_select, alphasort);
  if (n <= 0) {
    free(entries);
    return -1;
  }
  int port = -1;
  for (int i = 0; i < n; ++i) {
    if (port < 0 && strcmp(entries[i]->d_name, ifname) == 0) port = i + 1;
    free(entries[i]);
  }
  free(entries);
  // First place says little when each port is a PCI function of its own, so the last character of
  // the device link decides: a target ending in "0000:3b:00.1" gives port 2. readlink adds no NUL,
  // hence the use of len; when it fails the port stays 1.
  if (port == 1) {
    snprintf(path, sizeof path, "%s/%s/device", netRoot, ifname);
    char target[1025];
    ssize_t len = readlink(path, target, sizeof target - 1);
    if (len > 0) {
      char last = target[len - 1];
      port = (last >= '0' && last <= '9') ? (last - '0') + 1 : 1;
    }
  }
  return port;
}

int get_nic_port(const char* ifname) {
  return get_nic_port_at((qev::layout().sysRoot + "/class/net").c_str(), ifname);
}

int64_t uptime_from(const char* path) {
  FILE* f = fopen(path, "re");
  if (f == nullptr) return 0;
  long seconds = 0, fraction = 0;
  int got = fscanf(f, "%ld.%ld", &seconds, &fraction);
  fclose(f);
  if (got != 2) return 0;
  // The kernel writes two decimals, so the fraction is already in hundredths: "12345.67" gives
  // 1234567.
  return static_cast<int64_t>(seconds) * 100 + fraction;
}

int64_t uptime(void) {
  return uptime_from((qev::layout().procRoot + "/uptime").c_str());
}

int init_etime(etime_state* state) {
  if (state == nullptr) return -1;
  state->previous = nowTimeval();
  return 0;
}

int get_etime(etime_state* state) {
  if (state == nullptr) return 0;
  int64_t sec, usec;
  stepEtime(state, &sec, &usec);
  return wrap32(sec * 1000 + usec / 1000);
}

// Shares its step with get_etime, so a call to either starts the next interval for both. 32 bits
// hold about 35 minutes of microseconds: 2148 seconds come out as -2146967296.
int get_uetime(etime_state* state) {
  if (state == nullptr) return 0;
  int64_t sec, usec;
  stepEtime(state, &sec, &usec);
  return wrap32(sec * 1000000 + usec);
}

}  // extern "C"
