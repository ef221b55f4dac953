// qevThreadCaches: the daemon's threads without the allocator's per-thread caches.
//
// The C library's allocator keeps, for every thread, a cache of up to seven freed blocks of each
// small size, which only that thread can use again. The daemon's threads work in short bursts and
// then sleep for minutes, so those caches pin heap pages for nothing (about 90 KiB at idle on
// the sample host, a third of the heap). The caches can only be switched off while the program
// is being loaded, by the allocator's tunable in the environment (GLIBC_TUNABLES).
//
// startWithoutThreadCaches, the first call of main, therefore starts the program image once more
// in the same process (same pid, arguments and environment, nothing opened yet) with
// "GLIBC_TUNABLES=glibc.malloc.tcache_count=0" added; in that second image it takes the variable
// out of the environment again, so the host commands the daemon runs do not inherit it. Whoever
// starts the daemon with GLIBC_TUNABLES already set (to anything, even empty) keeps that choice:
// no restart. When the restart cannot be made the daemon goes on with the caches.
//
// Thread-safety: the first call of main, before any thread exists.
#ifndef QEV_DAEMON_QEVTHREADCACHES_H
#define QEV_DAEMON_QEVTHREADCACHES_H

namespace qevexec {

void startWithoutThreadCaches(char** argv);

}  // namespace qevexec

#endif  // QEV_DAEMON_QEVTHREADCACHES_H
