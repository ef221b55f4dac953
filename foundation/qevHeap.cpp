// The heap's free pages back to the system (foundation/qevHeap.h).
#include "foundation/qevHeap.h"

#include <malloc.h>

namespace qev {

void returnFreedMemory() {
  malloc_trim(0);
}

}  // namespace qev
