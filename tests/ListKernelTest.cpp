// The fluid-node list kernels against the reference stepper, their independence of thread
// count and blocking, the step counter of the AA families, the accessors, the runs of the
// run-compressed kernels and the vector paths of the partial-vector kernel.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/Registry.h"
#include "kernels/list-pv/SondrikD3Q19ListAaPvCommon.h"
#include "kernels/list/ListSetup.h"
#include "kernels/list/SondrikD3Q19ListAaCommon.h"
#include "kernels/list/SondrikD3Q19ListAaRiaCommon.h"
#include "kernels/list/SondrikD3Q19ListCommon.h"
#include "tests/KernelTestSupport.h"
#include "tests/ReferenceLbm.h"

namespace {

enum class Kind { Push, Pull, Aa };

struct ListKernel {
  const char* name;
  KernelInitFn init;
  KernelDeinitFn deinit;
  KernelFn kernel;
  Kind kind;
  void (*step)(KernelData*, int32_t);  // AA families: one step, with -omega kOmega
  bool nanCheck;                        // bcSetPdf refuses a NaN
  bool derivedOddRates = false;         // odd steps relax with the rates derived from -omega
  bool runTables = false;               // thread shares and runs of the run-compressed families
};

// The -omega value of every run here; the fixed rates are 1.8 and 1.6.
constexpr double kOmega = 1.3;

void PvStep(KernelData* kd, int32_t step) {
  RunParams params{kOmega, 1.0, 1.0, 1e-5, 2, 100};
  D3Q19ListAaPvStep_PushSoA(kd, &params, step);
}

const ListKernel kKernels[] = {
    {"list-push-soa", D3Q19ListInit_PushSoA, D3Q19ListDeinit_PushSoA, D3Q19ListKernel_PushSoA, Kind::Push, nullptr,
     false},
    {"list-push-aos", D3Q19ListInit_PushAoS, D3Q19ListDeinit_PushAoS, D3Q19ListKernel_PushAoS, Kind::Push, nullptr,
     false},
    {"list-pull-soa", D3Q19ListInit_PullSoA, D3Q19ListDeinit_PullSoA, D3Q19ListKernel_PullSoA, Kind::Pull, nullptr,
     false},
    {"list-pull-aos", D3Q19ListInit_PullAoS, D3Q19ListDeinit_PullAoS, D3Q19ListKernel_PullAoS, Kind::Pull, nullptr,
     false},
    {"list-aa-soa", D3Q19ListAaInit_PushSoA, D3Q19ListAaDeinit_PushSoA, D3Q19ListAaKernel_PushSoA, Kind::Aa,
     D3Q19ListAaStep_PushSoA, true},
    {"list-aa-aos", D3Q19ListAaInit_PushAoS, D3Q19ListAaDeinit_PushAoS, D3Q19ListAaKernel_PushAoS, Kind::Aa,
     D3Q19ListAaStep_PushAoS, true},
    {"list-aa-ria-soa", D3Q19ListAaRiaInit_PushSoA, D3Q19ListAaRiaDeinit_PushSoA, D3Q19ListAaRiaKernel_PushSoA,
     Kind::Aa, D3Q19ListAaRiaStep_PushSoA, false, false, true},
    {"list-aa-pv-soa", D3Q19ListAaPvInit_PushSoA, D3Q19ListAaPvDeinit_PushSoA, D3Q19ListAaPvKernel_PushSoA, Kind::Aa,
     PvStep, false, true, true},
};

// The rates of step i of a kernel.
TrtRates StepRates(const ListKernel& k, int32_t i) {
  return k.derivedOddRates && i % 2 == 1 ? TrtDerivedRates(kOmega) : TrtFixedRates();
}

using Geometry = TestGeometry;
using Lattice = TestLattice;
using Threads = TestThreads;

// Every face a wall or periodic in the LatticeInfo; non-cubic extents, inner obstacles.
const Geometry kGeometries[] = {
    {"box", {7, 5, 6}, {0, 0, 0}},       {"channel", {9, 6, 5}, {1, 0, 0}}, {"pipe", {6, 11, 10}, {1, 0, 0}},
    {"blocks-2", {10, 9, 8}, {1, 0, 0}},   {"fluid", {6, 5, 4}, {1, 1, 1}},   {"fluid", {1, 4, 3}, {1, 1, 1}},
    {"channel", {5, 7, 6}, {1, 1, 0}},
};

// A kernel state for one lattice; the set-up report is swallowed.
struct Instance : TestKernel {
  const ListKernel& k;
  Instance(const ListKernel& kernel, LatticeInfo* lattice, std::vector<std::string> words = {})
      : TestKernel(kernel.init, kernel.deinit, lattice, std::move(words)), k(kernel) {}
  int32_t Iteration() { return AsListAa(kd)->iteration; }
};

constexpr double kTolerance = 1e-12;

// The reference advanced by the steps a kernel has done. Push and AA families keep the
// post-streaming state in the own slots, as the reference does between its steps; the pull
// families keep the post-collision state, so their steps begin with streaming.
void AdvanceReference(ReferenceLbm& ref, const ListKernel& k, int32_t steps) {
  const auto rates = [&k](int32_t i) { return StepRates(k, i); };
  if (k.kind != Kind::Pull || steps == 0) {
    ref.RunPullSteps(steps, rates);
    return;
  }
  // The pull families relax with the fixed rates in every step.
  ref.Stream();
  ref.RunPullSteps(steps - 1, rates);
  ref.Collide(TrtFixedRates());
}

// Steps the accessors see after a run of the given length: the AA families run whole pairs,
// the two-lattice families' accessors read pdfs[0], the state before an odd last step.
int32_t VisibleSteps(Kind kind, int32_t steps) {
  if (kind == Kind::Aa) return steps + steps % 2;
  return steps - steps % 2;
}

double RunAgainstReference(const ListKernel& k, const Geometry& g, int32_t steps, int threads = 3) {
  Threads t(threads);
  Lattice l(g);
  ReferenceLbm ref(l.ld);
  ref.SetRandomState(4321);
  Instance inst(k, &l.ld);
  ref.CopyTo(inst.kd);
  inst.Run(steps, kOmega);
  AdvanceReference(ref, k, VisibleSteps(k.kind, steps));
  return ref.MaxRelativeDifference(inst.kd);
}

}  // namespace

TEST(ListKernels, MatchTheReferenceStepper) {
  for (const ListKernel& k : kKernels)
    for (const Geometry& g : kGeometries)
      EXPECT_LE(RunAgainstReference(k, g, 6), kTolerance) << k.name << " on " << Describe(g);
}

TEST(ListKernels, OddStepCounts) {
  // Two-lattice kernels: the accessors read the state before the last step; AA kernels: one
  // step more than requested.
  const Geometry g{"channel", {8, 7, 5}, {1, 0, 0}};
  for (const ListKernel& k : kKernels)
    for (int32_t steps : {1, 3})
      EXPECT_LE(RunAgainstReference(k, g, steps), kTolerance) << k.name << " " << steps << " steps";
}

TEST(ListKernels, MoreThreadsThanFluidNodes) {
  const Geometry g{"fluid", {1, 1, 3}, {1, 1, 1}};
  for (const ListKernel& k : kKernels) EXPECT_LE(RunAgainstReference(k, g, 4, 5), kTolerance) << k.name;
}

TEST(ListKernels, ResultsDoNotDependOnThreadsOrBlocking) {
  const Geometry g{"blocks-2", {11, 9, 10}, {1, 0, 0}};
  const std::vector<std::vector<std::string>> blockings = {
      {"-blk", "4"}, {"-blk-x", "3", "-blk-z", "2"}, {"-blk", "1"}, {"-blk", "0x7fffffff"}};
  for (const ListKernel& k : kKernels) {
    Lattice l(g);
    ReferenceLbm ref(l.ld);
    ref.SetRandomState(99);
    std::vector<double> baseline;
    {
      Threads t(1);
      Instance inst(k, &l.ld);
      ref.CopyTo(inst.kd);
      inst.Run(4);
      baseline = NodeSnapshot(l, inst.kd);
    }
    for (int threads : {2, 4, 7})
      for (const auto& words : blockings) {
        Threads t(threads);
        Instance inst(k, &l.ld, words);
        ref.CopyTo(inst.kd);
        inst.Run(4);
        EXPECT_LE(MaxRelativeDifference(NodeSnapshot(l, inst.kd), baseline), 1e-14)
            << k.name << " threads " << threads << " " << words[0] << " " << words[1];
      }
  }
}

TEST(ListKernels, AllZeroStartStaysZeroAndLoopBalance) {
  const Geometry g{"pipe", {6, 7, 8}, {1, 0, 0}};
  Threads t(2);
  Lattice l(g);
  for (const ListKernel& k : kKernels) {
    Instance inst(k, &l.ld);
    EXPECT_EQ(inst.kd->kernel, k.kernel) << k.name;
    EXPECT_EQ(inst.kd->currentPdfs, inst.kd->pdfs[0]) << k.name;
    if (k.kind == Kind::Aa) {
      EXPECT_EQ(inst.kd->pdfs[1], nullptr) << k.name;
      if (!k.runTables) {
        EXPECT_EQ(inst.kd->loopBalance, 340.0) << k.name;
      }
    } else {
      EXPECT_EQ(inst.kd->loopBalance, 528.0) << k.name;
    }
    for (double v : NodeSnapshot(l, inst.kd)) ASSERT_EQ(v, 0.0) << k.name;
    inst.Run(3);
    for (double v : NodeSnapshot(l, inst.kd)) ASSERT_EQ(v, 0.0) << k.name;
  }
}

TEST(ListAaKernels, StepCounterRoundsUpToWholePairs) {
  const Geometry g{"channel", {5, 5, 5}, {1, 0, 0}};
  Lattice l(g);
  for (const ListKernel& k : kKernels) {
    if (k.kind != Kind::Aa) continue;
    Instance inst(k, &l.ld);
    EXPECT_EQ(inst.Iteration(), -1) << k.name;
    inst.Run(0);
    EXPECT_EQ(inst.Iteration(), -1) << k.name;
    inst.Run(1);
    EXPECT_EQ(inst.Iteration(), 1) << k.name;
    inst.Run(4);
    EXPECT_EQ(inst.Iteration(), 3) << k.name;
  }
}

TEST(ListAaAccessors, AfterAnEvenStepReadTheStreamedSlots) {
  // One even step alone: every PDF lies in the slot where the upstream node's even step left
  // it, and the accessors find it there; writing through them and stepping on continues.
  const Geometry g{"blocks-2", {9, 8, 7}, {1, 0, 0}};
  for (const ListKernel& k : kKernels) {
    if (k.kind != Kind::Aa) continue;
    Threads t(3);
    Lattice l(g);
    ReferenceLbm ref(l.ld);
    ref.SetRandomState(5);
    Instance inst(k, &l.ld);
    ref.CopyTo(inst.kd);
    k.step(inst.kd, 0);
    EXPECT_EQ(inst.Iteration(), 0);
    ref.RunPullSteps(1, [](int32_t) { return TrtFixedRates(); });
    EXPECT_LE(ref.MaxRelativeDifference(inst.kd), kTolerance) << k.name;

    // bcGetPdf agrees with getNode at the same parity; setNode at even parity lands where the
    // odd step reads.
    ReferenceLbm other(l.ld);
    other.SetRandomState(6);
    double f[N_D3Q19], single;
    for (int32_t z = 0; z < l.ld.dims[2]; ++z)
      for (int32_t y = 0; y < l.ld.dims[1]; ++y)
        for (int32_t x = 0; x < l.ld.dims[0]; ++x) {
          if (l.IsObstacle(x, y, z)) continue;
          inst.kd->getNode(inst.kd, x, y, z, f);
          for (int32_t d = 0; d < N_D3Q19; ++d) {
            inst.kd->bcGetPdf(inst.kd, x, y, z, d, &single);
            ASSERT_EQ(single, f[d]) << k.name << " " << D3Q19_NAMES[d];
          }
        }
    other.CopyTo(inst.kd);
    k.step(inst.kd, 1);
    EXPECT_EQ(inst.Iteration(), 1);
    other.RunPullSteps(1, [&k](int32_t) { return StepRates(k, 1); });
    EXPECT_LE(other.MaxRelativeDifference(inst.kd), kTolerance) << k.name;
  }
}

TEST(ListAccessors, SinglePdfsAndNodesAddressTheSameValuesButInThePullFamilies) {
  const Geometry g{"channel", {6, 5, 7}, {1, 0, 0}};
  for (const ListKernel& k : kKernels) {
    Lattice l(g);
    ReferenceLbm ref(l.ld);
    ref.SetRandomState(17);
    Instance inst(k, &l.ld);
    ref.CopyTo(inst.kd);
    // What the single-PDF accessors see: the own slots, or in the pull families the values
    // that the next step pulls in, that is the streamed state.
    ReferenceLbm streamed = ref;
    if (k.kind == Kind::Pull) streamed.Stream();
    double want[N_D3Q19], got;
    for (int32_t z = 0; z < l.ld.dims[2]; ++z)
      for (int32_t y = 0; y < l.ld.dims[1]; ++y)
        for (int32_t x = 0; x < l.ld.dims[0]; ++x) {
          if (l.IsObstacle(x, y, z)) continue;
          streamed.GetNode(x, y, z, want);
          for (int32_t d = 0; d < N_D3Q19; ++d) {
            inst.kd->bcGetPdf(inst.kd, x, y, z, d, &got);
            ASSERT_EQ(got, want[d]) << k.name << " " << x << " " << y << " " << z << " " << D3Q19_NAMES[d];
            inst.kd->bcSetPdf(inst.kd, x, y, z, d, 0.25 + d);
            inst.kd->bcGetPdf(inst.kd, x, y, z, d, &got);
            ASSERT_EQ(got, 0.25 + d) << k.name;
          }
        }
  }
}

TEST(ListAccessors, NanThroughBcSetPdf) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Geometry g{"channel", {4, 5, 6}, {1, 0, 0}};
  for (const ListKernel& k : kKernels) {
    Lattice l(g);
    Instance inst(k, &l.ld);
    if (k.nanCheck) {
      auto set = [&] {
        dup2(2, 1);
        inst.kd->bcSetPdf(inst.kd, 1, 2, 3, 4, NAN);
      };
      EXPECT_EXIT(set(), testing::ExitedWithCode(1), "^ERROR: setting nan 1 2 3 4 NE\n$") << k.name;
    } else {
      inst.kd->bcSetPdf(inst.kd, 1, 2, 3, 4, NAN);
      double v;
      inst.kd->bcGetPdf(inst.kd, 1, 2, 3, 4, &v);
      EXPECT_TRUE(std::isnan(v)) << k.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Thread shares and runs of list-aa-ria-soa and list-aa-pv-soa.

namespace {

struct Runs {
  int32_t nConsecNodes;
  std::vector<int32_t> lengths, threadRuns, threadStarts;
  double loopBalance;
};

Runs RunsOf(const ListKernel& k, const Geometry& g, int threads) {
  Threads t(threads);
  Lattice l(g);
  Instance inst(k, &l.ld);
  const auto* kr = reinterpret_cast<const KernelDataListAaRia*>(inst.kd);
  Runs r;
  r.nConsecNodes = kr->nConsecNodes;
  r.lengths.assign(kr->consecNodes, kr->consecNodes + kr->nConsecNodes);
  r.threadRuns.assign(kr->consecThreadIndices, kr->consecThreadIndices + kr->nConsecThreadIndices + 1);
  r.threadStarts.assign(kr->threadIndices, kr->threadIndices + kr->nThreadIndices + 1);
  r.loopBalance = inst.kd->loopBalance;
  return r;
}

std::vector<const ListKernel*> RunKernels() {
  std::vector<const ListKernel*> v;
  for (const ListKernel& k : kKernels)
    if (k.runTables) v.push_back(&k);
  return v;
}

}  // namespace

TEST(ListAaRuns, ColumnsOfALatticeWithoutObstacles) {
  for (const ListKernel* k : RunKernels())
    for (int32_t p : {0, 1}) {
      const Runs r = RunsOf(*k, {"fluid", {4, 4, 8}, {p, p, p}}, 1);
      EXPECT_EQ(r.nConsecNodes, 48) << k->name;
      for (size_t i = 0; i < r.lengths.size(); ++i) EXPECT_EQ(r.lengths[i], i % 3 == 1 ? 6 : 1) << k->name << i;
      EXPECT_EQ(r.loopBalance, 318.25) << k->name;
      EXPECT_EQ(r.threadRuns, (std::vector<int32_t>{0, -1})) << k->name;
      EXPECT_EQ(r.threadStarts, (std::vector<int32_t>{0, 128})) << k->name;
    }
}

TEST(ListAaRuns, ThreadStartsSplitRuns) {
  for (const ListKernel* k : RunKernels()) {
    const Runs r = RunsOf(*k, {"fluid", {4, 4, 8}, {0, 0, 0}}, 3);
    EXPECT_EQ(r.nConsecNodes, 50) << k->name;
    EXPECT_EQ(r.threadRuns, (std::vector<int32_t>{0, 17, 33, -1})) << k->name;
    EXPECT_EQ(r.threadStarts, (std::vector<int32_t>{0, 43, 86, 128})) << k->name;
    int32_t sum = 0;
    for (int32_t len : r.lengths) sum += len;
    EXPECT_EQ(sum, 128) << k->name;
  }
}

TEST(ListAaRuns, FewFluidNodes) {
  for (const ListKernel* k : RunKernels()) {
    const Runs one = RunsOf(*k, {"fluid", {1, 1, 1}, {0, 0, 0}}, 1);
    EXPECT_EQ(one.lengths, (std::vector<int32_t>{1})) << k->name;
    // More threads than nodes: every node a run of its own, empty shares at the end.
    const Runs many = RunsOf(*k, {"fluid", {1, 1, 3}, {0, 0, 0}}, 5);
    EXPECT_EQ(many.lengths, (std::vector<int32_t>{1, 1, 1})) << k->name;
    EXPECT_EQ(many.threadStarts, (std::vector<int32_t>{0, 1, 2, 3, 3, 3})) << k->name;
    EXPECT_EQ(std::vector<int32_t>(many.threadRuns.begin(), many.threadRuns.begin() + 3),
              (std::vector<int32_t>{0, 1, 2}))
        << k->name;
    EXPECT_EQ(many.threadRuns.back(), -1) << k->name;
    // No fluid node: no run, and a loop balance that is not a number.
    const Runs none = RunsOf(*k, {"box", {2, 2, 2}, {0, 0, 0}}, 2);
    EXPECT_EQ(none.nConsecNodes, 0) << k->name;
    EXPECT_TRUE(std::isnan(none.loopBalance)) << k->name;
  }
}

TEST(ListAaRuns, BothFamiliesBuildTheSameTables) {
  const Geometry geometries[] = {{"blocks-2", {10, 9, 8}, {1, 0, 0}}, {"pipe", {6, 11, 10}, {1, 0, 0}}};
  for (const Geometry& g : geometries)
    for (int threads : {1, 4, 9}) {
      const Runs ria = RunsOf(kKernels[6], g, threads), pv = RunsOf(kKernels[7], g, threads);
      EXPECT_EQ(pv.lengths, ria.lengths) << Describe(g) << " " << threads;
      EXPECT_EQ(pv.threadRuns, ria.threadRuns) << Describe(g) << " " << threads;
      EXPECT_EQ(pv.threadStarts, ria.threadStarts) << Describe(g) << " " << threads;
      EXPECT_NEAR(pv.loopBalance, ria.loopBalance, 1e-12) << Describe(g) << " " << threads;
    }
}

TEST(ListAaRunKernelsDeathTest, RefuseATeamOfAnotherSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Geometry g{"channel", {6, 5, 4}, {1, 0, 0}};
  for (const ListKernel* k : RunKernels()) {
    Lattice l(g);
    Threads t(3);
    Instance inst(*k, &l.ld);
    auto run = [&] {
      dup2(2, 1);
      omp_set_num_threads(2);
      inst.Run(2);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                std::string("ERROR: ") + k->name +
                    ": parallel region runs with 2 threads, but its work was split for 3 threads.")
        << k->name;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole vectors and remainders of list-aa-pv-soa.

TEST(ListAaPvKernel, RunsOfEveryLengthAroundTheVectorSize) {
  // Periodic columns of nZ nodes give runs of 1, nZ - 2 and 1 nodes: nZ - 2 of VSIZE - 1,
  // VSIZE, VSIZE + 3 and 2 VSIZE + 1; thread shares cut runs at other places again.
  const ListKernel& pv = kKernels[7];
  for (int32_t nZ : {VSIZE + 1, VSIZE + 2, VSIZE + 5, 2 * VSIZE + 3})
    for (int threads : {1, 2, 3, 5})
      for (int32_t steps : {2, 3}) {
        const Geometry g{"fluid", {3, 2, nZ}, {1, 1, 1}};
        EXPECT_LE(RunAgainstReference(pv, g, steps, threads), kTolerance)
            << "nZ " << nZ << " threads " << threads << " steps " << steps;
      }
}

TEST(ListAaPvKernel, OddStepDerivesItsRatesFromOmega) {
  // omega 1.8 derives omegaOdd 0.5 for the odd step; the even step keeps 1.8 and 1.6.
  const Geometry g{"channel", {6, 5, 12}, {1, 0, 0}};
  Threads t(2);
  Lattice l(g);
  ReferenceLbm ref(l.ld);
  ref.SetRandomState(77);
  Instance inst(kKernels[7], &l.ld);
  ref.CopyTo(inst.kd);
  inst.Run(2, 1.8);
  EXPECT_NEAR(TrtDerivedRates(1.8).omegaOdd, 0.5, 1e-15);
  ref.RunPullSteps(2, [](int32_t i) { return i == 0 ? TrtFixedRates() : TrtDerivedRates(1.8); });
  EXPECT_LE(ref.MaxRelativeDifference(inst.kd), kTolerance);
}
