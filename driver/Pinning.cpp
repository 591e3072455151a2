/*
 * Binds the calling thread to a CPU and turns affinity masks into text. An environment variable
 * supplies a list, the list a CPU number, and the number a one-bit mask for sched_setaffinity.
 * Lookup failures come back as negative results before any affinity call. The calls pass pid 0,
 * meaning the calling thread, so every thread has to pin itself.
 */
#include "driver/Pinning.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/Base.h"

static constexpr int kMaskCpus = 1024;
static_assert(sizeof(cpu_set_t) * 8 == kMaskCpus, "the affinity mask holds 1024 CPUs");

// Entry t of list into *cpu; numbers saturate at INT32_MAX.
static int32_t LookupEntry(const char* list, int32_t t, int32_t* cpu) {
  // The whole list is checked first, so a blank, a sign or a letter is reported even when it
  // stands after entry t.
  for (const char* p = list; *p != '\0'; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == ',')) return kPinListBadChar;
  if (t < 0) return kPinListNoEntry;

  const char* p = list;
  // Skips t commas: with "0,4,8" and t = 2, p ends on the '8'.
  for (int32_t i = 0; i < t; ++i) {
    p = strchr(p, ',');
    if (p == nullptr) return kPinListNoEntry;
    ++p;
  }
  // Catches empty entries: in "1,,3" entry 1 starts on a comma, and an empty list starts on its
  // terminator.
  if (!(*p >= '0' && *p <= '9')) return kPinListNoEntry;

  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Clamping after each digit keeps the next value * 10 within int64, however long the number
    // is.
    if (value > INT32_MAX) value = INT32_MAX;
  }
  *cpu = (int32_t)value;
  return 0;
}

int32_t PinParseCpuList(const char* list, int32_t t) {
  if (list == nullptr) return kPinListNull;
  int32_t cpu = 0;
  const int32_t rc = LookupEntry(list, t, &cpu);
  // CPU numbers are >= 0 and the error results negative, so one integer can carry both.
  return rc != 0 ? rc : cpu;
}

int32_t PinCurrentThreadToCore(int32_t cpu) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // A number outside 0 to 1023, a saturated one included, leaves the mask empty; Linux rejects an
  // empty mask, so it ends in the error report below.
  if (cpu >= 0 && cpu < kMaskCpus) CPU_SET(cpu, &mask);
  const int rc = sched_setaffinity(0, sizeof(mask), &mask);
  if (rc != 0) {
    // Saved at once, as later library calls may change errno.
    const int err = errno;
    ErrorPrintf("\033[0;31mERROR: pinning thread to core %d failed (%d): %s\n\033[0m", cpu, err, strerror(err));
  }
  return rc;
}

int32_t PinCurrentThreadByCpuList(const char* list, int32_t t) {
  if (list == nullptr) {
    printf("ERROR: cpu list is NULL.\n");
    Exit(1);
  }
  int32_t cpu = 0;
  const int32_t rc = LookupEntry(list, t, &cpu);
  if (rc != 0) return rc;
  return PinCurrentThreadToCore(cpu);
}

int32_t PinCurrentThreadByEnvVar(const char* name, int32_t t) {
  const char* list = getenv(name);
  if (list == nullptr) {
    printf("WARNING: skip pinning: env var %s not set\n", name);
    return 0;
  }
  return PinCurrentThreadByCpuList(list, t);
}

// Reads the calling thread's mask; on failure reports it and leaves the mask empty.
static bool ReadOwnMask(cpu_set_t* mask) {
  CPU_ZERO(mask);
  if (sched_getaffinity(0, sizeof(*mask), mask) == 0) return true;
  const int err = errno;
  ErrorPrintf("\033[0;31mERROR: getting thread affinty failed (%d): %s\n\033[0m", err, strerror(err));
  CPU_ZERO(mask);
  return false;
}

// A NUL-terminated text on the heap that grows as runs are appended.
struct GrowingText {
  char* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  void Append(const char* chunk) {
    const size_t n = strlen(chunk);
    if (length + n + 1 > capacity) {
      size_t c = capacity == 0 ? 1024 : capacity;
      while (length + n + 1 > c) c *= 2;
      char* p = (char*)realloc(data, c);
      if (p == nullptr) {
        // Every thread of the pinning region builds its text: the first to fail reports it and
        // ends the program, any other waits here until the program has ended.
#pragma omp critical(PinTextAllocation)
        {
          ErrorPrintf("\033[0;31mERROR: allocation of %lu bytes failed.\n\033[0m", (unsigned long)c);
          Exit(1);
        }
      }
      data = p;
      capacity = c;
    }
    // Copies the terminator too, but length leaves it out, so the next run overwrites it.
    memcpy(data + length, chunk, n + 1);
    length += n;
  }
};

char* PinMaskToString(const cpu_set_t* mask) {
  GrowingText text;
  // Forces an allocation, so an empty mask gives "" and not a null pointer.
  text.Append("");
  char chunk[32];
  for (int cpu = 0; cpu < kMaskCpus; ++cpu) {
    if (!CPU_ISSET(cpu, mask)) continue;
    int last = cpu;
    while (last + 1 < kMaskCpus && CPU_ISSET(last + 1, mask)) ++last;
    const char* sep = text.length == 0 ? "" : ",";
    if (last == cpu)
      snprintf(chunk, sizeof chunk, "%s%d", sep, cpu);
    else
      snprintf(chunk, sizeof chunk, "%s%d-%d", sep, cpu, last);
    text.Append(chunk);
    // Resumes after the run: with CPUs 0-3 and 8 set, the scan goes on at 4.
    cpu = last;
  }
  return text.data;
}

char* PinCpuListAsString() {
  cpu_set_t mask;
  ReadOwnMask(&mask);
  return PinMaskToString(&mask);
}

int32_t PinCurrentCore() {
  cpu_set_t mask;
  if (!ReadOwnMask(&mask)) return -1;
  for (int cpu = 0; cpu < kMaskCpus; ++cpu)
    if (CPU_ISSET(cpu, &mask)) return cpu;
  return -1;
}
