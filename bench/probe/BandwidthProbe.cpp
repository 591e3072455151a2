// bandwidth-probe: the memory bandwidth that the kernels are measured against.
//
// Three loops over two arrays of the same size, each first touched by the same static split over
// the OpenMP threads as the timed loops use, so that every thread streams its own pages:
//   copy     a = b          ordinary stores; the bus also carries the write-allocate read of a
//                           (24 B per element)
//   copy-nt  a = b          non-temporal stores (16 B per element)
//   inplace  b = 0.5 b + 0.5  reads and writes the same lines, as the AA pattern does
//                           (16 B per element)
// Output: comment lines beginning with "#", then one line per loop, indented:
//   "  <kind> <best GB/s> <median GB/s> <slowest GB/s>"
// GB/s counts the bytes on the memory bus, 10^9 bytes per second.
//
// Usage: bandwidth-probe [MiB per array, default 1024]; the thread count is the OpenMP
// runtime's (OMP_NUM_THREADS, OMP_PLACES, OMP_PROC_BIND).
#include <immintrin.h>
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__AVX512F__)
using Vec = __m512d;
constexpr size_t kLanes = 8;
inline Vec Load(const double* p) { return _mm512_load_pd(p); }
inline void Store(double* p, Vec v) { _mm512_store_pd(p, v); }
inline void StreamStore(double* p, Vec v) { _mm512_stream_pd(p, v); }
inline Vec Splat(double x) { return _mm512_set1_pd(x); }
inline Vec MulAdd(Vec a, Vec b, Vec c) { return _mm512_add_pd(_mm512_mul_pd(a, b), c); }
#elif defined(__AVX__)
using Vec = __m256d;
constexpr size_t kLanes = 4;
inline Vec Load(const double* p) { return _mm256_load_pd(p); }
inline void Store(double* p, Vec v) { _mm256_store_pd(p, v); }
inline void StreamStore(double* p, Vec v) { _mm256_stream_pd(p, v); }
inline Vec Splat(double x) { return _mm256_set1_pd(x); }
inline Vec MulAdd(Vec a, Vec b, Vec c) { return _mm256_add_pd(_mm256_mul_pd(a, b), c); }
#else
#error "bandwidth-probe needs AVX or AVX-512F"
#endif

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kMaxMiB = size_t{1} << 24;  // 16 TiB per array
constexpr size_t kAlignment = size_t{2} << 20;
constexpr int kRepetitions = 9;  // timed; one untimed pass runs before them

enum Kind { kCopy, kCopyNt, kInplace, kKinds };
constexpr std::array<const char*, kKinds> kNames = {"copy", "copy-nt", "inplace"};
constexpr std::array<double, kKinds> kBytesPerElement = {24.0, 16.0, 16.0};

// The loops below run inside a parallel region, each thread over its static share of the vectors.
void Copy(double* __restrict a, const double* __restrict b, size_t nVec) {
#pragma omp for schedule(static)
  for (size_t j = 0; j < nVec; ++j) Store(a + kLanes * j, Load(b + kLanes * j));
}

void CopyNt(double* __restrict a, const double* __restrict b, size_t nVec) {
#pragma omp for schedule(static) nowait
  for (size_t j = 0; j < nVec; ++j) StreamStore(a + kLanes * j, Load(b + kLanes * j));
  _mm_sfence();
#pragma omp barrier
}

// b = 0.5 b + 0.5 keeps an array of ones at one, so no pass produces denormal values.
void Inplace(double* __restrict b, size_t nVec) {
  const Vec half = Splat(0.5);
#pragma omp for schedule(static)
  for (size_t j = 0; j < nVec; ++j) Store(b + kLanes * j, MulAdd(half, Load(b + kLanes * j), half));
}

void FirstTouch(double* __restrict a, double* __restrict b, size_t nVec) {
  const Vec zero = Splat(0.0), one = Splat(1.0);
#pragma omp parallel for schedule(static)
  for (size_t j = 0; j < nVec; ++j) {
    Store(a + kLanes * j, zero);
    Store(b + kLanes * j, one);
  }
}

double* Allocate(size_t bytes) {
  void* p = nullptr;
  const int err = posix_memalign(&p, kAlignment, bytes);
  if (err != 0) {
    fprintf(stderr, "ERROR: allocation of %zu bytes failed: %s\n", bytes, strerror(err));
    exit(1);
  }
  madvise(p, bytes, MADV_HUGEPAGE);  // advice only: the probe runs without huge pages too
  return static_cast<double*>(p);
}

bool ParseMiB(const char* text, size_t* mib) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 1 || v > kMaxMiB) return false;
  *mib = static_cast<size_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 1024;
  if (argc > 2 || (argc == 2 && !ParseMiB(argv[1], &mib))) {
    fprintf(stderr, "ERROR: the argument is the size of each array, a whole number of MiB from 1 to %zu.\n", kMaxMiB);
    fprintf(stderr, "usage: bandwidth-probe [MiB per array, default 1024]\n");
    return 1;
  }
  const size_t n = mib * kMiB / sizeof(double);
  const size_t nVec = n / kLanes;
  double* a = Allocate(n * sizeof(double));
  double* b = Allocate(n * sizeof(double));
  FirstTouch(a, b, nVec);

  std::array<std::array<double, kRepetitions>, kKinds> seconds{};
  for (int r = -1; r < kRepetitions; ++r) {
    for (int k = 0; k < kKinds; ++k) {
      const double t0 = omp_get_wtime();
#pragma omp parallel
      {
        if (k == kCopy)
          Copy(a, b, nVec);
        else if (k == kCopyNt)
          CopyNt(a, b, nVec);
        else
          Inplace(b, nVec);
      }
      const double t = omp_get_wtime() - t0;
      if (r >= 0) seconds[k][r] = t;
    }
  }

  printf("# bandwidth-probe: %d threads, %zu MiB per array, %d repetitions; GB/s = 10^9 bytes/s on the bus\n",
         omp_get_max_threads(), mib, kRepetitions);
  printf("# %-8s %10s %10s %10s\n", "kernel", "best GB/s", "median", "slowest");
  for (int k = 0; k < kKinds; ++k) {
    std::sort(seconds[k].begin(), seconds[k].end());
    const double bytes = kBytesPerElement[k] * static_cast<double>(n);
    printf("  %-8s %10.2f %10.2f %10.2f\n", kNames[k], bytes / seconds[k].front() * 1e-9,
           bytes / seconds[k][kRepetitions / 2] * 1e-9, bytes / seconds[k].back() * 1e-9);
  }
  free(a);
  free(b);
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "ERROR: writing standard output failed.\n");
    return 1;
  }
  return 0;
}
