// Replays a seed corpus through a fuzz harness, so the corpus runs with the ordinary tests.
// Usage: <harness>_replay <file-or-directory>...
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds the bytes of corpus files to the harness entry point linked into the same program, one
// call per file. main hands over its arguments, directories are walked recursively, and failures
// are or-ed into the exit status so that one bad path does not stop the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replayFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

int replay(const std::string& path, int* count) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "no such corpus: %s\n", path.c_str());
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    // Counted before it is read, so an unreadable file is reported by the return code and not as
    // an empty corpus.
    ++*count;
    return replayFile(path);
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 1;
  int rc = 0;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    rc |= replay(path + "/" + name, count);
  }
  closedir(dir);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 0, count = 0;
  for (int i = 1; i < argc; ++i) rc |= replay(argv[i], &count);
  // Without this, a run that found no input would exit with 0.
  if (count == 0) {
    std::fprintf(stderr, "empty corpus\n");
    return 1;
  }
  std::printf("replayed %d input(s)\n", count);
  return rc;
}
