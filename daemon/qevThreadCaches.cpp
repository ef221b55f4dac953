// The restart without the allocator's per-thread caches (daemon/qevThreadCaches.h).
#include "daemon/qevThreadCaches.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace qevexec {
namespace {
const char kVariable[] = "GLIBC_TUNABLES";
const char kNoThreadCaches[] = "glibc.malloc.tcache_count=0";
}  // namespace

void startWithoutThreadCaches(char** argv) {
  const char* current = getenv(kVariable);
  if (current != nullptr) {
    // The restarted image (or a caller who chose exactly this): the allocator has read it.
    if (strcmp(current, kNoThreadCaches) == 0) unsetenv(kVariable);
    return;
  }
  if (argv == nullptr || argv[0] == nullptr) return;
  if (setenv(kVariable, kNoThreadCaches, 1) != 0) return;
  execv("/proc/self/exe", argv);
  unsetenv(kVariable);  // no restart: on with the caches
}

}  // namespace qevexec
