// The split non-temporal list pull kernels: against the reference stepper and list-pull-soa at
// several thread counts, chunk lengths and paddings, the head, aligned part and tail of the
// thread shares, the untouched padding cells, the rates of the two schedules, the parameters,
// the set-up report, the accessors and the team-size check.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/Registry.h"
#include "kernels/Blocking.h"
#include "kernels/list-split/SondrikD3Q19ListPullSplitNtCommon.h"
#include "kernels/list/ListSetup.h"
#include "kernels/list/SondrikD3Q19ListCommon.h"
#include "tests/KernelTestSupport.h"
#include "tests/ReferenceLbm.h"
#include "tests/Support.h"

namespace {

// Both schedules share one deinit, so a row holds none; Instance passes it for either.
struct SplitKernel {
  const char* name;
  KernelInitFn init;
  KernelFn kernel;
  bool derivedRates;  // 1S: from -omega; 2S: fixed
};

// The order matters: TwoStoresMatchListPullSoA takes index 1 as the kernel with fixed rates. With
// the derived rates of index 0 it could not match list-pull-soa.
const SplitKernel kKernels[] = {
    {"list-pull-split-nt-1s-soa", D3Q19ListPullSplitNt1SInit_PullSoA, KernelPullSplitNt1S_PullSoA, true},
    {"list-pull-split-nt-2s-soa", D3Q19ListPullSplitNt2SInit_PullSoA, KernelPullSplitNt2S_PullSoA, false},
};

// Lies apart from the fixed rates 1.8 and 1.6, so a kernel that picks the wrong set of rates
// misses the reference.
constexpr double kOmega = 1.3;
constexpr double kTolerance = 1e-12;

// Construct it after TestThreads, because init splits the work for the thread count in force, and
// after the lattice, whose LatticeInfo it points to until deinit has run.
struct Instance : TestKernel {
  Instance(const SplitKernel& k, LatticeInfo* l, std::vector<std::string> words = {})
      : TestKernel(k.init, D3Q19ListPullSplitNtDeinit_PullSoA, l, std::move(words)) {}
  // The cast holds only because both init functions in kKernels build this larger struct; kd
  // itself is typed as the common KernelData.
  KernelDataListSplitNt* Split() const { return reinterpret_cast<KernelDataListSplitNt*>(kd); }
};

// Tied to kOmega: a test that runs with another omega has to work out its own rates, as
// RatesOfTheTwoSchedules does.
TrtRates Rates(const SplitKernel& k) { return k.derivedRates ? TrtDerivedRates(kOmega) : TrtFixedRates(); }

// A pull family keeps the post-collision state between its steps and the accessors read
// pdfs[0], the state before an odd last step.
double RunAgainstReference(const SplitKernel& k, const TestGeometry& g, int32_t steps, int threads,
                           const std::vector<std::string>& words = {}) {
  // Destruction goes in reverse order, so deinit runs while the lattice and the thread count it
  // was built with still stand.
  TestThreads t(threads);
  TestLattice l(g);
  ReferenceLbm ref(l.ld);
  ref.SetRandomState(2024);
  Instance inst(k, &l.ld, words);
  ref.CopyTo(inst.kd);
  inst.Run(steps, kOmega);
  // Three steps show the state after two. One step shows none, and the result is then compared
  // with the start state itself.
  const int32_t visible = steps - steps % 2;
  // Pull order is stream, then collide. For visible = 2 this gives Stream, one reference step that
  // collides and streams, and a closing Collide. Without the guard, visible = 0 would ask for -1
  // steps and still stream and collide once.
  if (visible > 0) {
    const TrtRates rates = Rates(k);
    ref.Stream();
    ref.RunPullSteps(visible - 1, [rates](int32_t) { return rates; });
    ref.Collide(rates);
  }
  return ref.MaxRelativeDifference(inst.kd);
}

// Within each row the three extents differ, so a swapped axis in the indexing cannot go unnoticed.
const TestGeometry kGeometries[] = {
    {"box", {7, 5, 6}, {0, 0, 0}},      {"channel", {9, 6, 5}, {1, 0, 0}}, {"pipe", {6, 11, 10}, {1, 0, 0}},
    {"blocks-2", {10, 9, 8}, {1, 0, 0}}, {"fluid", {6, 5, 4}, {1, 1, 1}},   {"channel", {5, 7, 6}, {1, 1, 0}},
};

// Puts a blank before each word, so the result can follow other text directly: {"-pad", "no"}
// gives " -pad no", and an empty list adds nothing.
std::string Words(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += " " + w;
  return s;
}

}  // namespace

// Four steps are an even count, so the accessors see the last one.
TEST(ListSplitKernels, MatchTheReferenceStepper) {
  for (const SplitKernel& k : kKernels)
    for (const TestGeometry& g : kGeometries)
      for (int threads : {1, 3})
        EXPECT_LE(RunAgainstReference(k, g, 4, threads), kTolerance)
            << k.name << " on " << Describe(g) << " threads " << threads;
}

TEST(ListSplitKernels, ChunksThreadsAndPaddingDoNotChangeTheResult) {
  // Chunks of one vector and of a few, shares shorter than a vector, shares whose head, aligned
  // part and tail are all present, padded and unpadded rows.
  const TestGeometry g{"blocks-2", {11, 9, 10}, {1, 0, 0}};
  // The empty entry runs the defaults. Each chunk length is a multiple of 8, which passes the
  // parameter check for a VSIZE of 4 as well as 8; 0x40 is 64.
  const std::vector<std::vector<std::string>> words = {
      {}, {"-n-tmp-array", "8"}, {"-n-tmp-array", "24", "-pad", "no"}, {"-n-tmp-array", "0x40", "-blk", "3"},
      {"-pad", "4096+64", "-n-tmp-array", "16"}};
  // Two steps are the shortest run whose work the accessors show; after one step they would still
  // read the start state.
  for (const SplitKernel& k : kKernels)
    for (int threads : {1, 2, 5, 8})
      for (const auto& w : words)
        EXPECT_LE(RunAgainstReference(k, g, 2, threads, w), kTolerance)
            << k.name << " threads " << threads << Words(w);
}

TEST(ListSplitKernels, OddStepCountsAndMoreThreadsThanFluidNodes) {
  for (const SplitKernel& k : kKernels) {
    for (int32_t steps : {1, 3})
      EXPECT_LE(RunAgainstReference(k, {"channel", {8, 7, 5}, {1, 0, 0}}, steps, 3), kTolerance)
          << k.name << " " << steps << " steps";
    // 20 nodes on 8 threads: shares of 2 and 3 nodes shorter than their peel; 3 nodes on 5.
    EXPECT_LE(RunAgainstReference(k, {"fluid", {1, 1, 20}, {1, 1, 1}}, 4, 8), kTolerance) << k.name;
    // At least two of the five threads get no node at all.
    EXPECT_LE(RunAgainstReference(k, {"fluid", {1, 1, 3}, {1, 1, 1}}, 4, 5), kTolerance) << k.name;
  }
}

TEST(ListSplitKernels, TwoStoresMatchListPullSoA) {
  const TestGeometry g{"pipe", {9, 10, 11}, {1, 0, 0}};
  TestLattice l(g);
  ReferenceLbm ref(l.ld);
  ref.SetRandomState(7);
  // Declared outside the block because it outlives the list-pull-soa kernel and its thread count,
  // both of which end before the loop sets up its own.
  std::vector<double> expected;
  {
    TestThreads t(2);
    TestKernel pull(D3Q19ListInit_PullSoA, D3Q19ListDeinit_PullSoA, &l.ld);
    ref.CopyTo(pull.kd);
    // Six steps, an even count, leave the final state of both families in pdfs[0], where
    // NodeSnapshot reads it.
    pull.Run(6, 0.7);
    expected = NodeSnapshot(l, pull.kd);
  }
  for (int threads : {1, 4, 7}) {
    TestThreads t(threads);
    Instance inst(kKernels[1], &l.ld, {"-n-tmp-array", "32", "-pad", "no"});
    // The reference is only the common start state here; advancing it inside the loop would give
    // later thread counts another start.
    ref.CopyTo(inst.kd);
    inst.Run(6, 0.7);  // -omega does not matter to 2S
    // MaxRelativeDifference returns NaN if a value is NaN, and EXPECT_LE fails on that, since no
    // comparison with NaN holds.
    EXPECT_LE(MaxRelativeDifference(NodeSnapshot(l, inst.kd), expected), 1e-14) << threads << " threads";
  }
}

TEST(ListSplitKernels, RatesOfTheTwoSchedules) {
  // One node, every direction periodic onto itself: a step is a plain collision, so a state
  // collided with the wrong rates shows at once.
  const TestGeometry g{"fluid", {1, 1, 1}, {1, 1, 1}};
  // For 2S both omegas must lead to the same fixed-rate result, for 1S to two different ones.
  for (const SplitKernel& k : kKernels)
    for (double omega : {1.0, 1.7}) {
      TestLattice l(g);
      ReferenceLbm ref(l.ld);
      ref.SetRandomState(11);
      Instance inst(k, &l.ld);
      ref.CopyTo(inst.kd);
      inst.Run(2, omega);
      const TrtRates rates = k.derivedRates ? TrtDerivedRates(omega) : TrtFixedRates();
      // Two whole pull steps written out, to match Run(2); a single step would not be visible
      // through the accessors.
      ref.Stream();
      ref.Collide(rates);
      ref.Stream();
      ref.Collide(rates);
      EXPECT_LE(ref.MaxRelativeDifference(inst.kd), kTolerance) << k.name << " omega " << omega;
    }
  // A hand-worked value: 1/1.0 - 1/2 = 1/2 and 1/1.5 - 1/2 = 1/6, with product 1/12. The pair 1.8
  // and 0.5 gives the same product, 1/18 times 3/2.
  EXPECT_EQ(TrtDerivedRates(1.0).omegaOdd, 1.5);
}

TEST(ListSplitKernels, PaddingCellsAndZeroStepsAreLeftAlone) {
  const TestGeometry g{"channel", {7, 6, 5}, {1, 0, 0}};
  for (const SplitKernel& k : kKernels)
    for (int threads : {1, 3}) {
      TestThreads t(threads);
      TestLattice l(g);
      Instance inst(k, &l.ld, {"-pad", "no", "-n-tmp-array", "16"});
      KernelDataList* kdl = AsList(inst.kd);
      // With no spare cell the NaN loops below would be empty and prove nothing.
      ASSERT_GE(kdl->nCells - kdl->nFluid, 1);
      // Each direction is a row of nCells values, with the spare cells behind the first nFluid.
      // Both lattices are marked, since the steps alternate between reading and writing them.
      for (PdfT* lat : inst.kd->pdfs)
        for (int32_t d = 0; d < N_D3Q19; ++d)
          for (int32_t c = kdl->nFluid; c < kdl->nCells; ++c) lat[(int64_t)d * kdl->nCells + c] = NAN;
      ReferenceLbm ref(l.ld);
      ref.SetRandomState(5);
      ref.CopyTo(inst.kd);
      const std::vector<double> before = NodeSnapshot(l, inst.kd);
      inst.Run(0, kOmega);
      // Exact equality, not a tolerance: a run of zero steps may not write anything. It would also
      // fail if a NaN had got into the snapshot, as NaN never equals itself.
      EXPECT_EQ(NodeSnapshot(l, inst.kd), before) << k.name;
      inst.Run(4, kOmega);
      // NaN spreads through arithmetic, so a spare cell that entered a collision would show up in
      // a fluid node.
      for (double v : NodeSnapshot(l, inst.kd)) ASSERT_FALSE(std::isnan(v)) << k.name;
      // The opposite direction: a number stored past nFluid, say by a vector store running over
      // the end of a row, would have replaced the NaN.
      for (PdfT* lat : inst.kd->pdfs)
        for (int32_t d = 0; d < N_D3Q19; ++d)
          for (int32_t c = kdl->nFluid; c < kdl->nCells; ++c)
            ASSERT_TRUE(std::isnan(lat[(int64_t)d * kdl->nCells + c])) << k.name << " cell " << c;
    }
}

TEST(ListSplitKernels, StateAfterInit) {
  const TestGeometry g{"pipe", {6, 7, 8}, {1, 0, 0}};
  TestThreads t(2);
  TestLattice l(g);
  for (const SplitKernel& k : kKernels) {
    Instance inst(k, &l.ld);
    EXPECT_EQ(inst.kd->kernel, k.kernel) << k.name;
    EXPECT_EQ(inst.kd->currentPdfs, inst.kd->pdfs[0]) << k.name;
    // Per node update 19 loads and 19 stores of 8 bytes make 304, and 18 neighbour indices of 4
    // bytes make 72, together 376. The two-lattice kernels in ListKernelTest.cpp report 528, which
    // is 19 * 8 = 152 more.
    EXPECT_EQ(inst.kd->loopBalance, 376.0) << k.name;
    EXPECT_EQ(inst.Split()->nTmpArray, 152) << k.name;
    for (PdfT* lat : inst.kd->pdfs) EXPECT_EQ((uintptr_t)lat % 4096, 0u) << k.name;
    const int32_t nCells = AsList(inst.kd)->nCells;
    // With rows a multiple of 8 doubles, or 64 bytes, and a lattice aligned to 4096, every
    // direction's row starts on a 64-byte boundary.
    EXPECT_EQ(nCells % 8, 0) << k.name;
    for (int a = 0; a < 3; ++a) EXPECT_EQ(inst.kd->globalDims[a], l.ld.dims[a]);
    for (double v : NodeSnapshot(l, inst.kd)) ASSERT_EQ(v, 0.0) << k.name;
    inst.Run(3, kOmega);
    for (double v : NodeSnapshot(l, inst.kd)) ASSERT_EQ(v, 0.0) << k.name;
  }
}

// The rule always adds 1 to 8 cells, never none: 1001 gets 7, 1007 gets 1, and 1008, though
// already a multiple of 8, gets a full 8.
TEST(ListSplitKernels, CellsRoundedPastThePaddedCount) {
  // nCells = p + 8 - p mod 8 for the padded count p; with -pad no, p = nFluid.
  struct Case {
    TestGeometry g;
    int32_t nCells;
  } cases[] = {
      {{"fluid", {7, 11, 13}, {1, 1, 1}}, 1008},  // 1001
      {{"fluid", {1, 19, 53}, {1, 1, 1}}, 1008},  // 1007
      {{"fluid", {8, 9, 14}, {1, 1, 1}}, 1016},   // 1008
      {{"box", {2, 2, 2}, {0, 0, 0}}, 8},         // no fluid node
  };
  for (const Case& c : cases) {
    TestLattice l(c.g);
    Instance inst(kKernels[0], &l.ld, {"-pad", "no"});
    EXPECT_EQ(AsList(inst.kd)->nCells, c.nCells) << Describe(c.g);
    inst.Run(2, kOmega);  // an empty lattice runs too
  }
}

TEST(ListSplitKernels, AccessorsAddressPullSlotsAndRefuseNaN) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TestGeometry g{"channel", {4, 5, 6}, {1, 0, 0}};
  for (const SplitKernel& k : kKernels) {
    TestLattice l(g);
    Instance inst(k, &l.ld);
    const KernelDataList* kdl = AsList(inst.kd);
    const int32_t i = kdl->grid[LatIndex(&l.ld, 1, 2, 3)];
    // All directions are written before any is checked, each with its own value, so two directions
    // sharing a slot would be caught by the overwritten one.
    for (int32_t d = 0; d < N_D3Q19; ++d) inst.kd->bcSetPdf(inst.kd, 1, 2, 3, d, 0.5 + d);
    for (int32_t d = 0; d < N_D3Q19; ++d) {
      // The centre value stays in the node's own row; the others go through adjList, which has 18
      // entries per node. For i = 2 and d = 4 that is entry 40.
      const int64_t slot = d == D3Q19_C ? (int64_t)D3Q19_C * kdl->nCells + i : kdl->adjList[18 * i + d];
      EXPECT_EQ(inst.kd->currentPdfs[slot], 0.5 + d) << k.name << " " << d;
    }
    double nan[N_D3Q19];
    for (double& v : nan) v = NAN;
    // setNode takes NaN without complaint, while bcSetPdf ends the process on it.
    inst.kd->setNode(inst.kd, 1, 2, 3, nan);
    double got[N_D3Q19];
    inst.kd->getNode(inst.kd, 1, 2, 3, got);
    for (double v : got) EXPECT_TRUE(std::isnan(v)) << k.name;
    auto set = [&] {
      // The message goes to standard output, but EXPECT_EXIT matches standard error. Redirecting
      // inside the lambda affects only the child process.
      dup2(2, 1);
      inst.kd->bcSetPdf(inst.kd, 1, 2, 3, 4, NAN);
    };
    EXPECT_EXIT(set(), testing::ExitedWithCode(1), "^ERROR: setting nan 1 2 3 4 NE\n$") << k.name;
  }
}

TEST(ListSplitKernelDeathTest, RefusesATeamOfAnotherSize) {
  // Called inside an active region with nesting off, the kernel's region gets one thread while
  // the shares are split for the thread count.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TestGeometry g{"channel", {6, 5, 4}, {1, 0, 0}};
  for (const SplitKernel& k : kKernels) {
    TestLattice l(g);
    // Must stand before the Instance: this is the count the expected message names as the split.
    TestThreads t(3);
    Instance inst(k, &l.ld);
    auto run = [&] {
      dup2(2, 1);
      // Limits the program to one active level, so the region the kernel opens inside the team of
      // two gets a single thread. It is set in the child process and needs no restoring.
      omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
      {
#pragma omp master
        inst.Run(2);
      }
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                std::string("ERROR: ") + k.name +
                    ": parallel region runs with 1 threads, but its work was split for 3 threads.");
  }
}

// ---------------------------------------------------------------------------------------------
// Kernel parameters and set-up report.

TEST(ListSplitKernels, FailedTemporaryArraysAreReportedOnce) {
  // 0x7ffffff8 nodes per chunk: 395 GB of temporary arrays for each of the 14 threads, under an
  // address-space limit far below one of them.
  for (const SplitKernel& k : kKernels) {
    // 0x7ffffff8 is positive and a multiple of 8, so it passes the parameter checks and the
    // failure comes from the allocation.
    const std::vector<std::string> args = {"-t", "14", "-kernel", k.name, "--", "-n-tmp-array", "0x7ffffff8"};
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves far more address space than ulimit would leave it, so its own
    // allocator limit makes the allocation fail instead.
    const ProcessResult r =
        RunCalmora(args, {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=4096"}});
#else
    // The shell takes the word after the script as $0, here the program, and the rest as $@. The
    // limit is in KiB, so 4 GiB. With exec, the exit status is the program's own.
    const ProcessResult r =
        RunProgram("/bin/sh", With({"-c", "ulimit -v 4194304 && exec \"$0\" \"$@\"", CALMORA_BIN}, args));
#endif
    EXPECT_EQ(r.status, 1) << k.name << "\n" << r.err;
    EXPECT_TRUE(r.HasOutLine("# starting kernel...")) << k.name;
    // 2147483640 nodes times 23 arrays times 8 bytes.
    const std::string message = "ERROR: allocation of 395136989760 bytes";
    size_t count = 0;
    // Fourteen threads may fail at the same time, yet the message may appear just once.
    for (size_t at = r.err.find(message); at != std::string::npos; at = r.err.find(message, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << k.name << "\n" << r.err;
  }
}

TEST(ListSplitKernels, TemporaryArraysOfThreadsShareNoCacheLine) {
  // One thread allocates them one after another; the lines that hold a thread's arrays hold
  // nothing of another thread's.
  constexpr uintptr_t kLine = 64;
  // Lengths 4 and 12 need 736 and 2208 bytes, which is 11.5 and 34.5 lines, so arrays packed end
  // to end would share a line. 152 and 256 fill whole lines.
  for (const int64_t nTmp : {4, 12, 152, 256}) {
    constexpr int kThreads = 9;
    PdfT** arrays = ListSplitAllocTmpArrays(kThreads, nTmp);
    const uintptr_t bytes = (uintptr_t)nTmp * kListChunkArrays * sizeof(PdfT);
    std::vector<std::pair<uintptr_t, uintptr_t>> lines;
    for (int t = 0; t < kThreads; ++t) {
      const uintptr_t p = reinterpret_cast<uintptr_t>(arrays[t]);
      EXPECT_EQ(p % kLine, 0u) << "nTmp " << nTmp << " thread " << t;
      // Stores the first and last line touched. The -1 keeps a block that ends exactly on a line
      // boundary from claiming the next line.
      lines.emplace_back(p / kLine, (p + bytes - 1) / kLine);
    }
    // Once sorted by first line, comparing neighbours is enough to show that no two ranges
    // overlap.
    std::sort(lines.begin(), lines.end());
    for (size_t i = 1; i < lines.size(); ++i)
      EXPECT_LT(lines[i - 1].second, lines[i].first) << "nTmp " << nTmp;
    ListSplitFreeTmpArrays(arrays, kThreads);
  }
}

TEST(ListSplitParameters, ChunkLength) {
  struct Case {
    std::vector<std::string> words;
    // Prefixes choose the base: 0x40 and the octal 0100 are both 64. Of a repeated parameter the
    // last one counts.
    int32_t nTmpArray;
    int32_t blk[3];
  } cases[] = {
      {{}, 152, {0, 0, 0}},
      {{"-n-tmp-array", "0x40"}, 64, {0, 0, 0}},
      {{"--n-tmp-array", "0100", "-blk-y", "3"}, 64, {0, 3, 0}},
      {{"-n-tmp-array", "8", "-n-tmp-array", "16", "-blk", "2"}, 16, {2, 2, 2}},
  };
  for (const Case& c : cases) {
    // argv points into these strings, so the copy must live, unchanged in size, until parsing is
    // done.
    std::vector<std::string> words = c.words;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    CliParams cli{0, nullptr, (int32_t)argv.size(), argv.empty() ? nullptr : argv.data()};
    // Starting at -1, which no case expects, shows that the parser itself writes the defaults 0
    // and 152.
    int32_t blk[3] = {-1, -1, -1}, nTmpArray = -1;
    PadInfo* pad = nullptr;
    ParseBlockingParameters(&cli, blk, &pad, BlockingValues::NonNegative, &nTmpArray);
    EXPECT_EQ(nTmpArray, c.nTmpArray) << Words(c.words);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(blk[a], c.blk[a]) << Words(c.words);
    EXPECT_EQ(pad, nullptr);
  }
}

TEST(ListSplitParameters, ThroughTheProgram) {
  const std::string usage =
      "Kernel parameters:\n  [-blk <n>] [-blk-[xyz] <n>] [-n-tmp-array <n>]\n"
      "  [-pad auto|modulus_1+offset_1(,modulus_n+offset_n)*]\n";
  // Built from VSIZE because the outcome depends on it: 12 is accepted with vectors of 4 and
  // refused with 8, while 18 is refused with both.
  const std::string multiple = "ERROR: value for -n-tmp-array must be a multiple of " + std::to_string(VSIZE) + ".\n";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string tail;  // the end of standard output
  } cases[] = {
      {{"-h"}, 1, "#\n" + usage},
      {{"-n-tmp-array", "8", "--help"}, 1, "#\n" + usage},
      {{"-x"}, 1, "#\nERROR: unknown kernel parameter.\n" + usage},
      {{"-n-tmp-array", "0"}, 1, "#\nERROR: -n-tmp-array parameter must be > 0.\n"},
      {{"-n-tmp-array", "-8"}, 1, "#\nERROR: -n-tmp-array parameter must be > 0.\n"},
      {{"-n-tmp-array", "12"}, VSIZE == 8 ? 1 : 0, VSIZE == 8 ? "#\n" + multiple : std::string()},
      {{"-n-tmp-array", "18"}, 1, "#\n" + multiple},
      {{"-blk", "2", "-n-tmp-array"}, 1, "#\nERROR: argument -n-tmp-array requires a parameter.\n"},
      {{"-blk", "-1"}, 1, "#\nERROR: blocking parameter must be >= 0.\n"},
  };
  for (const auto& c : cases)
    for (const SplitKernel& k : kKernels) {
      ProcessResult r = RunCalmora(With({"-dims", "6x6x6", "-iterations", "1", "-kernel", k.name, "--"}, c.words));
      const std::string what = std::string(k.name) + Words(c.words);
      EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
      // Must come before substr: if the output were shorter than the tail, the unsigned
      // subtraction would wrap and substr would throw.
      ASSERT_GE(r.out.size(), c.tail.size()) << what;
      if (c.status != 0) {
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << what;
      }
    }
  // Parameters of the other list families take no chunk length.
  ProcessResult r = RunCalmora({"-dims", "6x6x6", "-kernel", "list-pull-soa", "--", "-n-tmp-array", "8"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR: unknown kernel parameter.\nKernel parameters:\n  [-blk <n>] [-blk-[xyz] <n>]\n"),
            std::string::npos)
      << r.out;
}

TEST(ListSplitSetupReport, Lines) {
  // 4x4x8 fluid: 128 nodes; with -pad no 136 cells.
  const std::vector<std::string> noPadding = {
      "# padding info:          no padding used",
      "# blocking               x:   4 y:   2 z:   8",
      "# temporary array size:  64 PDFs, 11776 b",
      "# lattice size:          1.971436e-02 MiB total: 3.942871e-02 MiB",
      "# fluid lattice size:    1.855469e-02 MiB total: 3.710938e-02 MiB",
      "# lattice padding:       1.159668e-03 MiB total: 2.319336e-03 MiB",
      "# aligning lattices to:  4096 b",
      "# index size:            8.789062e-03 MiB",
      "# loop balance:          376.00 B/FLUP"};
  for (const SplitKernel& k : kKernels) {
    ProcessResult r = RunCalmora({"-dims", "4x4x8", "-geometry", "fluid", "-iterations", "2", "-kernel", k.name, "--",
                                  "-pad", "no", "-blk-y", "2", "-n-tmp-array", "64"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(SetupLines(r), noPadding) << r.out;

    // Default parameters: the auto padding report, then 152 PDFs.
    ProcessResult d = RunCalmora({"-dims", "4x4x8", "-geometry", "fluid", "-iterations", "2", "-kernel", k.name});
    EXPECT_EQ(d.status, 0) << d.err;
    const auto lines = SetupLines(d);
    // Three more than above, because the auto padding report takes four lines where "no padding
    // used" takes one.
    ASSERT_EQ(lines.size(), 12u) << d.out;
    EXPECT_EQ(lines[0], "# padding info:");
    // 264080 * 8 bytes are 2.014771 MiB, and 19 directions make 38.280640. The padded count is 128
    // + 264080 = 264208, already a multiple of 8, so a full 8 cells are added.
    EXPECT_EQ(lines[3], "# padding 128 nodes with 264080 nodes, 2.014771 MiB per direction, 38.280640 MiB in total");
    EXPECT_EQ(lines[5], "# temporary array size:  152 PDFs, 27968 b");
    // 264208 padded cells round to 264216.
    EXPECT_EQ(lines[6], "# lattice size:          3.830035e+01 MiB total: 7.660071e+01 MiB");
  }
}

TEST(ListSplitSetupReport, DataVolumeUsesTheLoopBalance) {
  // 1000 fluid nodes, 1000 steps, 376 bytes per update.
  for (const SplitKernel& k : kKernels) {
    ProcessResult r =
        RunCalmora({"-dims", "10x10x10", "-geometry", "fluid", "-iterations", "1000", "-t", "2", "-kernel", k.name});
    EXPECT_EQ(r.status, 0);
    // 1000 * 1000 * 376 bytes are 3.76e8, which is 0.35 in units of 2^30 bytes; in units of 10^9
    // it would print 0.38.
    EXPECT_NE(r.out.find("MEM data vol.:     \t0.35 GByte"), std::string::npos) << r.out;
  }
}
