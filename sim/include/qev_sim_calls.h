/* The call log of the platform stand-ins. When the environment variable QEV_SIM_CALLS names a
 * file, a stand-in appends one line "<stand-in> <call and its arguments>" to it for every call it
 * answers, so that a test can check what the system asked of the platform; without it nothing is
 * written. The file is opened for each line: several processes and libraries append to it.
 *
 * Thread-safety: any thread; the lines of concurrent callers are separate appends.
 */
#ifndef QEV_SIM_CALLS_H
#define QEV_SIM_CALLS_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#define QEV_SIM_CALLS_ENV "QEV_SIM_CALLS"

/* Appends "<who> " and the printf-style text, then a line end. */
static inline void qev_sim_log_call(const char* who, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
static inline void qev_sim_log_call(const char* who, const char* fmt, ...) {
  const char* path = getenv(QEV_SIM_CALLS_ENV);
  if (path == NULL || *path == '\0') return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fputs(who, f);
  fputc(' ', f);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

#endif /* QEV_SIM_CALLS_H */
