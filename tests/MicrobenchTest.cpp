#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>

#include "microbench/bench.h"
#include "tests/Support.h"

namespace {

// The kernel's directions, transcribed independently of the kernel.
constexpr int C[19][3] = {{0, 0, 0},  {0, 1, 0},   {0, -1, 0}, {-1, 0, 0}, {1, 0, 0},   {0, 0, 1},  {0, 0, -1},
                          {-1, 1, 0}, {1, 1, 0},   {-1, -1, 0}, {1, -1, 0}, {0, 1, 1},  {0, -1, 1}, {-1, 0, 1},
                          {1, 0, 1},  {0, 1, -1},  {0, -1, -1}, {-1, 0, -1}, {1, 0, -1}};
constexpr int PAIRS[9][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 10}, {8, 9}, {11, 16}, {12, 15}, {13, 18}, {14, 17}};

struct Dims {
  int nz, ny, nx;
  long Plane() const { return long(ny) * nx; }
  long Dir() const { return nz * Plane(); }
  size_t Doubles() const { return 19 * size_t(Dir()); }
};

// The step's formula for the cell at flat index c of a direction block, in plain scalar code.
void ReferenceCell(const Dims& g, const double* src, long c, double out[19], double& rho, double j[3]) {
  double p[19];
  for (int d = 0; d < 19; ++d) p[d] = src[d * g.Dir() + c - (C[d][2] * g.Plane() + C[d][1] * g.nx + C[d][0])];
  rho = 0.0;
  j[0] = j[1] = j[2] = 0.0;
  for (int d = 0; d < 19; ++d) {
    rho += p[d];
    for (int a = 0; a < 3; ++a) j[a] += C[d][a] * p[d];
  }
  const double r = rho - (j[0] * j[0] + j[1] * j[1] + j[2] * j[2]);
  out[0] = p[0] + 1.6 * (0.333333333333333 * r - p[0]);
  for (int i = 0; i < 9; ++i) {
    const int k = PAIRS[i][0], kb = PAIRS[i][1];
    const double s = C[k][0] * j[0] + C[k][1] * j[1] + C[k][2] * j[2];
    double q, f;
    if (i < 3) {
      q = 0.666666666666667 * s * s - 0.222222222222222 * rho + 0.333333333333333 * r;
      f = 0.333333333333333;
    } else {
      const int n = C[k][0] == 0 ? 0 : (C[k][1] == 0 ? 1 : 2);
      q = 0.25 * s * s + 0.0833333333333333 * j[n] * j[n] - 0.0277777777777778 * rho + 0.0833333333333333 * r;
      f = 0.166666666666667;
    }
    const double m = 0.8 * (q - p[k] - p[kb]);
    out[k] = p[k] + m + 0.9 * (f * s - p[k] + p[kb]);
    out[kb] = p[kb] + m + 0.9 * (-f * s - p[kb] + p[k]);
  }
}

// Whether the build's variant writes cell (z, y, x).
bool Written(const Dims& g, int z, int y, int x) {
  if (z < 1 || z > g.nz - 2) return false;
#if defined(MICROBENCH_FUSED)
  // x = 1..nx of rows 1..ny-2, where x = nx is x = 0 of the next row.
  return (y >= 1 && y <= g.ny - 2 && x >= 1) || (x == 0 && y >= 2 && y <= g.ny - 1);
#else
  return y >= 1 && y <= g.ny - 2 && x >= 1 && x <= g.nx - 4;
#endif
}

struct StepCheck {
  long written = 0, wrong = 0, touched = 0;  // cells written; wrong outputs; unwritten cells changed
  double maxError = 0.0, maxRhoError = 0.0, maxMomentumError = 0.0;
};

// Compares one step from src into dst (which held `before` everywhere) with the reference.
StepCheck CheckStep(const Dims& g, const double* src, const double* dst, double before, double tol) {
  StepCheck s;
  for (int z = 0; z < g.nz; ++z)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        const long c = z * g.Plane() + long(y) * g.nx + x;
        if (!Written(g, z, y, x)) {
          for (int d = 0; d < 19; ++d) s.touched += dst[d * g.Dir() + c] != before;
          continue;
        }
        ++s.written;
        double ref[19], rho, j[3];
        ReferenceCell(g, src, c, ref, rho, j);
        double sum = 0.0, mom[3] = {0.0, 0.0, 0.0};
        for (int d = 0; d < 19; ++d) {
          const double v = dst[d * g.Dir() + c];
          const double e = std::fabs(v - ref[d]);
          s.maxError = std::fmax(s.maxError, e);
          s.wrong += !(e <= tol);
          sum += v;
          for (int a = 0; a < 3; ++a) mom[a] += C[d][a] * v;
        }
        s.maxRhoError = std::fmax(s.maxRhoError, std::fabs(sum - rho));
        for (int a = 0; a < 3; ++a) s.maxMomentumError = std::fmax(s.maxMomentumError, std::fabs(mom[a] - j[a]));
      }
  return s;
}

// Lattice arrays placed as the program places them: x = 1 of every row on a 64-byte line.
double* NewLattice(const Dims& g) {
  return static_cast<double*>(aligned_malloc_with_offset(g.Doubles() * sizeof(double), 64, 8));
}
void FreeWithOffset(void* p) {
  void* raw;
  memcpy(&raw, static_cast<char*>(p) - sizeof raw, sizeof raw);
  free(raw);
}

// Deterministic, non-uniform PDFs around a moving fluid: every cell has its own moments.
void FillPattern(const Dims& g, double* a) {
  for (size_t i = 0; i < g.Doubles(); ++i) a[i] = 0.05 + 0.03 * std::sin(0.7 * double(i)) + 0.01 * std::cos(0.013 * double(i));
}

constexpr double kSentinel = -123.0;

template <int NZ, int NY, int NX>
void RunSmall(const double* src, double* dst) {
  microbench::KernelOn<NZ, NY, NX>(dst, src);
}

}  // namespace

// One call on a small lattice matches the reference at every cell the variant writes, leaves
// every other cell alone, conserves density and momentum, and a second call writes the same.
TEST(MicrobenchKernel, MatchesTheReferenceAndWritesOnlyItsCells) {
  const Dims g{5, 4, 16};
  double* src = NewLattice(g);
  double* dst = NewLattice(g);
  FillPattern(g, src);
  for (size_t i = 0; i < g.Doubles(); ++i) dst[i] = kSentinel;
  RunSmall<5, 4, 16>(src, dst);

  const StepCheck s = CheckStep(g, src, dst, kSentinel, 1e-14);
#if defined(MICROBENCH_FUSED)
  EXPECT_EQ(s.written, 3 * (2 * 15 + 2)) << "rows 1..2 at x = 1..15 and x = 0 of rows 2..3, in 3 planes";
#else
  EXPECT_EQ(s.written, 3 * 2 * 12);
#endif
  EXPECT_EQ(s.wrong, 0) << "largest difference " << s.maxError;
  EXPECT_EQ(s.touched, 0);
  EXPECT_LT(s.maxRhoError, 1e-13);
  EXPECT_LT(s.maxMomentumError, 1e-13);

  std::vector<double> first(dst, dst + g.Doubles());
  RunSmall<5, 4, 16>(src, dst);
  EXPECT_EQ(memcmp(first.data(), dst, g.Doubles() * sizeof(double)), 0);
  FreeWithOffset(src);
  FreeWithOffset(dst);
}

// The program's fill: at rest with rho = 4.37, every output is 0.23 + 1.6 (w 4.37 - 0.23).
TEST(MicrobenchKernel, UniformFillRelaxesTowardsTheWeights) {
  const Dims g{4, 4, 8};
  double* src = NewLattice(g);
  double* dst = NewLattice(g);
  for (size_t i = 0; i < g.Doubles(); ++i) src[i] = 0.23;
  for (size_t i = 0; i < g.Doubles(); ++i) dst[i] = kSentinel;
  RunSmall<4, 4, 8>(src, dst);
  const long c = 1 * g.Plane() + 1 * g.nx + 1;
  const double rounded[19] = {2.192667, 0.250444, 0.250444, 0.250444, 0.250444, 0.250444, 0.250444,
                              0.056222, 0.056222, 0.056222, 0.056222, 0.056222, 0.056222, 0.056222,
                              0.056222, 0.056222, 0.056222, 0.056222, 0.056222};
  double sum = 0.0;
  for (int d = 0; d < 19; ++d) {
    const double w = d == 0 ? 1.0 / 3.0 : (d <= 6 ? 1.0 / 18.0 : 1.0 / 36.0);
    const double v = dst[d * g.Dir() + c];
    EXPECT_NEAR(v, 0.23 + 1.6 * (w * 4.37 - 0.23), 1e-13) << "direction " << d;
    EXPECT_NEAR(v, rounded[d], 5e-7) << "direction " << d;
    sum += v;
  }
  EXPECT_NEAR(sum, 4.37, 1e-13);
  FreeWithOffset(src);
  FreeWithOffset(dst);
}

// The program's own kernel on the full 100 x 100 x 304 lattice, checked at every cell.
TEST(MicrobenchKernel, FullLatticeStepMatchesTheReference) {
  const Dims g{microbench::kLatticeZ, microbench::kLatticeY, microbench::kLatticeX};
  double* src = NewLattice(g);
  double* dst = NewLattice(g);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  FillPattern(g, src);
  for (size_t i = 0; i < g.Doubles(); ++i) dst[i] = kSentinel;
  kernel(dst, src);
  const StepCheck s = CheckStep(g, src, dst, kSentinel, 1e-14);
#if defined(MICROBENCH_FUSED)
  EXPECT_EQ(s.written, 98L * (98 * 303 + 98));
#else
  EXPECT_EQ(s.written, 98L * 98 * 300);
#endif
  EXPECT_EQ(s.wrong, 0) << "largest difference " << s.maxError;
  EXPECT_EQ(s.touched, 0);
  EXPECT_LT(s.maxRhoError, 1e-13);
  EXPECT_LT(s.maxMomentumError, 1e-13);
  FreeWithOffset(src);
  FreeWithOffset(dst);
}

#if defined(MICROBENCH_SPLIT)
namespace {
// Set in a death test's child: from then on every aligned_alloc fails, as the line buffers'
// allocations would when memory runs out.
bool g_alignedAllocFails = false;
}  // namespace

// Stands in for the C library's aligned_alloc in this test program.
extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept {
  void* p = nullptr;
  if (g_alignedAllocFails || posix_memalign(&p, alignment, size) != 0) return nullptr;
  return p;
}

// The line buffers of every thread fail: one message, one exit.
TEST(MicrobenchKernelDeathTest, FailedLineBuffersAreReportedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Dims g{5, 4, 16};
  double* src = NewLattice(g);
  double* dst = NewLattice(g);
  FillPattern(g, src);
  auto run = [&] {
    omp_set_num_threads(8);
    g_alignedAllocFails = true;
    RunSmall<5, 4, 16>(src, dst);
  };
  // A line of 16 + 8 doubles.
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "^ERROR: allocation of 192 bytes failed.\n$");
  FreeWithOffset(src);
  FreeWithOffset(dst);
}
#endif

TEST(MicrobenchAlloc, AddressPlusOffsetIsAligned) {
  struct Case {
    size_t size, alignment, offset, effectiveOffset;
  } cases[] = {
      {1000, 32, 8, 8},   {1000, 64, 8, 8},   {4096, 4096, 100, 100}, {24, 8, 4, 4},
      {1000, 32, 0, 0},   {1000, 64, 0, 0},   {100, 32, 32, 0},
      {1000, 32, 40, 8},  {1000, 64, 200, 8},  // larger offsets are taken modulo the alignment
  };
  for (const Case& c : cases) {
    char* p = static_cast<char*>(aligned_malloc_with_offset(c.size, c.alignment, c.offset));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p + c.effectiveOffset) % c.alignment, 0u)
        << "alignment " << c.alignment << " offset " << c.offset;
    memset(p, 0x5a, c.size);  // the whole block is usable (the sanitizers check the bounds)
    if (c.offset == 0) {
      free(p);
    } else {
      char* raw;
      memcpy(&raw, p - sizeof raw, sizeof raw);
      EXPECT_LE(raw + sizeof raw, p) << "the raw start lies before the block";
      free(raw);
    }
  }
  EXPECT_EQ(aligned_malloc_with_offset(SIZE_MAX - 16, 64, 8), nullptr);
}

namespace {

ProcessResult RunMicrobench(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
  env.emplace("OMP_NUM_THREADS", "4");
  return RunProgram(MICROBENCH_BIN, args, env);
}

}  // namespace

TEST(MicrobenchProgram, PrintsOneLineOfSecondsPerStep) {
  enum Kind { Positive, Negative, NotFinite };
  struct Case {
    const char* steps;
    Kind kind;
  } cases[] = {
      {"1", Positive},
      {"4294967297", Positive},  // the low 32 bits: 1 step
      {"0", NotFinite},          // the elapsed time over 0 steps
      {"-2", Negative},
  };
  for (const Case& c : cases) {
    const ProcessResult r = RunMicrobench({c.steps});
    EXPECT_EQ(r.status, 0) << c.steps;
    EXPECT_EQ(r.err, "") << c.steps;
    ASSERT_EQ(r.OutLines().size(), 1u) << c.steps << ": " << r.out;
    // Exactly what "%e" makes of the value the line holds.
    const double v = strtod(r.out.c_str(), nullptr);
    char again[64];
    snprintf(again, sizeof again, "%e\n", v);
    EXPECT_EQ(r.out, again) << c.steps;
    switch (c.kind) {
      case Positive: EXPECT_TRUE(std::isfinite(v) && v > 0.0) << c.steps << ": " << r.out; break;
      // The elapsed time over -2 steps; -0 when the timer did not advance.
      case Negative: EXPECT_TRUE(std::isfinite(v) && std::signbit(v)) << c.steps << ": " << r.out; break;
      case NotFinite: EXPECT_FALSE(std::isfinite(v)) << c.steps << ": " << r.out; break;
    }
  }
}

// The result is the program's only output: a lost one fails the run.
TEST(MicrobenchProgram, ALostResultIsAFailure) {
  for (const char* redirect : {"> /dev/full", ">&-"}) {
    const ProcessResult r = RunProgram("/bin/sh", {"-c", std::string("exec \"$0\" 2 ") + redirect, MICROBENCH_BIN},
                                       {{"OMP_NUM_THREADS", "4"}});
    EXPECT_EQ(r.status, 1) << redirect;
    EXPECT_EQ(r.err, "ERROR: writing standard output failed.\n") << redirect;
  }
}

TEST(MicrobenchProgram, MissingArgumentPrintsUsage) {
  const ProcessResult r = RunMicrobench({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: d3q19-microbench <number of time steps>\n");
}

TEST(MicrobenchProgram, FailedAllocationIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  const ProcessResult r =
      RunMicrobench({"1"}, {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=256"}});
#else
  // An address-space limit below one lattice array.
  const ProcessResult r = RunProgram("/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\" 1", MICROBENCH_BIN},
                                     {{"OMP_NUM_THREADS", "4"}});
#endif
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string message = "ERROR: allocation of 462080000 bytes failed.\n";
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;  // after the sanitizer's own warning
#else
  EXPECT_EQ(r.err, message);
#endif
}
