/*
 * Reports failures, checks that standard output really got written, and ends the process with a
 * matching status. Fatal paths print a message and leave through Exit, which asks
 * StandardOutputStatus for the final status; CheckTeamSize uses _exit instead. ErrorPrintf leaves
 * g_errorMidLine behind so that a later report of lost output starts on a fresh line.
 * ReserveStandardDescriptors has to run before other files are opened.
 */
#include "driver/Base.h"

#include <fcntl.h>
#include <omp.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdarg>
#include <cstring>

// Whether the last message on standard error ended in the middle of a line (the red messages
// end with the colour reset after their newline).
static std::atomic<bool> g_errorMidLine{false};

void ErrorPrintf(const char* format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  char text[1024];
  // vsnprintf returns the full length even when the text is cut, so n tells whether the buffer was
  // enough.
  const int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  if ((size_t)n < sizeof text) {
    fputs(text, stderr);
    g_errorMidLine = n > 0 && text[n - 1] != '\n';
  } else {
    // The first pass used up args. The end of a long text is not examined but counted as mid-line,
    // which costs at most an empty line later.
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    g_errorMidLine = true;
  }
}

int StandardOutputStatus(int status) {
  static std::atomic<bool> reported{false};
  const bool lost = fflush(stdout) != 0 || ferror(stdout) != 0;
  if (!lost) return status;
  // Exit and then the exit handler can both get here; exchange lets one of them print.
  if (!reported.exchange(true))
    fprintf(stderr, "%sERROR: writing standard output failed.\n", g_errorMidLine ? "\n" : "");
  return status != 0 ? status : 1;
}

void Exit(int status) { exit(StandardOutputStatus(status)); }

static void StandardOutputAtExit(int status, void*) { StandardOutputStatus(status); }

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
  Exit(-1);
}

void CheckTeamSize(int nThreads, const char* where) {
  const int n = omp_get_num_threads();
  if (n == nThreads) return;
  // Every thread of the team sees the mismatch; only the initial one reports and ends the
  // process, the others stay away from the data.
  if (omp_get_thread_num() == 0) {
    printf("ERROR: %s: parallel region runs with %d threads, but its work was split for %d threads.\n", where, n,
           nThreads);
    // _exit skips the exit handlers while other threads are still in the region. It does not flush
    // stdio either, so StandardOutputStatus must.
    _exit(StandardOutputStatus(1));
  }
  // pause returns after a handled signal, hence the loop.
  for (;;) pause();
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free descriptor: this one.
    int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder < 0) placeholder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (placeholder >= 0 && placeholder != fd) close(placeholder);
  }
}

FILE* FileOpenOrExit(const char* name, const char* mode) {
  FILE* fh = fopen(name, mode);
  if (fh == nullptr) {
    printf("ERROR: opening file %s failed.\n", name);
    Exit(1);
  }
  return fh;
}

void FileCloseOrExit(FILE* fh, const char* name) {
  // Read the error flag before fclose, which invalidates fh.
  const bool writeFailed = ferror(fh) != 0;
  const bool closeFailed = fclose(fh) != 0;
  if (writeFailed || closeFailed) {
    printf("ERROR: writing file %s failed.\n", name);
    Exit(1);
  }
}

double Time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (double)tv.tv_sec + (double)tv.tv_usec * 1e-6;
}
