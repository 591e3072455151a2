#include "driver/Base.h"

#include <omp.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

void ErrorPrintf(const char* format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

int StandardOutputStatus(int status) {
  static std::atomic<bool> reported{false};
  const bool lost = fflush(stdout) != 0 || ferror(stdout) != 0;
  if (!lost) return status;
  if (!reported.exchange(true)) fprintf(stderr, "ERROR: writing standard output failed.\n");
  return status != 0 ? status : 1;
}

// An exit handler cannot change the status but by ending the process itself.
static void StandardOutputAtExit(int status, void*) {
  const int checked = StandardOutputStatus(status);
  if (checked != status) _exit(checked);
}

void CheckStandardOutputAtExit() {
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) on_exit(StandardOutputAtExit, nullptr);
}

void VerifyFailed(const char* file, int line, const char* expr, long code) {
  const char* unit = strrchr(file, '/');
  unit = unit != nullptr ? unit + 1 : file;
  const char* dot = strrchr(unit, '.');
  const int len = dot != nullptr ? (int)(dot - unit) : (int)strlen(unit);
  ErrorPrintf("\033[0;31mERROR: %.*s:%d verify \"%s\" failed with code %ld\n\033[0m", len, unit, line, expr, code);
  exit(-1);
}

void CheckTeamSize(int nThreads, const char* where) {
  const int n = omp_get_num_threads();
  if (n == nThreads) return;
  // Every thread of the team sees the mismatch; only the initial one reports and ends the
  // process, the others stay away from the data.
  if (omp_get_thread_num() == 0) {
    printf("ERROR: %s: parallel region runs with %d threads, but its work was split for %d threads.\n", where, n,
           nThreads);
    _exit(StandardOutputStatus(1));
  }
  for (;;) pause();
}

FILE* FileOpenOrExit(const char* name, const char* mode) {
  FILE* fh = fopen(name, mode);
  if (fh == nullptr) {
    printf("ERROR: opening file %s failed.\n", name);
    exit(1);
  }
  return fh;
}

void FileCloseOrExit(FILE* fh, const char* name) {
  const bool writeFailed = ferror(fh) != 0;
  const bool closeFailed = fclose(fh) != 0;
  if (writeFailed || closeFailed) {
    printf("ERROR: writing file %s failed.\n", name);
    exit(1);
  }
}

double Time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (double)tv.tv_sec + (double)tv.tv_usec * 1e-6;
}
