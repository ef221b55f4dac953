#include "daemon/qevCrashReport.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/qevConfig.h"
#include "foundation/qevLogFile.h"
#include "foundation/qevUniqueFd.h"

namespace qevexec {
namespace {

const char kModule[] = "QEV_EXEC";
const char kErrorPrefix[] = "[ERROR]  ";  // the logger's nine-character error prefix
const char kDebugPrefix[] = "[DEBUG]";
constexpr int kSyslogUser = 1 << 3;  // LOG_USER
constexpr int kPriorityError = 3;    // LOG_ERR
constexpr int kPriorityDebug = 7;    // LOG_DEBUG

// A log destination opened at start-up. Its owner only ever calls close(2), so the handler may
// reset it.
struct Destination {
  qev::UniqueFd fd;
  bool syslog = false;
  bool stream = false;  // a stream socket to the system log: messages end with a NUL
  int priority = kPriorityError;
};

// The descriptors the handler writes through. Made by the first prepareCrashReport() and never
// destroyed, so a crash while the process exits still finds them open.
struct CrashDescriptors {
  Destination main;
  Destination debug;
  qev::UniqueFd symbols;  // memory file for backtrace_symbols_fd
};
CrashDescriptors* gFds = nullptr;

bool gDebugEnabled = false;
long gUtcOffset = 0;  // local time minus UTC, seconds, as at start-up
sockaddr_un gSyslogAddr{};

// Static buffers: the report can hold 50 long frames; a line holds the report plus its framing.
char gReport[48 * 1024];
char gSymbols[40 * 1024];
char gLine[sizeof gReport + 256];

// Appends to a fixed buffer, dropping whatever does not fit.
class Out {
 public:
  Out(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
  void put(const char* s) { putN(s, strlen(s)); }
  void putN(const char* s, size_t n) {
    size_t room = cap_ - len_;
    if (n > room) n = room;
    memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void putChar(char c) { putN(&c, 1); }
  void putUnsigned(unsigned long v, int minDigits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 24);
    while (n < minDigits && n < 24) digits[n++] = '0';
    while (n > 0) putChar(digits[--n]);
  }
  void putSigned(long v) {
    if (v < 0) {
      putChar('-');
      putUnsigned(0UL - static_cast<unsigned long>(v));
    } else {
      putUnsigned(static_cast<unsigned long>(v));
    }
  }
  size_t size() const { return len_; }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

// The logger's line-number text: "%03d" up to 99, "%d" from 100, at most four characters.
void putLineNumber(Out& o, int line) {
  char tmp[24];
  Out t(tmp, sizeof tmp);
  if (line >= 0 && line <= 99) {
    t.putUnsigned(static_cast<unsigned long>(line), 3);
  } else if (line < 0 && line > -100) {
    t.putChar('-');
    t.putUnsigned(static_cast<unsigned long>(-line), 2);
  } else {
    t.putSigned(line);
  }
  o.putN(tmp, std::min<size_t>(t.size(), 4));
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Month, day (padded to two places with a blank when padDay), hh:mm:ss.
void putTime(Out& o, int64_t localSeconds, bool padDay) {
  int64_t days = localSeconds / 86400;
  int64_t secs = localSeconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  o.put(kMonths[m - 1]);
  o.putChar(' ');
  if (padDay && d < 10) o.putChar(' ');
  o.putUnsigned(d);
  o.putChar(' ');
  o.putUnsigned(static_cast<unsigned long>(secs / 3600), 2);
  o.putChar(':');
  o.putUnsigned(static_cast<unsigned long>(secs / 60 % 60), 2);
  o.putChar(':');
  o.putUnsigned(static_cast<unsigned long>(secs % 60), 2);
}

int64_t localNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);  // async-signal-safe
  return static_cast<int64_t>(ts.tv_sec) + gUtcOffset;
}

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// A socket connected to the system log (async-signal-safe), or an empty owner.
qev::UniqueFd connectSyslog(bool& stream) {
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    qev::UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd) continue;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&gSyslogAddr), sizeof gSyslogAddr) ==
        0) {
      stream = (type == SOCK_STREAM);
      return fd;
    }
  }
  return qev::UniqueFd();
}

// One line of the logger's format to a destination.
void emit(Destination& dst, const char* prefix, int line, const char* message, size_t len) {
  if (!dst.fd) return;
  Out o(gLine, sizeof gLine);
  if (dst.syslog) {
    o.putChar('<');
    o.putUnsigned(static_cast<unsigned long>(kSyslogUser | dst.priority));
    o.putChar('>');
    putTime(o, localNow(), true);
    o.put(" qev: ");
  } else {
    putTime(o, localNow(), false);
    o.putChar(' ');
  }
  o.put(prefix);
  o.putChar(' ');
  putLineNumber(o, line);
  o.putChar(' ');
  o.put(kModule);
  o.put(": ");
  o.putN(message, len);
  o.putChar('\n');
  if (!dst.syslog) {
    writeAll(dst.fd.get(), gLine, o.size());
    return;
  }
  if (dst.stream) o.putChar('\0');
  int flags = MSG_NOSIGNAL;
  if (::send(dst.fd.get(), gLine, o.size(), flags) < 0) {
    // The system log may have been restarted since start-up: connect once more.
    dst.fd.reset();
    dst.fd = connectSyslog(dst.stream);
    if (dst.fd) ::send(dst.fd.get(), gLine, o.size(), flags);
  }
}

bool isSyslog(const std::string& location) {
  return strcasecmp(location.c_str(), "syslog") == 0;
}

bool openDestination(Destination& dst, const std::string& location, int priority) {
  dst = Destination{};  // closes the earlier descriptor
  dst.priority = priority;
  if (isSyslog(location)) {
    dst.syslog = true;
    dst.fd = connectSyslog(dst.stream);
  } else {
    // Never through a link, a regular file only, created 0600: as the logger opens its files.
    dst.fd = qev::openLogFile(location);
  }
  return dst.fd.valid();
}

}  // namespace

CrashReportSettings crashReportSettingsFromConfig() {
  qevConfig* config = qevConfig::getInstance();
  CrashReportSettings s;
  s.mainLocation = config->getQEVLogFileLocation();
  s.debugLocation = config->getQEVDebugLogFileLocation();
  s.debugEnabled = config->getDebugLogSettings();
  return s;
}

bool prepareCrashReport(const CrashReportSettings& settings) {
  gSyslogAddr = sockaddr_un{};
  gSyslogAddr.sun_family = AF_UNIX;
  strncpy(gSyslogAddr.sun_path, settings.syslogSocket.c_str(), sizeof gSyslogAddr.sun_path - 1);

  time_t now = time(nullptr);
  struct tm local {};
  gUtcOffset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;

  if (gFds == nullptr) gFds = new CrashDescriptors;
  bool ok = openDestination(gFds->main, settings.mainLocation, kPriorityError);
  gDebugEnabled = settings.debugEnabled;
  if (gDebugEnabled) {
    openDestination(gFds->debug, settings.debugLocation, kPriorityDebug);
  } else {
    gFds->debug = Destination{};
  }

  qev::UniqueFd& symbols = gFds->symbols;
  if (!symbols) symbols.reset(memfd_create("qev-crash-symbols", MFD_CLOEXEC));
  // The first back trace loads the unwinder (dlopen and malloc); take it now, not in the handler.
  void* frames[4];
  int n = backtrace(frames, 4);
  if (symbols && n > 0) {
    backtrace_symbols_fd(frames, 1, symbols.get());
    if (ftruncate(symbols.get(), 0) != 0) symbols.reset();
  }
  return ok;
}

uintptr_t interruptedAddress(const void* ucontext) {
  if (ucontext == nullptr) return 0;
  const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

size_t formatPointer(char* out, size_t cap, uintptr_t value) {
  Out o(out, cap);
  if (value == 0) {
    o.putChar('0');
    return o.size();
  }
  char digits[2 * sizeof(uintptr_t)];
  int n = 0;
  while (value != 0) {
    digits[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  }
  o.put("0x");
  while (n > 0) o.putChar(digits[--n]);
  return o.size();
}

size_t formatLogTime(char* out, size_t cap, int64_t localSeconds) {
  Out o(out, cap);
  putTime(o, localSeconds, false);
  return o.size();
}

size_t formatCrashHeader(char* out, size_t cap, long pid, int sig, const char* description,
                         uintptr_t address, uintptr_t instruction) {
  Out o(out, cap);
  char ptr[2 + 2 * sizeof(uintptr_t)];
  o.put("*** [PID ");
  o.putSigned(pid);
  o.put("] Signal ");
  o.putSigned(sig);
  o.putChar(' ');
  o.put(description ? description : "Unknown signal");
  o.put(", address is ");
  o.putN(ptr, formatPointer(ptr, sizeof ptr, address));
  o.put(" from ");
  o.putN(ptr, formatPointer(ptr, sizeof ptr, instruction));
  o.put(" ***\n");
  return o.size();
}

size_t formatFrames(char* out, size_t cap, const char* symbols, size_t len, int maxFrames) {
  Out o(out, cap);
  size_t pos = 0;
  for (int i = 0; i < maxFrames && pos < len; ++i) {
    const char* nl = static_cast<const char*>(memchr(symbols + pos, '\n', len - pos));
    size_t end = nl ? static_cast<size_t>(nl - symbols) : len;
    o.put("    [bt]: (");
    o.putUnsigned(static_cast<unsigned long>(i));
    o.put(") ");
    o.putN(symbols + pos, end - pos);
    o.putChar('\n');
    pos = end + 1;
  }
  return o.size();
}

void writeCrashReport(int sig, const siginfo_t* info, const void* ucontext, BacktraceFn bt) {
  if (gFds == nullptr) return;  // never prepared: no destination to write to
  int savedErrno = errno;
  Destination& mainDst = gFds->main;
  Destination& debugDst = gFds->debug;
  const int symbolFd = gFds->symbols.get();
  static const char kUnhandled[] = "Encountered unhandled exception.";
  emit(mainDst, kErrorPrefix, __LINE__, kUnhandled, sizeof kUnhandled - 1);

  const uintptr_t ip = interruptedAddress(ucontext);
  const uintptr_t addr = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  size_t used = formatCrashHeader(gReport, sizeof gReport, static_cast<long>(getpid()), sig,
                                  sigdescr_np(sig), addr, ip);

  void* frames[kCrashFrames];
  int count = (bt ? bt : backtrace)(frames, kCrashFrames);
  if (count <= 0) {
    if (gDebugEnabled) {
      static const char kNoAddresses[] =
          "No addresses returned by backtrace(). Using caller's address.";
      emit(debugDst, kDebugPrefix, __LINE__, kNoAddresses, sizeof kNoAddresses - 1);
    }
    frames[0] = reinterpret_cast<void*>(ip);
    count = 1;
  }
  if (count > kCrashFrames) count = kCrashFrames;

  // The symbol texts, one per line, through the memory file prepared at start-up.
  size_t symLen = 0;
  if (symbolFd >= 0 && ftruncate(symbolFd, 0) == 0 && lseek(symbolFd, 0, SEEK_SET) == 0) {
    backtrace_symbols_fd(frames, count, symbolFd);
    if (lseek(symbolFd, 0, SEEK_SET) == 0) {
      while (symLen < sizeof gSymbols) {
        ssize_t r = ::read(symbolFd, gSymbols + symLen, sizeof gSymbols - symLen);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        symLen += static_cast<size_t>(r);
      }
    }
  }
  if (symLen == 0) {
    // No memory file: the bare addresses stand for the symbol texts.
    Out o(gSymbols, sizeof gSymbols);
    char ptr[2 + 2 * sizeof(uintptr_t)];
    for (int i = 0; i < count; ++i) {
      o.putChar('[');
      o.putN(ptr, formatPointer(ptr, sizeof ptr, reinterpret_cast<uintptr_t>(frames[i])));
      o.put("]\n");
    }
    symLen = o.size();
  }
  used += formatFrames(gReport + used, sizeof gReport - used, gSymbols, symLen, count);
  emit(mainDst, kErrorPrefix, __LINE__, gReport, used);
  errno = savedErrno;
}

}  // namespace qevexec
