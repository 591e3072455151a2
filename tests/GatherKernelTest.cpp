// The gather kernels (8-lane builds with the gather families): results against the reference
// stepper at several thread counts and blockings, the blocked adjacency list, the elements of
// similar groups, the hybrid segment list, the accessors with their value checks, the kernel
// parameters, the set-up report and the team-size and lattice-size refusals.
#ifdef VECTOR_AVX512_GATHER

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "driver/Registry.h"
#include "kernels/list-pv/GatherKernels.h"
#include "kernels/list-pv/GatherSetup.h"
#include "kernels/list-pv/SondrikD3Q19ListAaPvGatherAoSoACommon.h"
#include "kernels/list-pv/SondrikD3Q19ListAaPvGatherCommon.h"
#include "kernels/list-pv/SondrikD3Q19ListAaPvGatherHybridCommon.h"
#include "tests/KernelTestSupport.h"
#include "tests/ReferenceLbm.h"
#include "tests/Support.h"

namespace {

struct GatherKernel {
  const char* name;
  KernelInitFn init;
  KernelDeinitFn deinit;
  KernelFn kernel;
  bool aosoa;
};

const GatherKernel kKernels[] = {
    {"list-aa-pv-gather-soa", D3Q19ListAaPvGatherInit_PushSoA, D3Q19ListAaPvGatherDeinit_PushSoA,
     D3Q19ListAaPvGatherKernel_PushSoA, false},
    {"list-aa-pv-gather-aosoa", D3Q19ListAaPvGatherAoSoAInit_PushAoSoA, D3Q19ListAaPvGatherAoSoADeinit_PushAoSoA,
     D3Q19ListAaPvGatherAoSoAKernel_PushAoSoA, true},
    {"list-aa-pv-gather-hybrid-soa", D3Q19ListAaPvGatherHybridInit_PushSoA, D3Q19ListAaPvGatherHybridDeinit_PushSoA,
     D3Q19ListAaPvGatherHybridKernel_PushSoA, false},
};
const GatherKernel& kSoA = kKernels[0];
const GatherKernel& kAoSoA = kKernels[1];
const GatherKernel& kHybrid = kKernels[2];

constexpr double kOmega = 1.3;
constexpr double kTolerance = 1e-12;

// A kernel state whose runs swallow the kernel's header lines.
struct Instance : TestKernel {
  Instance(const GatherKernel& k, LatticeInfo* lattice, std::vector<std::string> words = {})
      : TestKernel(k.init, k.deinit, lattice, std::move(words)) {}
  KernelDataListAaPvGather* Gather() { return AsGather(kd); }
  std::string RunCaptured(int32_t steps) {
    testing::internal::CaptureStdout();
    Run(steps, kOmega);
    return testing::internal::GetCapturedStdout();
  }
};

TrtRates RatesOfStep(int32_t step) { return step % 2 == 0 ? TrtFixedRates() : TrtDerivedRates(kOmega); }

double RunAgainstReference(const GatherKernel& k, const TestGeometry& g, int32_t steps, int threads,
                           std::vector<std::string> words = {}) {
  TestThreads t(threads);
  TestLattice l(g);
  ReferenceLbm ref(l.ld);
  ref.SetRandomState(1234);
  Instance inst(k, &l.ld, std::move(words));
  ref.CopyTo(inst.kd);
  inst.RunCaptured(steps);
  ref.RunPullSteps(steps + steps % 2, RatesOfStep);
  return ref.MaxRelativeDifference(inst.kd);
}

// Every face a wall or periodic; node counts that are and are not multiples of 8; inner
// obstacles; rows of x shorter and longer than a group.
const TestGeometry kGeometries[] = {
    {"box", {9, 6, 7}, {0, 0, 0}},     {"channel", {13, 6, 5}, {1, 0, 0}}, {"pipe", {6, 11, 10}, {1, 0, 0}},
    {"blocks-2", {10, 9, 8}, {1, 0, 0}}, {"fluid", {32, 4, 4}, {1, 1, 1}}, {"fluid", {5, 7, 3}, {1, 1, 1}},
    {"channel", {17, 7, 6}, {1, 1, 0}},
};

}  // namespace

TEST(GatherKernels, MatchTheReferenceStepper) {
  for (const GatherKernel& k : kKernels)
    for (const TestGeometry& g : kGeometries)
      for (int threads : {1, 3})
        EXPECT_LE(RunAgainstReference(k, g, 4, threads), kTolerance)
            << k.name << " on " << Describe(g) << " threads " << threads;
}

TEST(GatherKernels, OddStepCountsRunWholePairs) {
  const TestGeometry g{"channel", {16, 5, 6}, {1, 0, 0}};
  for (const GatherKernel& k : kKernels) {
    for (int32_t steps : {1, 3}) EXPECT_LE(RunAgainstReference(k, g, steps, 2), kTolerance) << k.name << " " << steps;
    TestThreads t(2);
    TestLattice l(g);
    Instance inst(k, &l.ld);
    EXPECT_EQ(inst.Gather()->kdla.iteration, -1) << k.name;
    // Every call prints its three header lines and nothing else, also when it runs no step.
    const std::string header = "\n# Software prefetching disabled.\n\n";
    EXPECT_EQ(inst.RunCaptured(0), header) << k.name;
    EXPECT_EQ(inst.Gather()->kdla.iteration, -1) << k.name;
    EXPECT_EQ(inst.RunCaptured(1), header) << k.name;
    EXPECT_EQ(inst.Gather()->kdla.iteration, 1) << k.name;
  }
}

TEST(GatherKernels, ThreadCountsAndBlockings) {
  // Thread starts on group bases and inside groups, up to 8 nodes per thread; blockings that
  // break the x rows into short runs.
  const TestGeometry g{"blocks-2", {11, 9, 10}, {1, 0, 0}};
  const std::vector<std::vector<std::string>> blockings = {
      {}, {"-blk", "4"}, {"-blk-x", "3", "-blk-z", "2"}, {"-blk", "1"}, {"-blk", "0x7fffffff"}};
  for (const GatherKernel& k : kKernels)
    for (int threads : {2, 4, 7})
      for (const auto& words : blockings)
        EXPECT_LE(RunAgainstReference(k, g, 2, threads, words), kTolerance)
            << k.name << " threads " << threads << " " << (words.empty() ? "" : words[0] + " " + words[1]);
  // Exactly 8 nodes per thread: 64 nodes, 8 threads.
  for (const GatherKernel& k : kKernels)
    EXPECT_LE(RunAgainstReference(k, {"fluid", {4, 4, 4}, {1, 1, 1}}, 2, 8), kTolerance) << k.name;
  // 67 nodes for 8 threads: thread starts inside groups, a last group of 3.
  for (const GatherKernel& k : kKernels)
    EXPECT_LE(RunAgainstReference(k, {"fluid", {67, 1, 1}, {1, 1, 1}}, 4, 8), kTolerance) << k.name;
}

TEST(GatherKernels, AllZeroStartStaysZero) {
  const TestGeometry g{"pipe", {6, 7, 8}, {1, 0, 0}};
  TestThreads t(2);
  TestLattice l(g);
  for (const GatherKernel& k : kKernels) {
    Instance inst(k, &l.ld);
    EXPECT_EQ(inst.kd->kernel, k.kernel) << k.name;
    EXPECT_EQ(inst.kd->currentPdfs, inst.kd->pdfs[0]) << k.name;
    EXPECT_EQ(inst.kd->pdfs[1], nullptr) << k.name;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(inst.kd->pdfs[0]) % 4096, 0u) << k.name;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(inst.Gather()->kdla.kdl.adjList) % 4096, 0u) << k.name;
    for (double v : NodeSnapshot(l, inst.kd)) ASSERT_EQ(v, 0.0) << k.name;
    inst.RunCaptured(3);
    for (double v : NodeSnapshot(l, inst.kd)) ASSERT_EQ(v, 0.0) << k.name;
  }
}

TEST(GatherKernels, PaddingLanesOfTheLastAoSoABlockStayUntouched) {
  // 35 nodes: the last block holds 3 nodes and 5 padding lanes.
  const TestGeometry g{"fluid", {35, 1, 1}, {1, 1, 1}};
  TestThreads t(2);
  TestLattice l(g);
  ReferenceLbm ref(l.ld);
  ref.SetRandomState(3);
  Instance inst(kAoSoA, &l.ld);
  PdfT* lat = inst.kd->pdfs[0];
  for (int32_t d = 0; d < N_D3Q19; ++d)
    for (int32_t n = 35; n < 40; ++n) lat[GatherAoSoA::Slot(0, n, d)] = 7.5;
  ref.CopyTo(inst.kd);
  inst.RunCaptured(4);
  for (int32_t d = 0; d < N_D3Q19; ++d)
    for (int32_t n = 35; n < 40; ++n) ASSERT_EQ(lat[GatherAoSoA::Slot(0, n, d)], 7.5) << n << " " << d;
  ref.RunPullSteps(4, RatesOfStep);
  EXPECT_LE(ref.MaxRelativeDifference(inst.kd), kTolerance);
}

// ---------------------------------------------------------------------------------------------
// Blocked adjacency list.

TEST(GatherAdjacency, BlockedIndex) {
  EXPECT_EQ(GatherAdjIndex(10, 3), 170);
  EXPECT_EQ(GatherAdjIndex(7, 17), 143);
  EXPECT_EQ(GatherAdjIndex(8, 0), 144);
  EXPECT_EQ(GatherAoSoA::Slot(0, 10, 18), 152 + 144 + 2);
}

TEST(GatherAdjacency, NumberingRunsAlongXAndEntriesNameTheNeighbourSlots) {
  // Default blocking: lattice order, x fastest. -blk 2 on 4x4x4: nodes 0..7 are the block
  // x, y, z in 0..1 with x fastest, node 8 is (2, 0, 0).
  const TestGeometry g{"fluid", {4, 4, 4}, {1, 1, 1}};
  TestThreads t(1);
  TestLattice l(g);
  for (const GatherKernel& k : kKernels) {
    Instance whole(k, &l.ld);
    const KernelDataList& kdl = whole.Gather()->kdla.kdl;
    for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(kdl.grid[i], i) << k.name;
    // Node 5 = (1, 1, 0): its E neighbour is node 6, its W neighbour node 4, its B neighbour
    // (1, 1, 3) = node 53 across the periodic face.
    const auto slot = [&](int32_t n, int32_t d) {
      return k.aosoa ? GatherAoSoA::Slot(0, n, d) : GatherSoA::Slot(kdl.nCells, n, d);
    };
    EXPECT_EQ(kdl.adjList[GatherAdjIndex(5, D3Q19_E)], slot(6, D3Q19_E)) << k.name;
    EXPECT_EQ(kdl.adjList[GatherAdjIndex(5, D3Q19_W)], slot(4, D3Q19_W)) << k.name;
    EXPECT_EQ(kdl.adjList[GatherAdjIndex(5, D3Q19_B)], slot(53, D3Q19_B)) << k.name;

    Instance blocked(k, &l.ld, {"-blk", "2"});
    const int32_t* grid = blocked.Gather()->kdla.kdl.grid;
    EXPECT_EQ(grid[LatIndex(&l.ld, 1, 0, 0)], 1) << k.name;
    EXPECT_EQ(grid[LatIndex(&l.ld, 0, 1, 0)], 2) << k.name;
    EXPECT_EQ(grid[LatIndex(&l.ld, 1, 1, 1)], 7) << k.name;
    EXPECT_EQ(grid[LatIndex(&l.ld, 2, 0, 0)], 8) << k.name;
  }

  // At a face that is not periodic node 0 bounces back into its own slot.
  const TestGeometry walls{"fluid", {8, 2, 2}, {0, 0, 0}};
  TestLattice w(walls);
  Instance inst(kSoA, &w.ld);
  const KernelDataList& kdl = inst.Gather()->kdla.kdl;
  EXPECT_EQ(kdl.adjList[GatherAdjIndex(0, D3Q19_W)], GatherSoA::Slot(kdl.nCells, 0, D3Q19_E));
}

TEST(GatherAdjacency, HybridMarksThePaddingLanes) {
  const TestGeometry g{"fluid", {5, 4, 1}, {1, 1, 1}};  // 20 nodes: 4 padding lanes in group 2
  TestThreads t(1);
  TestLattice l(g);
  Instance inst(kHybrid, &l.ld);
  const int32_t* adj = inst.Gather()->kdla.kdl.adjList;
  for (int32_t n = 20; n < 24; ++n)
    for (int32_t d = 0; d < 18; ++d) EXPECT_EQ(adj[GatherAdjIndex(n, d)], -10000000) << n << " " << d;
  for (int32_t d = 0; d < 18; ++d) EXPECT_GE(adj[GatherAdjIndex(19, d)], 0);
}

// ---------------------------------------------------------------------------------------------
// Elements of similar groups.

namespace {

struct Elements {
  std::vector<int32_t> lengths, threadIndices;
  double loopBalance;
  std::string report;
};

Elements ElementsOf(const GatherKernel& k, const TestGeometry& g, int threads) {
  TestThreads t(threads);
  TestLattice l(g);
  Instance inst(k, &l.ld);
  const KernelDataListAaPvGather* kg = inst.Gather();
  Elements e;
  e.lengths.assign(kg->consecNodes, kg->consecNodes + kg->nConsecNodes);
  e.threadIndices.assign(kg->consecThreadIndices, kg->consecThreadIndices + kg->nConsecThreadIndices + 1);
  e.loopBalance = inst.kd->loopBalance;
  e.report = inst.setupOutput;
  return e;
}

}  // namespace

TEST(GatherElements, SimilarGroupsAndSplits) {
  struct Case {
    const char* what;
    const GatherKernel& k;
    TestGeometry g;
    int threads;
    std::vector<int32_t> lengths, threadIndices;
  } cases[] = {
      // One group.
      {"8 nodes", kSoA, {"fluid", {8, 1, 1}, {1, 1, 1}}, 1, {8}, {0, 8}},
      // Rows of 16, periodic on every axis: node 0 of a row takes its
      // W neighbour from the row's end, node 8 from node 7, so no group is similar.
      {"rows of 16", kSoA, {"fluid", {16, 2, 1}, {1, 1, 1}}, 1, {8, 8, 8, 8}, {0, 32}},
      // Rows of 8: every row is a group, similar to the one before but where y wraps.
      {"rows of 8", kSoA, {"fluid", {8, 4, 1}, {1, 1, 1}}, 1, {8, 16, 8}, {0, 32}},
      // 8k + 3 nodes: the last group splits at nFluid into 3 and a final 5, whose index is the
      // last table entry.
      {"35 nodes", kSoA, {"fluid", {35, 1, 1}, {1, 1, 1}}, 1, {8, 24, 3, 5}, {0, 3}},
      // A thread start on a group base: an empty element, then one of 8.
      {"start on a base", kSoA, {"fluid", {32, 1, 1}, {1, 1, 1}}, 2, {8, 8, 0, 8, 8}, {0, 3, 32}},
      // Thread starts inside groups; the group after a split one begins a new element.
      {"starts inside", kSoA, {"fluid", {8, 4, 1}, {1, 1, 1}}, 3, {8, 3, 5, 6, 2, 8}, {0, 2, 4, 32}},
      // The AoSoA family compares with a step of 152: the same elements as "rows of 8".
      {"AoSoA rows of 8", kAoSoA, {"fluid", {8, 4, 1}, {1, 1, 1}}, 1, {8, 16, 8}, {0, 32}},
      {"AoSoA 35 nodes", kAoSoA, {"fluid", {35, 1, 1}, {1, 1, 1}}, 1, {8, 24, 3, 5}, {0, 3}},
  };
  for (const Case& c : cases) {
    const Elements e = ElementsOf(c.k, c.g, c.threads);
    EXPECT_EQ(e.lengths, c.lengths) << c.what;
    EXPECT_EQ(e.threadIndices, c.threadIndices) << c.what;
    EXPECT_EQ(std::accumulate(e.lengths.begin(), e.lengths.end(), 0), (int32_t)((c.g.dims[0] * c.g.dims[1] + 7) / 8 * 8))
        << c.what;
  }
}

TEST(GatherElements, LoopBalanceAndReport) {
  const Elements e = ElementsOf(kSoA, {"fluid", {8, 1, 1}, {1, 1, 1}}, 1);
  EXPECT_EQ(e.loopBalance, (304.0 + 376.5) * 0.5);
  const std::vector<std::string> lines = SplitLines(e.report);
  const std::vector<std::string> want = {
      "# Consec. Nodes Array Allocation:", "#   similar patterns\t\t0", "#   elements:      \t\t1",
      "#   size:          \t\t3.814697e-06 MiB", "#   alignment:     \t\t4096 b", "#   allocator: \t\t\tMemAllocAligned()",
      "# loop balance:", "#   even timestep:  \t\t304.00 B/FLUP", "#   odd timestep:   \t\t376.50 B/FLUP",
      "#   average:        \t\t340.25 B/FLUP"};
  ASSERT_GE(lines.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - want.size(), lines.end()), want);
}

// ---------------------------------------------------------------------------------------------
// Hybrid segments.

namespace {

struct Segments {
  std::vector<int32_t> L, threadIndices;
  double loopBalance;
  std::string report;
};

Segments SegmentsOf(const TestGeometry& g, int threads) {
  TestThreads t(threads);
  TestLattice l(g);
  Instance inst(kHybrid, &l.ld);
  const KernelDataListAaPvGather* kg = inst.Gather();
  Segments s;
  s.L.assign(kg->loopStartIndices, kg->loopStartIndices + kg->nLoopStartIndices + 1);
  s.threadIndices.assign(kg->loopThreadIndices, kg->loopThreadIndices + kg->nLoopThreadIndices + 1);
  s.loopBalance = inst.kd->loopBalance;
  s.report = inst.setupOutput;
  return s;
}

const TestGeometry kRows32{"fluid", {32, 4, 4}, {1, 1, 1}};

}  // namespace

TEST(GatherHybridSegments, OneThread) {
  const Segments s = SegmentsOf(kRows32, 1);
  std::vector<int32_t> want = {0, 0, 0, 8};
  for (int32_t row = 0; row < 15; ++row) {
    want.push_back(24 + 32 * row);
    want.push_back(40 + 32 * row);
  }
  for (int32_t v : {504, 512, 512, 512, 512}) want.push_back(v);
  EXPECT_EQ(s.L, want);
  EXPECT_EQ(s.threadIndices, (std::vector<int32_t>{0, 38}));
  EXPECT_EQ(s.loopBalance, 331.1484375);
  for (const char* line : {"#   elements:      \t\t39", "#   vload/vstore nodes:  \t       256   \t(50.0000 % of total fluid nodes)",
                           "#   gather/scatter nodes:\t       256   \t(50.0000 % of total fluid nodes)",
                           "#   vload/vstore lookups:\t      2304 ", "#   gather/scatter lookups:\t      4608 ",
                           "#   scalar lookups:      \t         0 ", "#   odd timestep:   \t\t358.30 B/FLUP"})
    EXPECT_NE(s.report.find(std::string(line) + "\n"), std::string::npos) << line;
}

TEST(GatherHybridSegments, ThreadStarts) {
  // Two threads: thread 1 starts at the base of a group that is not consecutive.
  const Segments two = SegmentsOf(kRows32, 2);
  EXPECT_EQ(two.threadIndices, (std::vector<int32_t>{0, 20, 42}));
  EXPECT_EQ(std::vector<int32_t>(two.L.begin() + 18, two.L.begin() + 24),
            (std::vector<int32_t>{248, 256, 256, 256, 256, 264}));
  // Three threads: thread 1 starts at 171 inside the group [168, 176).
  const Segments three = SegmentsOf(kRows32, 3);
  EXPECT_NE(three.report.find("#   scalar lookups:      \t       288 \n"), std::string::npos);
  const int32_t k1 = three.threadIndices[1];
  EXPECT_EQ(three.L[k1 - 1], 168);
  EXPECT_EQ(three.L[k1], 171);
  EXPECT_EQ(three.L[k1 + 1], 176);
  // Every thread owns exactly its share, and its list has an even number of entries.
  for (const Segments* s : {&two, &three}) {
    const int T = (int)s->threadIndices.size() - 1;
    for (int t = 0; t <= T; ++t) {
      EXPECT_EQ(s->threadIndices[t] % 2, 0);
      EXPECT_EQ(s->L[s->threadIndices[t]], GatherThreadStart(512, T, t));
    }
    for (size_t i = 1; i < s->L.size(); ++i) EXPECT_LE(s->L[i - 1], s->L[i]) << i;
  }
}

TEST(GatherHybridSegments, PartialLastGroupIsTheLastThreadsTail) {
  const Segments s = SegmentsOf({"fluid", {35, 1, 1}, {0, 0, 0}}, 2);
  EXPECT_EQ(s.L.back(), 35);
  EXPECT_EQ(s.L[s.L.size() - 2], 32);
  EXPECT_EQ(s.threadIndices.back(), (int32_t)s.L.size() - 1);
}

TEST(GatherHybridKernel, EqualsTheSoAGatherKernel) {
  for (int threads : {1, 2, 3}) {
    TestThreads t(threads);
    TestLattice l(kRows32);
    ReferenceLbm ref(l.ld);
    ref.SetRandomState(77);
    Instance soa(kSoA, &l.ld), hybrid(kHybrid, &l.ld);
    ref.CopyTo(soa.kd);
    ref.CopyTo(hybrid.kd);
    soa.RunCaptured(6);
    hybrid.RunCaptured(6);
    EXPECT_LE(MaxRelativeDifference(NodeSnapshot(l, hybrid.kd), NodeSnapshot(l, soa.kd)), 1e-14) << threads;
  }
}

// ---------------------------------------------------------------------------------------------
// Accessors.

TEST(GatherAccessors, ParityRuleAndRoundTrips) {
  const TestGeometry g{"channel", {16, 5, 6}, {1, 0, 0}};
  TestThreads t(2);
  for (const GatherKernel& k : kKernels) {
    TestLattice l(g);
    Instance inst(k, &l.ld);
    KernelDataListAaPvGather* kg = inst.Gather();
    for (int32_t iteration : {-1, 0, 1, 2}) {
      kg->kdla.iteration = iteration;
      ReferenceLbm ref(l.ld);
      ref.SetRandomState(11 + iteration);
      ref.CopyTo(inst.kd);
      EXPECT_EQ(ref.MaxRelativeDifference(inst.kd), 0.0) << k.name << " " << iteration;
      // A single PDF addresses the slot of its node's PDF at this parity.
      double f[N_D3Q19], single;
      inst.kd->getNode(inst.kd, 3, 2, 1, f);
      for (int32_t d = 0; d < N_D3Q19; ++d) {
        inst.kd->bcGetPdf(inst.kd, 3, 2, 1, d, &single);
        EXPECT_EQ(single, f[d]) << k.name << " " << iteration << " " << D3Q19_NAMES[d];
      }
      inst.kd->bcSetPdf(inst.kd, 3, 2, 1, D3Q19_NE, 0.125);
      inst.kd->getNode(inst.kd, 3, 2, 1, f);
      EXPECT_EQ(f[D3Q19_NE], 0.125) << k.name;
    }
    // At an even parity, PDF E of node n lies in the slot named by entry (n, W).
    kg->kdla.iteration = 0;
    const KernelDataList& kdl = kg->kdla.kdl;
    const int32_t n = kdl.grid[LatIndex(&l.ld, 3, 2, 1)];
    double v;
    inst.kd->bcGetPdf(inst.kd, 3, 2, 1, D3Q19_E, &v);
    EXPECT_EQ(v, inst.kd->currentPdfs[kdl.adjList[GatherAdjIndex(n, D3Q19_W)]]) << k.name;
    inst.kd->bcGetPdf(inst.kd, 3, 2, 1, D3Q19_C, &v);
    const int32_t own = k.aosoa ? GatherAoSoA::Slot(0, n, D3Q19_C) : GatherSoA::Slot(kdl.nCells, n, D3Q19_C);
    EXPECT_EQ(v, inst.kd->currentPdfs[own]) << k.name;
  }
}

TEST(GatherAccessors, AfterAnEvenStepReadTheStreamedSlots) {
  // One even step alone leaves every PDF where the upstream node's even step put it; the
  // accessors find it there, and a state written through them at that parity is what the odd
  // step then reads.
  const TestGeometry g{"blocks-2", {10, 9, 8}, {1, 0, 0}};
  struct Steps {
    const GatherKernel& k;
    void (*even)(KernelData*, RunParams*, const int32_t*);
    void (*odd)(KernelData*, RunParams*, const int32_t*);
  } steps[] = {{kSoA, gather_kernels::EvenSoA, gather_kernels::OddElements<GatherSoA>},
               {kAoSoA, gather_kernels::EvenAoSoA, gather_kernels::OddElements<GatherAoSoA>}};
  for (const Steps& s : steps) {
    TestThreads t(3);
    TestLattice l(g);
    Instance inst(s.k, &l.ld);
    RunParams params{kOmega, 1.0, 1.0, 1e-5, 2, 100};
    int32_t* table = GatherThreadTable(l.ld.nFluid, 3);

    ReferenceLbm ref(l.ld);
    ref.SetRandomState(5);
    ref.CopyTo(inst.kd);
#pragma omp parallel
    s.even(inst.kd, &params, table);
    inst.Gather()->kdla.iteration = 0;
    ref.RunPullSteps(1, RatesOfStep);
    EXPECT_LE(ref.MaxRelativeDifference(inst.kd), kTolerance) << s.k.name;

    ReferenceLbm other(l.ld);
    other.SetRandomState(6);
    other.CopyTo(inst.kd);
#pragma omp parallel
    s.odd(inst.kd, &params, table);
    inst.Gather()->kdla.iteration = 1;
    other.RunPullSteps(1, [](int32_t) { return TrtDerivedRates(kOmega); });
    EXPECT_LE(other.MaxRelativeDifference(inst.kd), kTolerance) << s.k.name;
    free(table);
  }
}

TEST(GatherAccessorsDeathTest, NanAndInfinity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TestGeometry g{"channel", {16, 5, 6}, {1, 0, 0}};
  TestThreads t(2);
  for (const GatherKernel& k : kKernels) {
    TestLattice l(g);
    Instance inst(k, &l.ld);
    double f[N_D3Q19];
    for (int32_t d = 0; d < N_D3Q19; ++d) f[d] = 0.5 + d;

    auto setNan = [&] {
      dup2(2, 1);
      inst.kd->bcSetPdf(inst.kd, 1, 2, 3, 18, NAN);
    };
    EXPECT_EXIT(setNan(), testing::ExitedWithCode(1), "^ERROR: setting nan 1 2 3 18 C\n$") << k.name;

    // setNode writes an infinite value; getNode then refuses it.
    f[5] = -INFINITY;
    inst.kd->setNode(inst.kd, 1, 2, 3, f);
    double v;
    inst.kd->bcGetPdf(inst.kd, 1, 2, 3, 5, &v);
    EXPECT_EQ(v, -INFINITY) << k.name;
    auto get = [&] {
      dup2(2, 1);
      double out[N_D3Q19];
      inst.kd->getNode(inst.kd, 1, 2, 3, out);
    };
    EXPECT_EXIT(get(), testing::ExitedWithCode(1), "^1 2 3 5 nan! get node\n0: 5.000000e-01\n1: 1.500000e\\+00\n")
        << k.name;

    // setNode refuses a NaN before writing anything.
    f[5] = 0.0;
    f[7] = NAN;
    auto set = [&] {
      dup2(2, 1);
      inst.kd->setNode(inst.kd, 1, 2, 3, f);
    };
    EXPECT_EXIT(set(), testing::ExitedWithCode(1), "^1 2 3 7 nan! get node\n(.*\n){7}7: nan\n") << k.name;
    inst.kd->bcGetPdf(inst.kd, 1, 2, 3, 5, &v);
    EXPECT_EQ(v, -INFINITY) << k.name;
  }
}

TEST(GatherAccessorsDeathTest, BadValuesInAParallelLoopAreReportedOnce) {
  // A NaN body force reaches setNode on every thread of the driver's parallel node loop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TestGeometry g{"channel", {32, 4, 6}, {1, 0, 0}};
  TestThreads t(8);
  for (const GatherKernel& k : kKernels) {
    TestLattice l(g);
    Instance inst(k, &l.ld);
    RunParams params{1.0, 1.0, 1.0, NAN, 2, 100};
    auto force = [&] {
      dup2(2, 1);
      KernelAddBodyForce(inst.kd, &l.ld, &params);
    };
    EXPECT_EXIT(force(), testing::ExitedWithCode(1), "^[0-9]+ [0-9]+ [0-9]+ 0 nan! get node\n([0-9]+: nan\n){19}$")
        << k.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals.

TEST(GatherKernelDeathTest, RefusesATeamOfAnotherSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TestGeometry g{"channel", {16, 5, 4}, {1, 0, 0}};
  for (const GatherKernel& k : kKernels) {
    TestLattice l(g);
    TestThreads t(3);
    Instance inst(k, &l.ld);
    auto run = [&] {
      dup2(2, 1);
      omp_set_num_threads(2);
      inst.Run(2);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                std::string("ERROR: ") + k.name + ": parallel region runs with 2 threads, but its work was split for 3 "
                                                  "threads.")
        << k.name;
  }
}

TEST(GatherKernelDeathTest, FailedThreadTableIsAnAllocationFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit leaves the sanitizer no room";
#else
  // 2^31 + 1 thread starts (8 GB) under an address-space limit of 1 GiB.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto table = [] {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = (rlim_t)1 << 30;
    setrlimit(RLIMIT_AS, &limit);
    GatherThreadTable(64, INT32_MAX);
  };
  EXPECT_EXIT(table(), testing::ExitedWithCode(1),
              "^\033\\[0;31mERROR: allocation of 8589934592 bytes failed: [^\n]*\n\033\\[0m$");
#endif
}

TEST(GatherKernelDeathTest, AoSoABlocksStayWithin32BitSlots) {
  // 113025455 fluid nodes hold fewer than 2^31 PDFs, but their 14128182 whole blocks do not:
  // the last block's slots would pass 2^31 - 1. Refused before anything is allocated or read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestThreads t(1);
  int32_t type = LatNodeFluid;
  LatticeInfo ld{};
  ld.dims[0] = ld.dims[1] = ld.dims[2] = 1;
  ld.nodeTypes = &type;
  ld.nFluid = 113025455;
  auto init = [&] {
    dup2(2, 1);
    KernelData* kd = nullptr;
    CliParams cli{0, nullptr, 0, nullptr};
    kAoSoA.init(&ld, &kd, &cli);
  };
  EXPECT_EXIT(init(), testing::ExitedWithCode(1), "ERROR: number of PDFs exceed 2\\^31.\n$");
}

// ---------------------------------------------------------------------------------------------
// Through the program: parameters, report, header lines, the lattice limit.

namespace {

std::vector<std::string> Args(const char* kernel, std::vector<std::string> more = {}) {
  return With({"-kernel", kernel, "-dims", "32x4x4", "-geometry", "fluid", "-periodic-x", "-periodic-y",
               "-periodic-z", "-iterations", "2"},
              more);
}

}  // namespace

TEST(GatherProgram, KernelParameters) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-blk", "0"}, 1, {"ERROR: blocking parameter must be > 0."}},
      {{"-blk-x", "-5"}, 1, {"ERROR: blocking parameter must be > 0."}},
      {{"-pad", "auto"}, 1, {"ERROR: unknown kernel parameter.", "Kernel parameters:", "  [-blk <n>] [-blk-[xyz] <n>]"}},
      {{"-blk", "4", "-h"}, 1, {"Kernel parameters:", "  [-blk <n>] [-blk-[xyz] <n>]"}},
      {{"-blk-z"}, 1, {"ERROR: argument -blk-z requires a parameter."}},
      {{"-blk", "8", "--blk-z", "2"}, 0, {"# blocking:            \t\tx:   8 y:   8 z:   2"}},
  };
  for (const GatherKernel& k : kKernels)
    for (const Case& c : cases) {
      std::vector<std::string> args = Args(k.name, {"--"});
      args.insert(args.end(), c.words.begin(), c.words.end());
      const ProcessResult r = RunCalmora(args);
      EXPECT_EQ(r.status, c.status) << k.name << " " << c.words[0];
      for (const std::string& line : c.lines) EXPECT_TRUE(r.HasOutLine(line)) << k.name << " " << line;
      EXPECT_FALSE(r.HasOutLine("  [-pad auto|modulus_1+offset_1(,modulus_n+offset_n)*]")) << k.name;
    }
}

TEST(GatherProgram, SetupReportAndHeaderLines) {
  for (const GatherKernel& k : kKernels) {
    const ProcessResult r = RunCalmora(Args(k.name));
    ASSERT_EQ(r.status, 0) << k.name << r.out;
    const std::vector<std::string> setup = SetupLines(r);
    const std::vector<std::string> head = {"# blocking:            \t\tx:  32 y:   4 z:   4",
                                           "# Lattice Array Allocation:",
                                           "#   lattice size:      \t\t7.421875e-02 MiB",
                                           "#   fluid lattice size:\t\t7.421875e-02 MiB",
                                           "#   lattice padding:   \t\t0.000000e+00 MiB",
                                           "#   alignment:         \t\t4096 b",
                                           "#   allocator: \t\t\tMemAllocAligned()",
                                           "# Adjacency List Allocation:",
                                           "#   size:              \t\t3.515625e-02 MiB",
                                           "#   alignment:         \t\t4096 b",
                                           "#   allocator: \t\t\tMemAllocAligned()"};
    ASSERT_GE(setup.size(), head.size()) << k.name;
    EXPECT_EQ(std::vector<std::string>(setup.begin(), setup.begin() + head.size()), head) << k.name;
    // The header lines come once, right after the start line.
    const std::vector<std::string> lines = r.OutLines();
    size_t start = 0;
    while (start < lines.size() && lines[start] != "# starting kernel...") ++start;
    ASSERT_LT(start + 3, lines.size()) << k.name;
    EXPECT_EQ(lines[start + 1], "") << k.name;
    EXPECT_EQ(lines[start + 2], "# Software prefetching disabled.") << k.name;
    EXPECT_EQ(lines[start + 3], "") << k.name;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "# Software prefetching disabled."), 1) << k.name;
  }
  // The AoSoA lattice holds whole blocks: 35 nodes take 5 blocks.
  const ProcessResult r = RunCalmora(With(Args(kAoSoA.name), {"-dims", "35x1x1"}));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.HasOutLine("#   lattice size:      \t\t5.798340e-03 MiB"));
  EXPECT_TRUE(r.HasOutLine("#   fluid lattice size:\t\t5.073547e-03 MiB"));
  EXPECT_TRUE(r.HasOutLine("#   lattice padding:   \t\t7.247925e-04 MiB"));
}

TEST(GatherProgram, RefusesFewerThanEightNodesPerThread) {
  for (const GatherKernel& k : kKernels) {
    const ProcessResult r = RunCalmora(With(Args(k.name), {"-dims", "5x3x1", "-t", "2"}));
    EXPECT_EQ(r.status, 1) << k.name;
    EXPECT_TRUE(r.HasOutLine(std::string("ERROR: ") + k.name +
                             " needs at least 8 fluid nodes per thread: 15 fluid nodes for 2 threads."))
        << k.name << r.out;
    EXPECT_EQ(RunCalmora(With(Args(k.name), {"-dims", "4x4x1", "-t", "2"})).status, 0) << k.name;
    // No fluid node at all.
    const ProcessResult none = RunCalmora({"-kernel", k.name, "-dims", "2x2x2", "-geometry", "box"});
    EXPECT_EQ(none.status, 1) << k.name;
    EXPECT_TRUE(none.HasOutLine(std::string("ERROR: ") + k.name +
                                " needs at least 8 fluid nodes per thread: 0 fluid nodes for 1 threads."))
        << k.name;
  }
}

#endif  // VECTOR_AVX512_GATHER
