// d3q19-microbench: prints the average wall-clock seconds of one step of its kernel.
#include "microbench/bench.h"

#include <xmmintrin.h>

#include <cstring>

int var_false = 0;

void* aligned_malloc_with_offset(size_t size, size_t alignment, size_t offset) {
  if (offset == 0) return aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
  // A larger offset would place the block before the raw allocation.
  offset %= alignment;
  if (size > SIZE_MAX - 2 * alignment - 7) return nullptr;
  char* raw = static_cast<char*>(malloc(size + 2 * alignment + 7));
  if (raw == nullptr) return nullptr;
  const uintptr_t base = (reinterpret_cast<uintptr_t>(raw) + alignment + 7) & ~(uintptr_t)(alignment - 1);
  char* p = raw + (base - reinterpret_cast<uintptr_t>(raw)) + alignment - offset;
  memcpy(p - sizeof raw, &raw, sizeof raw);
  return p;
}

void* CheckAllocation(void* p, size_t bytes) {
  if (p == nullptr) {
    fprintf(stderr, "ERROR: allocation of %zu bytes failed.\n", bytes);
    exit(1);
  }
  return p;
}

void kernel(double* dst, double* src) {
  using namespace microbench;
  KernelOn<kLatticeZ, kLatticeY, kLatticeX>(dst, src);
}

#ifndef MICROBENCH_NO_MAIN
// The two arrays, which live until the program ends (a global keeps them reachable).
double* g_lattice[2];

namespace {

constexpr size_t kArrayDoubles = 19ul * microbench::kLatticeZ * microbench::kLatticeY * microbench::kLatticeX;
constexpr size_t kArrayBytes = kArrayDoubles * sizeof(double);

// Allocates one lattice array so that x = 1 of every row starts a 64-byte line, and fills it.
double* NewArray() {
  double* p = static_cast<double*>(CheckAllocation(aligned_malloc_with_offset(kArrayBytes, 64, 8), kArrayBytes));
  for (size_t i = 0; i < kArrayDoubles; ++i) p[i] = 0.23;
  if (var_false) dummy(p);
  return p;
}

void Steps(int n, double* a, double* b) {
  for (int i = 0; i < n; ++i) {
    kernel(a, b);
    if (var_false) dummy(a);
    if (var_false) dummy(b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero, denormals-are-zero
  if (argc < 2) {
    fprintf(stderr, "usage: d3q19-microbench <number of time steps>\n");
    return 1;
  }
  double* a = g_lattice[0] = NewArray();
  double* b = g_lattice[1] = NewArray();
  double w0, w1, c0, c1;

  timing(&w0, &c0);
  Steps(2, a, b);
  timing(&w1, &c1);

  const int n = static_cast<int>(atol(argv[1]));
  timing(&w0, &c0);
  Steps(n, a, b);
  timing(&w1, &c1);

  printf("%e\n", (w1 - w0) / static_cast<double>(n));
  // The result is the program's only output: a lost one is a failure.
  if (fflush(stdout) != 0 || ferror(stdout) != 0) {
    fprintf(stderr, "ERROR: writing standard output failed.\n");
    return 1;
  }
  return 0;
}
#endif
