// qevSysfs: plain C helpers that read sysfs attribute files and whole files, filter directory
// entries for scandir(3), find a network interface's port number and measure elapsed time.
//
// They keep no state and log nothing: every outcome is told by the result. Texts, byte buffers
// and file blocks are single heap blocks from the C allocator that the caller releases with
// free(). Failure values: null for texts, bytes and blocks; the reader's failure value for numbers
// (all bits set, 0xFFFF for get_sysfs_shex, -1 for the signed readers); 0 for uptime(); 0 (drop the
// entry) for the filters. Names that come from outside and are put into a path (get_nic_port)
// must not contain "/" or "..".
//
// Thread-safety: every function may be called from any thread at once. An etime_state belongs to
// its caller and must not be shared between threads without the caller's own lock.
#ifndef QEV_FOUNDATION_QEVSYSFS_H
#define QEV_FOUNDATION_QEVSYSFS_H

#include <dirent.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of ReadFile: the byte count, then the bytes followed by one zero byte the count leaves
// out. One block; release it with free().
typedef struct FileData {
  int32_t count;
  char content[1];
} FileData;

// Result of ReadFileLines: the number of newline-terminated lines, the FileData block that holds
// them (each newline replaced by a zero byte) and one pointer per line into its content. The caller
// releases both blocks: free(lines->data); free(lines).
typedef struct FileLines {
  uint32_t count;
  FileData* data;
  char* lines[1];
} FileLines;

// Time stamps of an elapsed-time measurement, kept by the caller.
typedef struct etime_state {
  struct timeval current;
  struct timeval previous;
} etime_state;

// The first line of the file (up to the first newline, which is dropped), from one read of at
// most 4096 bytes. Null when the file cannot be opened, reads nothing or begins with a zero byte.
char* get_sysfs_str(const char* path);
// The raw bytes of one read of at most 4096 bytes; *length receives the count on success and is
// left untouched on failure. No terminator is added.
unsigned char* get_sysfs_buf(const char* path, int64_t* length);
// Scans one value from get_sysfs_str(path) with fmt into dest; 0 when the file was read, -1 when
// not. Whether the scan matched is not told: dest keeps its value then.
int _get_sysfs_numeric(const char* path, const char* fmt, void* dest);

// get_sysfs_llhex, get_sysfs_lhex, get_sysfs_chex and get_sysfs_llong: exported; no caller.
unsigned long long get_sysfs_llhex(const char* path);   // "%llx", failure all bits set
unsigned long get_sysfs_lhex(const char* path);         // "%lx", failure all bits set
unsigned int get_sysfs_ihex(const char* path);          // "%x", failure all bits set
unsigned short get_sysfs_shex(const char* path);        // "%hx", failure 0xFFFF
int get_sysfs_chex(const char* path);                   // "%hhx" (0..255), failure -1
unsigned int get_sysfs_uint(const char* path);          // "%u", failure all bits set
unsigned long long get_sysfs_ullong(const char* path);  // "%llu", failure all bits set
int get_sysfs_int(const char* path);                    // "%d", failure -1
long get_sysfs_llong(const char* path);                 // "%ld", failure -1

// scandir filters; nonzero keeps the entry.
// pci_select, proc_select and enet_select: exported; no caller.
int file_select(const struct dirent* entry);     // all but "." and ".."
int pci_select(const struct dirent* entry);      // segment:bus:device.function names
int proc_select(const struct dirent* entry);     // names beginning with 1 to 9
int enet_select(const struct dirent* entry);     // interfaces whose class/net addr_len reads 6
int pci_dev_filter(const struct dirent* entry);  // PCI function directories, not ":pcie" ones

FileData* ReadFile(const char* path);        // only ReadFileLines calls it
FileLines* ReadFileLines(const char* path);  // exported; no caller

// 1-based port number of the interface among its device's interfaces (below layout().sysRoot),
// -1 when not found. Exported; no caller.
int get_nic_port(const char* ifname);
// The same below another class/net directory than layout().sysRoot + "/class/net"; for tests.
int get_nic_port_at(const char* netRoot, const char* ifname);

// Host uptime in hundredths of a second from layout().procRoot + "/uptime"; 0 on failure.
// Exported; no caller.
int64_t uptime(void);
// The same from another file in the format of /proc/uptime; for tests.
int64_t uptime_from(const char* path);

// Elapsed time. The clock is the system's wall clock (qev::clock() in C++).
// init_etime, get_etime and get_uetime: exported; no caller.
int init_etime(etime_state* state);  // stores now as the previous stamp; 0
int get_etime(etime_state* state);   // milliseconds since the previous stamp, which moves on
int get_uetime(etime_state* state);  // microseconds likewise (32 bits: about 35 minutes)

#ifdef __cplusplus
}
#endif

#endif  // QEV_FOUNDATION_QEVSYSFS_H
