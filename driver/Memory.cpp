/*
 * Wraps the C heap so that callers need no error checks: a failed allocation prints its reason and
 * ends the process, so a return means a usable block. Blocks from both allocators go back through
 * MemFree, which also clears the caller's pointer. Their contents are indeterminate until written,
 * for instance by MemZero.
 */
#include "driver/Memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/Base.h"

int32_t MemAlloc(void** ptr, size_t bytes) {
  // A request of 0 bytes (an empty lattice) gets a minimal block instead of failing.
  void* p = malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) {
    int err = errno;
    ErrorPrintf("\033[0;31mERROR: allocation of %lu bytes failed: %d - %s\n\033[0m", (unsigned long)bytes, err,
                strerror(err));
    Exit(1);
  }
  *ptr = p;
  return 0;
}

int32_t MemAllocAligned(void** ptr, size_t bytes, size_t alignment) {
  void* p = nullptr;
  int rc = posix_memalign(&p, alignment, bytes == 0 ? alignment : bytes);
  if (rc != 0 || p == nullptr) {
    ErrorPrintf("\033[0;31mERROR: allocation of %lu bytes aligned to %lu bytes failed: %d - %s\n\033[0m",
                (unsigned long)bytes, (unsigned long)alignment, rc, strerror(rc));
    Exit(1);
  }
  // madvise needs a page-aligned start, so huge pages are requested only for alignments that are
  // multiples of 4096; an empty request has no range to advise on.
  if ((alignment & 4095) == 0 && bytes > 0) {
    if (madvise(p, bytes, MADV_HUGEPAGE) != 0) {
      int err = errno;
      ErrorPrintf("\033[0;31mERROR: madvise(%p, %lu, MADV_HUGEPAGE) failed: %d - %s.\n\033[0m", p,
                  (unsigned long)bytes, err, strerror(err));
      Exit(1);
    }
  }
  *ptr = p;
  return 0;
}

int32_t MemFree(void** ptr) {
  free(*ptr);
  *ptr = nullptr;
  return 0;
}

int32_t MemZero(void* ptr, size_t bytes) {
  memset(ptr, 0, bytes);
  return 0;
}
