// The start/stop state file and the crash-safe rewrite of the service core's small line files.
#include "core/qevStateFile.h"

#include <stdio.h>
#include <unistd.h>

#include <cinttypes>
#include <fstream>

#include "foundation/qevLayout.h"

namespace qev {

bool replaceFileAtomically(const std::string& path, const std::string& tmpPath,
                           const std::vector<std::string>& lines) {
  FILE* f = fopen(tmpPath.c_str(), "w");  // emptied first: nothing of an earlier attempt survives
  if (f == nullptr) return false;
  bool ok = true;
  for (const std::string& line : lines) {
    if (fputs(line.c_str(), f) == EOF || fputc('\n', f) == EOF) {
      ok = false;
      break;
    }
  }
  // Moves stdio's buffer into the kernel first, because fsync sees only what has already left the
  // process.
  if (fflush(f) != 0) ok = false;
  // Must come before the rename, or a crash could leave the new name on data that never reached
  // the disk.
  if (ok && fsync(fileno(f)) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  if (ok && rename(tmpPath.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmpPath.c_str());
  return ok;
}

// Appends without clearing, so entries already in lines stay, as do those read before a failure.
bool readLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path);
  if (!in.is_open()) return false;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  // End of file also stops the loop, so only a real read error counts; an empty file gives true
  // and no lines.
  return !in.bad();
}

}  // namespace qev

namespace qev {
namespace startStop {

std::string path() {
  return layout().startupPrefix + "QEVStartStop.txt";
}

std::string tmpPath() {
  return layout().startupPrefix + "QEVStartStoptmp.txt";
}

std::string entry(const char* key, int64_t value) {
  // The longest header key fits: 13 characters, a space, up to 20 for the value and the NUL make
  // 35.
  char buf[64];
  snprintf(buf, sizeof buf, "%s %" PRId64, key, value);
  return buf;
}

bool read(std::vector<std::string>& lines) {
  return readLines(path(), lines);
}

bool rewrite(const std::vector<std::string>& lines) {
  return replaceFileAtomically(path(), tmpPath(), lines);
}

}  // namespace startStop
}  // namespace qev
