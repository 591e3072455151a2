// The full-array two-lattice kernels against the reference stepper, pure streaming, and the
// invariance of their results under thread count and blocking.
#include <gtest/gtest.h>
#include <omp.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/Geometry.h"
#include "driver/Memory.h"
#include "driver/Registry.h"
#include "kernels/full/SondrikD3Q19.h"
#include "tests/KernelTestSupport.h"
#include "tests/ReferenceLbm.h"

namespace {

// Calls the stepping template directly, which lets a test choose the rates; the installed kernel
// function takes run parameters instead. Blocked kernels also need the thread count their slabs
// were split for, so the maximum must not change between set-up and this call.
template <typename Layout, Streaming S, bool Blocked>
void RunWithRates(LatticeInfo* ld, KernelData* kd, int32_t steps, TrtRates rates) {
  if constexpr (Blocked)
    full_array::RunBlocked<Layout, S>(ld, kd, steps, rates, omp_get_max_threads(), "test");
  else
    full_array::RunPlain<Layout, S>(ld, kd, steps, rates);
}

// One row per kernel under test. The blocked flag decides which rates the reference uses and which
// tests include the row.
struct FullKernel {
  const char* name;
  KernelInitFn init;
  KernelDeinitFn deinit;
  KernelFn kernel;
  bool blocked;
  void (*runWithRates)(LatticeInfo*, KernelData*, int32_t, TrtRates);
};

// Layout, streaming and blocking in the template arguments must agree with the init function of
// the same row, because runWithRates works on the state that init has set up.
const FullKernel kKernels[] = {
    {"push-soa", D3Q19Init_PushSoA, D3Q19Deinit_PushSoA, D3Q19Kernel_PushSoA, false,
     RunWithRates<LayoutSoA, Streaming::Push, false>},
    {"push-aos", D3Q19Init_PushAoS, D3Q19Deinit_PushAoS, D3Q19Kernel_PushAoS, false,
     RunWithRates<LayoutAoS, Streaming::Push, false>},
    {"pull-soa", D3Q19Init_PullSoA, D3Q19Deinit_PullSoA, D3Q19Kernel_PullSoA, false,
     RunWithRates<LayoutSoA, Streaming::Pull, false>},
    {"pull-aos", D3Q19Init_PullAoS, D3Q19Deinit_PullAoS, D3Q19Kernel_PullAoS, false,
     RunWithRates<LayoutAoS, Streaming::Pull, false>},
    {"blk-push-soa", D3Q19BlkInit_PushSoA, D3Q19BlkDeinit_PushSoA, D3Q19BlkKernel_PushSoA, true,
     RunWithRates<LayoutSoA, Streaming::Push, true>},
    {"blk-push-aos", D3Q19BlkInit_PushAoS, D3Q19BlkDeinit_PushAoS, D3Q19BlkKernel_PushAoS, true,
     RunWithRates<LayoutAoS, Streaming::Push, true>},
    {"blk-pull-soa", D3Q19BlkInit_PullSoA, D3Q19BlkDeinit_PullSoA, D3Q19BlkKernel_PullSoA, true,
     RunWithRates<LayoutSoA, Streaming::Pull, true>},
    {"blk-pull-aos", D3Q19BlkInit_PullAoS, D3Q19BlkDeinit_PullAoS, D3Q19BlkKernel_PullAoS, true,
     RunWithRates<LayoutAoS, Streaming::Pull, true>},
};

using Geometry = TestGeometry;
using Lattice = TestLattice;
using Threads = TestThreads;

// Every face a wall or periodic in the LatticeInfo; non-cubic extents.
const Geometry kGeometries[] = {
    {"box", {7, 5, 6}, {0, 0, 0}},      {"channel", {9, 6, 5}, {1, 0, 0}}, {"pipe", {6, 11, 10}, {1, 0, 0}},
    {"blocks-2", {10, 9, 8}, {1, 0, 0}}, {"fluid", {6, 5, 4}, {1, 1, 1}},
};

// A kernel state for one lattice; the set-up report is swallowed.
struct Instance : TestKernel {
  Instance(const FullKernel& k, LatticeInfo* lattice, std::vector<std::string> words = {})
      : TestKernel(k.init, k.deinit, lattice, std::move(words)) {}
};

constexpr double kTolerance = 1e-12;
// Affects the blocked kernels alone, which derive their rates from it; the plain ones are compared
// with the fixed rates.
constexpr double kOmega = 1.3;

// A state that the reference and the kernels start from; also the kernel run as a whole.
double RunAgainstReference(const FullKernel& k, const Geometry& g, int32_t kernelSteps, int32_t referenceSteps) {
  // Set before the kernel is created, because a blocked kernel splits its slabs for the thread
  // count in force at set-up.
  Threads t(3);
  Lattice l(g);
  ReferenceLbm ref(l.ld);
  ref.SetRandomState(1234);
  Instance inst(k, &l.ld);
  // Has to follow the set-up, which leaves the lattices at 0.0. Kernel and reference then start
  // from the same random state, made from a fixed seed so that a failure can be repeated.
  ref.CopyTo(inst.kd);
  inst.Run(kernelSteps, kOmega);
  const TrtRates rates = k.blocked ? TrtDerivedRates(kOmega) : TrtFixedRates();
  ref.RunPullSteps(referenceSteps, [&](int32_t) { return rates; });
  // Compares through the kernel's own accessors, so the result depends on which lattice
  // currentPdfs selects.
  return ref.MaxRelativeDifference(inst.kd);
}

}  // namespace

TEST(FullArrayKernels, InstallTheirKernelAndLoopBalance) {
  const Geometry g{"channel", {4, 5, 6}, {0, 0, 0}};
  Threads t(2);
  Lattice l(g);
  for (const FullKernel& k : kKernels) {
    Instance inst(k, &l.ld);
    EXPECT_EQ(inst.kd->kernel, k.kernel) << k.name;
    // 456 = 3 * 19 * 8: three times the 19 double-precision PDFs of a node.
    EXPECT_EQ(inst.kd->loopBalance, 456.0) << k.name;
    EXPECT_EQ(inst.kd->currentPdfs, inst.kd->pdfs[0]) << k.name;
    // The set-up leaves both lattices at 0.0.
    for (double v : NodeSnapshot(l, inst.kd)) ASSERT_EQ(v, 0.0) << k.name;
  }
}

TEST(FullArrayKernels, MatchTheReferenceStepper) {
  // Six steps are an even number, so the last one writes pdfs[0], the lattice the accessors read.
  for (const FullKernel& k : kKernels)
    for (const Geometry& g : kGeometries)
      EXPECT_LE(RunAgainstReference(k, g, 6, 6), kTolerance) << k.name << " on " << Describe(g);
}

TEST(FullArrayKernels, AfterAnOddStepCountTheAccessorsReadTheStateBeforeTheLastStep) {
  const Geometry g{"channel", {8, 7, 5}, {1, 0, 0}};
  // Steps alternate between the two lattices: the first writes pdfs[1], the fourth pdfs[0] and the
  // fifth pdfs[1] again. currentPdfs stays on pdfs[0], so five kernel steps compare with four
  // reference steps.
  for (const FullKernel& k : kKernels) EXPECT_LE(RunAgainstReference(k, g, 5, 4), kTolerance) << k.name;
}

TEST(FullArrayKernels, ZeroRatesOnlyStream) {
  // One PDF of 1.0 goes one node along its direction, wraps at a periodic face, comes back
  // reversed from a wall.
  struct Case {
    Geometry g;
    int32_t from[3];
    int32_t d;
    int32_t to[3];
    int32_t e;
  } cases[] = {
      {{"channel", {6, 5, 4}, {1, 0, 0}}, {2, 2, 1}, D3Q19_E, {3, 2, 1}, D3Q19_E},
      {{"channel", {6, 5, 4}, {1, 0, 0}}, {5, 2, 1}, D3Q19_E, {0, 2, 1}, D3Q19_E},
      {{"channel", {6, 5, 4}, {1, 0, 0}}, {0, 2, 2}, D3Q19_W, {5, 2, 2}, D3Q19_W},
      {{"channel", {6, 5, 4}, {1, 0, 0}}, {2, 3, 1}, D3Q19_N, {2, 3, 1}, D3Q19_S},
      {{"channel", {6, 5, 4}, {1, 0, 0}}, {2, 2, 2}, D3Q19_T, {2, 2, 2}, D3Q19_B},
      {{"channel", {6, 5, 4}, {1, 0, 0}}, {5, 3, 1}, D3Q19_NE, {5, 3, 1}, D3Q19_SW},
      {{"channel", {6, 5, 4}, {1, 0, 0}}, {5, 2, 1}, D3Q19_TE, {0, 2, 2}, D3Q19_TE},
      {{"fluid", {6, 5, 4}, {1, 1, 1}}, {5, 4, 3}, D3Q19_TN, {5, 0, 0}, D3Q19_TN},
      {{"fluid", {6, 5, 4}, {1, 1, 1}}, {0, 0, 0}, D3Q19_BW, {5, 0, 3}, D3Q19_BW},
      {{"box", {5, 6, 7}, {0, 0, 0}}, {1, 1, 1}, D3Q19_SW, {1, 1, 1}, D3Q19_NE},
      {{"box", {5, 6, 7}, {0, 0, 0}}, {3, 2, 4}, D3Q19_C, {3, 2, 4}, D3Q19_C},
  };
  Threads t(2);
  // The channel of 6 x 5 x 4 nodes has walls at y 0 and 4 and at z 0 and 3. From (5, 3, 1), NE
  // would wrap in x but meets the wall at y 4, so it returns to the same node as SW. From (5, 2,
  // 1), TE wraps x to 0 and climbs to z 2, still inside.
  for (const Case& c : cases) {
    Lattice l(c.g);
    ASSERT_FALSE(l.IsObstacle(c.from[0], c.from[1], c.from[2]));
    for (const FullKernel& k : kKernels) {
      // A fresh state for each kernel holds zeros throughout, so the PDF set next is the sole
      // nonzero value.
      Instance inst(k, &l.ld);
      inst.kd->bcSetPdf(inst.kd, c.from[0], c.from[1], c.from[2], c.d, 1.0);
      // With both rates at zero, collision changes nothing, so the value must arrive as exactly
      // 1.0 and no tolerance is needed.
      k.runWithRates(&l.ld, inst.kd, 1, TrtRates{0.0, 0.0});
      inst.kd->currentPdfs = inst.kd->pdfs[1];  // the lattice the step wrote
      double f[N_D3Q19];
      int nonZero = 0;
      for (int32_t z = 0; z < c.g.dims[2]; ++z)
        for (int32_t y = 0; y < c.g.dims[1]; ++y)
          for (int32_t x = 0; x < c.g.dims[0]; ++x) {
            // Obstacle nodes are left out, as their cells may hold values on the way back from a
            // wall.
            if (l.IsObstacle(x, y, z)) continue;
            inst.kd->getNode(inst.kd, x, y, z, f);
            for (int32_t e = 0; e < N_D3Q19; ++e) {
              if (f[e] == 0.0) continue;
              ++nonZero;
              EXPECT_TRUE(x == c.to[0] && y == c.to[1] && z == c.to[2] && e == c.e && f[e] == 1.0)
                  << k.name << " " << Describe(c.g) << " from " << D3Q19_NAMES[c.d] << ": " << f[e] << " at " << x
                  << " " << y << " " << z << " " << D3Q19_NAMES[e];
            }
          }
      // The check inside the loop cannot notice a PDF that vanished, because it runs for nonzero
      // values only. The count catches that, and duplicates too.
      EXPECT_EQ(nonZero, 1) << k.name << " " << Describe(c.g) << " " << D3Q19_NAMES[c.d];
      // Restores the pointer that the set-up installed before inst is torn down.
      inst.kd->currentPdfs = inst.kd->pdfs[0];
    }
  }
}

TEST(FullArrayKernels, ResultDoesNotDependOnTheThreadCount) {
  const Geometry g{"blocks-2", {7, 9, 8}, {1, 0, 0}};
  Lattice l(g);
  ReferenceLbm start(l.ld);
  start.SetRandomState(99);
  // A single-threaded run of the same kernel is the baseline, so this test isolates the effect of
  // the thread split from any difference to the reference stepper. Four steps, an even number,
  // leave the final state where NodeSnapshot reads it.
  for (const FullKernel& k : kKernels) {
    std::vector<double> baseline;
    {
      Threads t(1);
      Instance inst(k, &l.ld);
      start.CopyTo(inst.kd);
      inst.Run(4, kOmega);
      baseline = NodeSnapshot(l, inst.kd);
    }
    // The lattice has fewer x planes than the largest team has threads, so a split along x leaves
    // some threads without work.
    for (int n : {2, 3, 7, 10}) {  // 10 threads for 7 x planes
      Threads t(n);
      Instance inst(k, &l.ld);
      start.CopyTo(inst.kd);
      inst.Run(4, kOmega);
      EXPECT_LE(MaxRelativeDifference(NodeSnapshot(l, inst.kd), baseline), 1e-14) << k.name << " threads " << n;
    }
  }
}

TEST(BlockedKernels, ResultDoesNotDependOnTheBlocking) {
  const Geometry g{"channel", {9, 7, 11}, {1, 0, 0}};
  Lattice l(g);
  ReferenceLbm start(l.ld);
  start.SetRandomState(7);
  // Covers blocks of one node, uneven blocks, blocks larger than the lattice, and 2147483647, the
  // largest 32-bit value, where adding the block size to a nonzero start index would overflow 32
  // bits. The last row leaves y unset.
  const std::vector<std::vector<std::string>> blockings = {
      {"-blk", "1"},
      {"-blk", "2"},
      {"-blk-x", "3", "-blk-y", "5", "-blk-z", "2"},
      {"-blk", "100"},
      {"-blk", "0x7fffffff"},
      {"-blk-x", "1", "-blk-z", "2147483647"},
  };
  for (const FullKernel& k : kKernels) {
    if (!k.blocked) continue;
    std::vector<double> baseline;
    {
      Threads t(1);
      // No blocking words here, so the baseline uses the default block sizes.
      Instance inst(k, &l.ld);
      start.CopyTo(inst.kd);
      inst.Run(4, kOmega);
      baseline = NodeSnapshot(l, inst.kd);
    }
    for (const auto& words : blockings)
      for (int n : {1, 3}) {
        Threads t(n);
        Instance inst(k, &l.ld, words);
        start.CopyTo(inst.kd);
        inst.Run(4, kOmega);
        EXPECT_LE(MaxRelativeDifference(NodeSnapshot(l, inst.kd), baseline), 1e-13)
            << k.name << " " << words[0] << " " << words[1] << " threads " << n;
      }
  }
}

namespace {
// A blocked kernel started from inside a parallel region gets teams of one thread, though it
// split its slabs for omp_get_max_threads() threads.
void RunNested(const FullKernel& k) {
  dup2(2, 1);  // the check reports on stdout; death tests match stderr
  Threads t(2);
  // Allows one active parallel level, so a region opened inside another one gets a single thread.
  omp_set_max_active_levels(1);
  const Geometry g{"channel", {6, 5, 4}, {0, 0, 0}};
  Lattice l(g);
  // Created outside the parallel region, where the maximum is still 2, so the slabs are split for
  // two threads.
  Instance inst(k, &l.ld);
#pragma omp parallel
#pragma omp single
  inst.Run(1, kOmega);
}
}  // namespace

TEST(BlockedKernels, RefuseATeamOfAnotherSizeThanTheirSlabCount) {
  // This style starts the child by running the test binary again instead of continuing from a bare
  // fork, which matters because earlier tests have already started OpenMP threads in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const FullKernel& k : kKernels) {
    if (!k.blocked) continue;
    // The expected text carries the kernel's own name and both numbers: a team of 1 against a
    // split for 2.
    EXPECT_EXIT(RunNested(k), testing::ExitedWithCode(1),
                std::string("ERROR: ") + k.name + ": parallel region runs with 1 threads, but its work was split for 2")
        << k.name;
  }
}
