// qevHeap: hands the free pages of the heap back to the system.
//
// Freed memory stays resident as long as the allocator keeps it: a hole in the middle of the heap
// is never returned by free() itself, only the top once it is large. After work that frees much
// at once (a push's document and text, a storage build's records and old copies) the daemon
// idles for minutes with those pages dirty; returnFreedMemory() gives back every whole free page
// (malloc_trim(0)). Live memory is not touched; a later allocation gets fresh zero pages.
//
// Thread-safety: any thread, at any time (the allocator locks its arenas); it takes no lock of
// the daemon's. Its cost grows with the heap's free chunks; call it after such work, not per
// allocation.
#ifndef QEV_FOUNDATION_QEVHEAP_H
#define QEV_FOUNDATION_QEVHEAP_H

namespace qev {

void returnFreedMemory();

}  // namespace qev

#endif  // QEV_FOUNDATION_QEVHEAP_H
