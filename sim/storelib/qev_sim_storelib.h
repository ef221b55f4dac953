// The RAID library stand-in, "libstorelib.so": its test-only control functions.
//
// The stand-in exports the library's one entry point, ProcessLibCommand (C linkage), which takes
// the command records of raid/qevStoreLibRecords.h and answers every command the system issues
// from a host description's RAID section (sim/hosts/README.md describes the fixture format and
// the control socket). Besides it exports the functions below, which unit tests reach with
// dlsym on the same handle the system loaded (the library is loaded once per process):
//
//   qevSimStorelibUseFixture(path)  answer from this fixture file from now on (null or "": the
//                                   default, $QEV_SIM_STORELIB, else $QEV_SIM_HOST/raid.json);
//                                   it is read at once and again whenever the file changes
//   qevSimStorelibReset()           drop registrations, queued and logged events, the event
//                                   numbers raised and command counts
//   qevSimStorelibCommandCount(t,c) commands of type t, code c seen since the last reset
//                                   (t or c 255: any)
//   qevSimStorelibRaiseEvent(e, w)  raise the notification e on the library's event thread; with
//                                   w != 0 wait until every registered callback has returned and
//                                   answer the last callback's status; -1 when nothing is
//                                   registered (the event is dropped), 0 when queued without wait
//   qevSimStorelibDrain()           wait until every queued event has been delivered
//
// Out of process (the runner, end-to-end tests) the same is reached through the control socket
// named by $QEV_SIM_STORELIB_CONTROL and the tool qev-storelib-ctl.
//
// Thread-safety: every function may be called from any thread; the entry point serialises the
// commands with one internal mutex, which is never held while a callback runs.
#ifndef QEV_SIM_STORELIB_QEV_SIM_STORELIB_H
#define QEV_SIM_STORELIB_QEV_SIM_STORELIB_H

#include "raid/qevStoreLibRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

int ProcessLibCommand(_SL_LIB_CMD_PARAM_T* cmd);

void qevSimStorelibUseFixture(const char* path);
void qevSimStorelibReset(void);
unsigned qevSimStorelibCommandCount(unsigned type, unsigned code);
int qevSimStorelibRaiseEvent(const _SL_EVENT_DETAIL_T* event, int wait);
void qevSimStorelibDrain(void);

typedef void (*qevSimStorelibUseFixtureFn)(const char*);
typedef void (*qevSimStorelibResetFn)(void);
typedef unsigned (*qevSimStorelibCommandCountFn)(unsigned, unsigned);
typedef int (*qevSimStorelibRaiseEventFn)(const _SL_EVENT_DETAIL_T*, int);
typedef void (*qevSimStorelibDrainFn)(void);

#ifdef __cplusplus
}
#endif

#endif  // QEV_SIM_STORELIB_QEV_SIM_STORELIB_H
