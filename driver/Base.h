// Basic types, build configuration and consistency checks shared by all of calmora.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef PRECISION_DP
#error "PRECISION_DP must be defined: calmora computes in double precision."
#endif

using PdfT = double;

#if defined(VECTOR_AVX512)
#define VSIZE 8
#elif defined(VECTOR_AVX)
#define VSIZE 4
#else
#error "Either VECTOR_AVX512 or VECTOR_AVX must be defined."
#endif
#if defined(VEC_LANES) && VEC_LANES != VSIZE
#error "The vector layer's lane count differs from VSIZE."
#endif

#if defined(VECTOR_AVX512_GATHER) && !defined(VECTOR_AVX512)
#error "VECTOR_AVX512_GATHER needs VECTOR_AVX512."
#endif

#define CALMORA_VERSION_MAJOR 0
#define CALMORA_VERSION_MINOR 1

// Prints on standard error after flushing standard output, so that with both streams in one
// file the message follows everything printed before it.
void ErrorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output before a parallel region that may be the run's first: should the
// OpenMP runtime fail to start its threads there, its message follows the report so far.
inline void FlushBeforeThreads() { fflush(stdout); }

// The exit status of the program with its standard output checked: flushes it, and if any of
// it was lost reports "ERROR: writing standard output failed." (once per process, on a line of
// its own) and turns status 0 into 1; a non-zero status is kept.
int StandardOutputStatus(int status);

// Ends the program with status, its standard output checked first (StandardOutputStatus); the
// exit handlers all run.
[[noreturn]] void Exit(int status);

// From now on an exit of the process that does not go through Exit still reports lost standard
// output (its status stays: an exit handler cannot change it without cutting the others short).
void CheckStandardOutputAtExit();

// Descriptors 0, 1 and 2 that are closed get a placeholder, so that no file the run opens takes
// their place and receives text meant for a standard stream. The placeholder is read-only:
// writes to a closed standard output still fail and are reported.
void ReserveStandardDescriptors();

// Reports a failed consistency check on stderr and ends the program with status -1.
[[noreturn]] void VerifyFailed(const char* file, int line, const char* expr, long code);

// Consistency check: a zero value of expr ends the program.
#define Verify(expr)                                                   \
  do {                                                                 \
    long verifyValue_ = static_cast<long>(expr);                       \
    if (verifyValue_ == 0) VerifyFailed(__FILE__, __LINE__, #expr, 0); \
  } while (0)

// Unconditional verify failure with the expression text "0" and code 0.
#define VerifyFail() VerifyFailed(__FILE__, __LINE__, "0", 0)

// The range [begin, end) of n items that thread t of nThreads gets when work is split by hand.
struct ThreadRange {
  int64_t begin;
  int64_t end;
};
inline ThreadRange ThreadShare(int64_t n, int nThreads, int t) {
  const int64_t q = n / nThreads;
  const int64_t r = n % nThreads;
  const int64_t b = t * q + (t < r ? t : r);
  const int64_t e = (t + 1) * q + (t + 1 < r ? t + 1 : r);
  return {b, e};
}

// Called first inside a parallel region whose work was split by hand for nThreads threads:
// ends the program with an error if the team has another size.
void CheckTeamSize(int nThreads, const char* where);

// Opens the output file name with mode; a failure prints "ERROR: opening file <name> failed."
// on standard output and ends the program with status 1.
FILE* FileOpenOrExit(const char* name, const char* mode);
// Closes the output file fh opened as name; a failed write or close prints "ERROR: writing file
// <name> failed." on standard output and ends the program with status 1.
void FileCloseOrExit(FILE* fh, const char* name);

// Wall-clock seconds (gettimeofday).
double Time();
