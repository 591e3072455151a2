/*
 * Reports the wall-clock time and the process's user CPU time, both in seconds, through two output
 * pointers.
 */
#include <sys/resource.h>
#include <sys/time.h>

#include "microbench/bench.h"

void timing(double* wall, double* cpu) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *wall = tv.tv_sec + tv.tv_usec * 1e-6;
  // User time is summed over the threads of the process; system time is left out.
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  *cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6;
}

void timing_(double* wall, double* cpu) { timing(wall, cpu); }
