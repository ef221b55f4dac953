// Text, directory and host-log utilities of qevUtils.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/qevLayout.h"
#include "foundation/qevSeams.h"
#include "foundation/qevUtils.h"
#include "foundation/qevUtilsLog.h"

namespace {

// A path without a leading slash is taken from the root, so "sys/class" becomes "/sys/class" and
// an empty text becomes "/"; the process's working directory plays no part.
std::string absolute(const std::string& directory) {
  return (!directory.empty() && directory[0] == '/') ? directory : "/" + directory;
}

// Reads the directory sorted by name and visits the entries from last to first; keep() decides
// and add() stores a name. The result counts every entry read, "." and ".." included.
template <typename Keep, typename Add>
int listDirectory(const std::string& directory, bool refuseLink, Keep keep, Add add) {
  // With refuseLink, a path that is itself a symbolic link gives 0 and adds nothing, while a path
  // that cannot be read gives -1. A readable directory holding two files gives 4, so a result
  // above 0 does not mean that a name was added.
  std::string path = absolute(directory);
  struct stat st;
  if (refuseLink && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return 0;
  struct dirent** entries = nullptr;
  int n = scandir(path.c_str(), &entries, nullptr, alphasort);
  if (n < 0) return -1;
  // scandir allocates each entry and the array separately, so each entry is freed once its name is
  // copied, including those skipped or refused below, and the array goes last. The downward walk
  // lets a caller that inserts at the front end up with ascending names.
  for (int i = n - 1; i >= 0; --i) {
    std::string name = entries[i]->d_name;
    free(entries[i]);
    if (name == "." || name == "..") continue;
    if (keep(name)) add(name);
  }
  free(entries);
  return n;
}

// The non-empty lines of the pipeline's output.
std::vector<std::string> nonEmptyLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The epoch seconds of each stamp; a stamp that does not convert is skipped with a warning, so
// one malformed log line cannot end the caller.
std::vector<int64_t> toEpochs(const std::vector<std::string>& stamps) {
  std::vector<int64_t> times;
  for (const std::string& s : stamps) {
    try {
      times.push_back(qevUtils::toEpoc(s));
    } catch (const std::exception& e) {
      QEV_UTILS_WARNING("Skipping malformed time stamp [%s] of %s: %s", s.c_str(),
                        qev::layout().hostSummaryLog.c_str(), e.what());
    }
  }
  return times;
}

}  // namespace

// The input is taken by value, so trimming works on a copy and output may be the very string
// passed as input. Trailing whitespace of every isspace kind goes, but at the front only blanks
// do: "  ab \n" gives "ab", while a leading tab stays.
void qevUtils::trimLeadingTrailingSpaces(std::string input, std::string& output) {
  output.clear();
  if (input.empty()) return;
  while (input.size() >= 2 && isspace(static_cast<unsigned char>(input.back()))) input.pop_back();
  // The loop above stops at one character, so a text of three blanks arrives here as a single
  // blank and leaves output empty.
  if (input == " ") return;
  size_t first = input.find_first_not_of(' ');
  output = first == std::string::npos ? std::string() : input.substr(first);
}

// Returns the text between the delimiters: "a[b]c" with "[" and "]" finds start 1 and end 3, so
// begin is 2 and the result "b". Without the start delimiter the result runs from the beginning of
// text up to the end delimiter, and with neither found it is the whole text.
std::string qevUtils::getSubStr(std::string startDelimiter, std::string endDelimiter,
                                std::string text) {
  size_t start = text.find(startDelimiter);
  size_t end = text.find(endDelimiter);
  if (start != std::string::npos) {
    size_t begin = start + startDelimiter.size();
    // Both searches run from the beginning of text, so the end position counts only when it is not
    // before begin; otherwise the subtraction would wrap around, and the rest of the text is
    // returned instead.
    if (end != std::string::npos && end >= begin) return text.substr(begin, end - begin);
    return text.substr(begin);
  }
  return end == std::string::npos ? text : text.substr(0, end);
}

std::string qevUtils::getErrorDescription(int errnum) {
  char buf[256];
  // The returned pointer may refer to buf or to a fixed message, and building the std::string
  // copies it before buf goes out of scope.
  return strerror_r(errnum, buf, sizeof buf);  // the GNU form returns the text to use
}

// Returns the first line that contains search, with its line feed if it has one. A null path, a
// file that cannot be opened and a search without a match all give an empty string, so callers
// cannot tell them apart.
std::string qevUtils::getLineFromFile(const char* path, std::string search) {
  if (path == nullptr) return "";
  FILE* f = fopen(path, "re");
  if (f == nullptr) return "";
  std::string result;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, f)) > 0) {
    std::string text(line, static_cast<size_t>(n));
    if (text.find(search) != std::string::npos) {
      result = text;
      break;
    }
  }
  // getline allocates and grows this one buffer across calls, so it is freed once after the loop,
  // whether that ended by a match or at the end of the file.
  free(line);
  fclose(f);
  return result;
}

// Each name goes in at the front while the walk runs from last to first, so the new names stand in
// ascending order, ahead of whatever names already held.
int qevUtils::dirList(const std::string& directory, std::vector<std::string>& names) {
  return listDirectory(
      directory, true, [](const std::string&) { return true; },
      [&](const std::string& n) { names.insert(names.begin(), n); });
}

int qevUtils::dirListIB(const std::string& directory, std::vector<std::string>& names) {
  return listDirectory(
      directory, true, [](const std::string& n) { return n.find("ib") != std::string::npos; },
      [&](const std::string& n) { names.insert(names.begin(), n); });
}

// Keeps the names beginning with "00", such as "0000:3b:00.0"; a name shorter than two characters
// compares unequal and is dropped.
int qevUtils::dirPciList(const std::string& directory, std::vector<std::string>& names) {
  return listDirectory(
      directory, true, [](const std::string& n) { return n.compare(0, 2, "00") == 0; },
      [&](const std::string& n) { names.insert(names.begin(), n); });
}

// Unlike the other listings this one follows a symbolic link and appends, so the matches come out
// in descending order after any names already there. An empty prefix matches every entry.
int qevUtils::dirListNvmeNameSpaces(const std::string& directory, std::string prefix,
                                    std::vector<std::string>& names) {
  return listDirectory(
      directory, false,
      [&](const std::string& n) { return n.compare(0, prefix.size(), prefix) == 0; },
      [&](const std::string& n) { names.push_back(n); });
}

void qevUtils::synchronizePersistentStorage() {
  int status = qev::commands().run("/bin/vim-cmd hostsvc/firmware/sync_config");
  if (status < 0) {
    // errno is saved at once, because the calls that build and write the warning may change it.
    int err = errno;
    QEV_UTILS_WARNING("Failed to synchronize persistent storage: [%d] - [%s]", err,
                      getErrorDescription(err).c_str());
  } else if (status > 0) {
    QEV_UTILS_WARNING("Failed to synchronize persistent storage. (0x%X)",
                      static_cast<unsigned>(status));
  }
}

// The pipeline's output is read directly instead of through a fixed file in /tmp.
int qevUtils::fetchSystemShutdownTime(int64_t& time) {
  std::string out;
  int status =
      qev::commands().capture("grep \"Host is rebooting\" " + qev::layout().hostSummaryLog +
                                  " | tail -1 | awk '{print $1}'",
                              out);
  if (status != 0) {
    QEV_UTILS_WARNING("Error occurred in gathering system last shutdown time information.");
    return -1;
  }
  // The pipeline's status is that of awk, so a log without a matching line still counts as
  // success: the loop then has nothing to assign, time keeps the caller's value and 0 is returned.
  for (int64_t t : toEpochs(nonEmptyLines(out))) time = t;
  return 0;
}

int qevUtils::fetchSystemBootTime(int64_t& currentBootTime, int64_t& previousBootTime) {
  std::string out;
  int status = qev::commands().capture(
      "grep \"Host has booted\" " + qev::layout().hostSummaryLog + " | tail -2 | awk '{print $1}'",
      out);
  if (status != 0) {
    QEV_UTILS_WARNING("Error occurred in gathering system boot time information.");
    return -1;
  }
  // tail keeps the log's order, so of two stamps the first is the earlier boot and the second the
  // current one. With a single stamp the previous time is set to 0, and with none currentBootTime
  // keeps the caller's value.
  std::vector<int64_t> times = toEpochs(nonEmptyLines(out));
  if (times.size() >= 2) {
    previousBootTime = times[0];
    currentBootTime = times[1];
  } else if (times.size() == 1) {
    previousBootTime = 0;
    currentBootTime = times[0];
  } else {
    previousBootTime = 0;
  }
  return 0;
}
