// The full-array AA kernels against a dense reference, their parity-aware accessors, the step
// counter, thread and blocking invariance, and their set-up output.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "driver/Geometry.h"
#include "driver/Registry.h"
#include "kernels/Trt.h"
#include "kernels/aa/SondrikD3Q19AaCommon.h"
#include "kernels/aa/SondrikD3Q19AaVecCommon.h"
#include "kernels/aa/SondrikD3Q19AaVecSlCommon.h"
#include "tests/ReferenceLbm.h"
#include "tests/Support.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Lattices and kernels under test.

struct Geometry {
  std::string name;
  // Extents in nodes without ghost cells. A wall takes up the outermost layer of them: {7, 6, 9}
  // with walls on every face leaves 5 x 4 x 7 inner nodes.
  int32_t dims[3];
  int32_t periodic[3];  // every face that is not periodic is an obstacle wall
  bool innerObstacles;
};

// Builds an all-fluid lattice, then marks wall and scattered obstacle nodes in it. It owns the
// node array, which the destructor releases with free(), so copying is disabled to prevent a
// double free.
struct Lattice {
  LatticeInfo ld{};
  explicit Lattice(const Geometry& g) {
    int32_t dims[3] = {g.dims[0], g.dims[1], g.dims[2]};
    int32_t periodic[3] = {g.periodic[0], g.periodic[1], g.periodic[2]};
    GeoCreateByType(GeoFluid, nullptr, dims, periodic, &ld);
    ld.periodicX = g.periodic[0];
    ld.periodicY = g.periodic[1];
    ld.periodicZ = g.periodic[2];
    for (int32_t z = 0; z < ld.dims[2]; ++z)
      for (int32_t y = 0; y < ld.dims[1]; ++y)
        for (int32_t x = 0; x < ld.dims[0]; ++x) {
          const int32_t p[3] = {x, y, z};
          // Since 7, 5 and 3 share no factor with 11, the pattern repeats after 11 cells along
          // each axis. Node (1, 1, 1) gives 15 % 11 = 4 and becomes an obstacle.
          bool obstacle = g.innerObstacles && (x * 7 + y * 5 + z * 3) % 11 == 4;  // scattered
          for (int a = 0; a < 3; ++a)
            obstacle = obstacle || (!g.periodic[a] && (p[a] == 0 || p[a] == ld.dims[a] - 1));
          if (obstacle) ld.nodeTypes[LatIndex(&ld, x, y, z)] = LatNodeObstacle;
        }
  }
  ~Lattice() { free(ld.nodeTypes); }
  Lattice(const Lattice&) = delete;
  Lattice& operator=(const Lattice&) = delete;
  bool Obstacle(int32_t x, int32_t y, int32_t z) const {
    return ld.nodeTypes[LatIndex(&ld, x, y, z)] == LatNodeObstacle;
  }
};

using StepFn = void (*)(LatticeInfo*, KernelData*, RunParams*, int32_t);

// One row per kernel under test: its entry points, plus the properties from which the tests derive
// the expected rates, slot addresses and allocated extents.
struct KernelCase {
  const char* name;
  KernelInitFn init;
  KernelDeinitFn deinit;
  StepFn step;
  bool derivedOddRates;  // odd steps relax with the rates derived from omega
  bool aos;
  // The scalar kernels have 2, one ghost plane at each end. The vector kernels have VSIZE, so
  // beyond the two ghost planes there are VSIZE - 2 planes of padding.
  int32_t zExtent;       // allocated z cells beyond nZ
};

const KernelCase kScalarKernels[] = {
    {"aa-aos", D3Q19AaInit_AaAoS, D3Q19AaDeinit_AaAoS, D3Q19AaStep_AaAoS, false, true, 2},
    {"aa-soa", D3Q19AaInit_AaSoA, D3Q19AaDeinit_AaSoA, D3Q19AaStep_AaSoA, false, false, 2},
};

// The order matters: the dump tests take entry 1 as the single-loop kernel, and the comparison of
// kernels with one schedule pairs entries 0 and 1.
const KernelCase kVectorKernels[] = {
    {"aa-vec-soa", D3Q19AaVecInit_AaSoA, D3Q19AaVecDeinit_AaSoA, D3Q19AaVecStep_AaSoA, true, false, VSIZE},
    {"aa-vec-sl-soa", D3Q19AaVecSlInit_AaSoA, D3Q19AaVecSlDeinit_AaSoA, D3Q19AaVecSlStep_AaSoA, true, false, VSIZE},
};

// Returns a copy. In a range-for over the call the vector lives until the loop ends, so a State
// may keep a reference to one of its elements inside the loop body.
std::vector<KernelCase> AllKernels() {
  std::vector<KernelCase> all(std::begin(kScalarKernels), std::end(kScalarKernels));
  all.insert(all.end(), std::begin(kVectorKernels), std::end(kVectorKernels));
  return all;
}

constexpr double kOmega = 1.3;

// Step 3 of aa-vec-soa relaxes with the derived rates, step 3 of aa-soa with the fixed ones; even
// steps use the fixed rates for both. The reference must follow the same schedule or its PDFs
// drift away from the kernel's.
TrtRates StepRates(const KernelCase& k, int32_t step) {
  return k.derivedOddRates && step % 2 == 1 ? TrtDerivedRates(kOmega) : TrtFixedRates();
}

// A kernel state built by the family's init, its set-up report captured.
struct State {
  // Both members are references, so the case and the lattice must outlive the state; the
  // destructor still hands the lattice to deinit.
  const KernelCase& k;
  Lattice& lat;
  KernelData* kd = nullptr;
  std::string setupOutput;
  State(const KernelCase& kc, Lattice& l, std::vector<std::string> words = {}) : k(kc), lat(l) {
    std::vector<char*> argv;
    // The pointers lead into words, which is a by-value parameter and dies when the constructor
    // returns, so cli is valid only during the init call.
    for (auto& w : words) argv.push_back(w.data());
    CliParams cli{0, nullptr, (int32_t)argv.size(), argv.empty() ? nullptr : argv.data()};
    // The capture encloses only init, so setupOutput holds the set-up report and nothing printed
    // by a later run. GoogleTest permits one stdout capture at a time, so a State cannot be built
    // while another capture is active.
    testing::internal::CaptureStdout();
    k.init(&lat.ld, &kd, &cli);
    setupOutput = testing::internal::GetCapturedStdout();
  }
  ~State() {
    // deinit gets the address of the pointer and has to reset it to null, which the next line
    // checks for every state a test builds.
    k.deinit(&lat.ld, &kd);
    EXPECT_EQ(kd, nullptr);
  }
  KernelDataAa* Aa() { return AsAa(kd); }
};

// Runs differ only in their number of steps. Omega is the constant that StepRates uses, so kernel
// and reference relax with matching rates.
RunParams Params(int32_t iterations) { return {kOmega, 1.0, 1.0, 1e-5, iterations, 100}; }

// A pseudo-random state set into both the kernel (through setNode) and the reference.
ReferenceLbm RandomState(State& s, uint32_t seed) {
  ReferenceLbm ref(s.lat.ld);
  // The same seed on the same lattice must give the same state: tests that compare two kernels
  // start each of them through this function and drop the returned reference.
  ref.SetRandomState(seed);
  ref.CopyTo(s.kd);
  return ref;
}

// Advances the reference by the steps first .. first + n - 1 of the kernel's rate schedule.
void ReferenceSteps(ReferenceLbm& ref, const KernelCase& k, int32_t first, int32_t n) {
  // The reference counts i from 0 in each call, and first shifts it to the kernel's step number.
  // With first = 1 and n = 1 the single step is number 1, an odd one, so a vector kernel's
  // reference gets the derived rates.
  ref.RunPullSteps(n, [&](int32_t i) { return StepRates(k, first + i); });
}

double MaxDeviation(State& s, const ReferenceLbm& ref) { return ref.MaxRelativeDifference(s.kd); }

// Calls fn(x, y, z, pdfs) with getNode of every non-obstacle node, z outermost.
template <typename Fn>
void ForEachNode(State& s, Fn&& fn) {
  const LatticeInfo& ld = s.lat.ld;
  // One buffer serves all nodes and is overwritten at the next one, so fn has to copy what it
  // wants to keep.
  PdfT f[N_D3Q19];
  for (int32_t z = 0; z < ld.dims[2]; ++z)
    for (int32_t y = 0; y < ld.dims[1]; ++y)
      for (int32_t x = 0; x < ld.dims[0]; ++x) {
        if (s.lat.Obstacle(x, y, z)) continue;
        s.kd->getNode(s.kd, x, y, z, f);
        fn(x, y, z, f);
      }
}

// The kernel's PDFs at every non-obstacle node, in node and direction order.
std::vector<double> Snapshot(State& s) {
  std::vector<double> all;
  // getNode hides the layout and the parity, so snapshots of an AoS and an SoA kernel on the same
  // lattice line up entry by entry.
  ForEachNode(s, [&](int32_t, int32_t, int32_t, const PdfT* f) { all.insert(all.end(), f, f + N_D3Q19); });
  return all;
}

// Largest absolute difference, unlike MaxDeviation, which is relative to the reference.
double MaxDifference(const std::vector<double>& a, const std::vector<double>& b) {
  // A size mismatch fails the test but does not stop it, which is why the loop below is bounded by
  // both sizes.
  EXPECT_EQ(a.size(), b.size());
  double worst = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double dev = std::fabs(a[i] - b[i]);
    // std::max(worst, NaN) would return worst and hide the NaN, so a NaN counts as infinity, which
    // then stays the maximum and fails any bound.
    worst = std::isnan(dev) ? INFINITY : std::max(worst, dev);
  }
  return worst;
}

// Runs body with a team of nThreads threads, as the driver sets it.
void WithThreads(int nThreads, const std::function<void()>& body) {
  const int before = omp_get_max_threads();
  // With dynamic adjustment on, the runtime could supply fewer threads than requested and the test
  // would not exercise the team it names. This setting stays off afterwards; only the thread count
  // is restored.
  omp_set_dynamic(0);
  omp_set_num_threads(nThreads);
  body();
  omp_set_num_threads(before);
}

constexpr double kTolerance = 1e-12;  // relative to the reference PDF

// Within each geometry the three extents differ, so an index calculation that swaps two axes
// addresses a different cell.
const Geometry kGeometries[] = {
    {"box walls", {7, 6, 9}, {0, 0, 0}, true},
    {"periodic everywhere", {6, 5, 7}, {1, 1, 1}, true},
    {"channel periodic x", {8, 5, 6}, {1, 0, 0}, true},
    {"periodic z", {5, 6, 11}, {0, 0, 1}, false},
    {"periodic y and z", {4, 7, 5}, {0, 1, 1}, true},
    // Rows of several whole groups of one cache line, some with inner obstacles, some without.
    {"long z rows", {3, 4, 37}, {1, 1, 0}, true},
};

}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(AaKernels, MatchTheReferenceAfterEvenNumbersOfSteps) {
  for (const KernelCase& k : AllKernels())
    for (const Geometry& g : kGeometries) {
      Lattice lat(g);
      State s(k, lat);
      ReferenceLbm ref = RandomState(s, 7);
      int32_t done = 0;
      for (int32_t steps : {2, 4, 6}) {
        // Each pass asks only for the steps still missing, 2 - 0, 4 - 2 and 6 - 4, and continues
        // from the PDFs the previous call left.
        RunParams params = Params(steps - done);
        s.kd->kernel(&lat.ld, s.kd, &params);
        // The schedule restarts at 0 here because the kernel also restarts its count in each call.
        // As each call runs an even number of steps, the parity fits the state it finds.
        ReferenceSteps(ref, k, 0, steps - done);
        done = steps;
        EXPECT_LT(MaxDeviation(s, ref), kTolerance) << k.name << ", " << g.name << ", " << steps << " steps";
        EXPECT_EQ(s.Aa()->iteration, 1) << k.name;  // each call counts its steps from 0
      }
    }
}

TEST(AaKernels, OneEvenStepMatchesTheReferenceThroughTheStreamedSlots) {
  for (const KernelCase& k : AllKernels())
    for (const Geometry& g : kGeometries) {
      Lattice lat(g);
      State s(k, lat);
      ReferenceLbm ref = RandomState(s, 11);
      RunParams params = Params(1);
      // Calls the single step directly, since a run through kernel would complete the pair. After
      // step 0 the PDFs lie in neighbouring cells under the inverse direction, so the comparison
      // below also tests that getNode follows the counter.
      k.step(&lat.ld, s.kd, &params, 0);
      EXPECT_EQ(s.Aa()->iteration, 0);
      ReferenceSteps(ref, k, 0, 1);
      EXPECT_LT(MaxDeviation(s, ref), kTolerance) << k.name << ", " << g.name;
      k.step(&lat.ld, s.kd, &params, 1);
      EXPECT_EQ(s.Aa()->iteration, 1);
      ReferenceSteps(ref, k, 1, 1);
      EXPECT_LT(MaxDeviation(s, ref), kTolerance) << k.name << ", " << g.name;
    }
}

TEST(AaKernels, StepCounterAfterARunRoundsUpToWholePairs) {
  const Geometry g{"periodic", {4, 3, 5}, {1, 1, 1}, false};
  // The steps run are the request rounded up to an even number, and the counter ends at the last
  // step's index, one less. A request of 3 runs steps 0 to 3 and leaves 3; a request of 0 leaves
  // the -1 from set-up.
  struct Case {
    int32_t requested, iteration, stepsRun;
  } cases[] = {{0, -1, 0}, {1, 1, 2}, {2, 1, 2}, {3, 3, 4}, {4, 3, 4}};
  for (const KernelCase& k : AllKernels())
    for (const Case& c : cases) {
      Lattice lat(g);
      State s(k, lat);
      ReferenceLbm ref = RandomState(s, 3);
      RunParams params = Params(c.requested);
      s.kd->kernel(&lat.ld, s.kd, &params);
      EXPECT_EQ(s.Aa()->iteration, c.iteration) << k.name << " " << c.requested;
      ReferenceSteps(ref, k, 0, c.stepsRun);
      EXPECT_LT(MaxDeviation(s, ref), kTolerance) << k.name << " " << c.requested;
      EXPECT_GE(s.kd->duration, 0.0);
    }
}

// aa-aos equals aa-soa, and aa-vec-sl-soa equals aa-vec-soa, node by node.
TEST(AaKernels, KernelsOfOneScheduleGiveTheSamePdfs) {
  const std::pair<const KernelCase&, const KernelCase&> pairs[] = {{kScalarKernels[0], kScalarKernels[1]},
                                                                   {kVectorKernels[0], kVectorKernels[1]}};
  for (const auto& [first, second] : pairs)
    for (const Geometry& g : kGeometries) {
      Lattice lat(g);
      State a(first, lat), b(second, lat);
      RandomState(a, 5);
      RandomState(b, 5);
      // Five requested steps run as six in both kernels of a pair, so their final states are of
      // the same parity and age.
      RunParams params = Params(5);
      a.kd->kernel(&lat.ld, a.kd, &params);
      b.kd->kernel(&lat.ld, b.kd, &params);
      EXPECT_LT(MaxDifference(Snapshot(a), Snapshot(b)), 1e-15) << first.name << ", " << g.name;
    }
}

// Rows of 1, V - 1, V, V + 1 and 2V - 1 inner cells along z: partial last vectors, vectors
// that end in the top ghost plane or the padding, with periodic z and with z walls; and more
// threads than x planes or chunks.
TEST(AaKernels, VectorEdgeLanes) {
  std::vector<Geometry> geometries;
  // With 8 lanes the inner rows have 1, 7, 8, 9 and 15 cells.
  for (int32_t nZ : {1, VSIZE - 1, VSIZE, VSIZE + 1, 2 * VSIZE - 1}) {
    geometries.push_back({"periodic z, nZ " + std::to_string(nZ), {3, 4, nZ}, {1, 1, 1}, false});
    // With z walls the fluid lies between two obstacle planes.
    geometries.push_back({"z walls, fluid nZ " + std::to_string(nZ), {3, 4, nZ + 2}, {1, 0, 0}, true});
  }
  // In a fully periodic lattice of one node, the node is its own neighbour in every direction.
  geometries.push_back({"one node", {1, 1, 1}, {1, 1, 1}, false});
  geometries.push_back({"two x planes", {2, 3, VSIZE + 1}, {1, 1, 0}, false});
  for (const KernelCase& k : kVectorKernels)
    for (const Geometry& g : geometries)
      for (int threads : {1, 3}) {
        // The state is built inside the body, so set-up and run see the same thread count.
        WithThreads(threads, [&] {
          Lattice lat(g);
          State s(k, lat);
          ReferenceLbm ref = RandomState(s, 13);
          for (int32_t steps : {2, 4}) {
            // Each pass runs two more steps; steps is the total so far and serves only the failure
            // message.
            RunParams params = Params(2);
            s.kd->kernel(&lat.ld, s.kd, &params);
            ReferenceSteps(ref, k, 0, 2);
            EXPECT_LT(MaxDeviation(s, ref), kTolerance)
                << k.name << ", " << g.name << ", " << threads << " threads, " << steps << " steps";
          }
        });
      }
}

TEST(AaKernels, ResultsDoNotDependOnThreadsOrBlocking) {
  const Geometry g{"channel", {5, 9, 13}, {1, 0, 0}, true};
  struct Case {
    int threads;
    std::vector<std::string> words;
  } cases[] = {
      {3, {}},                                            // slabs of uneven width
      {7, {}},                                            // more threads than x planes
      {2, {"-blk", "2"}},                                 // blocks of two cells on every axis
      {4, {"-blk-x", "1", "-blk-y", "3", "-blk-z", "5"}},  // blocks that do not divide the lattice
      {2, {"-blk", "2147483647"}},                        // one block, stepping must not overflow
  };
  for (const KernelCase& k : AllKernels()) {
    Lattice lat(g);
    // The baseline uses the ambient thread count and default blocking. The cases below start from
    // the same seed and run the same four steps, so only the team and the traversal differ.
    State plain(k, lat);
    RandomState(plain, 9);
    RunParams params = Params(4);
    plain.kd->kernel(&lat.ld, plain.kd, &params);
    const std::vector<double> expect = Snapshot(plain);
    for (const Case& c : cases) {
      WithThreads(c.threads, [&] {
        State s(k, lat, c.words);
        RandomState(s, 9);
        s.kd->kernel(&lat.ld, s.kd, &params);
        EXPECT_LT(MaxDifference(Snapshot(s), expect), 1e-15) << k.name << ", " << c.threads << " threads";
      });
    }
  }
}

// Leaves a freed heap block of the given size full of NaN patterns, so that a set-up that
// leaves cells unwritten is caught reading them.
void PoisonHeap(size_t bytes) {
  void* p = nullptr;
  // ASSERT returns from this helper only, not from the calling test, so after a failed allocation
  // the test goes on without poisoned memory.
  ASSERT_EQ(posix_memalign(&p, 4096, bytes), 0);
  std::fill((double*)p, (double*)p + bytes / sizeof(double), NAN);
  // The pattern reaches the set-up only if the allocator hands this block out again, so callers
  // poison with the size of the PDF array and do it directly before building the State.
  free(p);
}

TEST(AaKernels, AllZeroStartStaysZero) {
  // Fluid faces that are not periodic: the first odd step reads their ghost cells.
  const Geometry open{"open faces", {4, 5, 3}, {0, 0, 0}, false};
  for (const KernelCase& k : AllKernels())
    for (const Geometry& g : kGeometries) {
      for (bool fluidFaces : {false, true}) {
        Lattice lat(fluidFaces ? open : g);
        // Overwrites the walls that the Lattice constructor made, so fluid nodes touch the
        // non-periodic faces.
        if (fluidFaces) std::fill(lat.ld.nodeTypes, lat.ld.nodeTypes + lat.ld.nNodes, (int32_t)LatNodeFluid);
        // Allocated cells times 152 bytes, which is 19 doubles. The open lattice with a scalar
        // kernel takes 6 * 7 * 5 * 152 = 31920 bytes.
        PoisonHeap((size_t)(lat.ld.dims[0] + 2) * (lat.ld.dims[1] + 2) * (lat.ld.dims[2] + k.zExtent) * 152);
        State s(k, lat);
        // Three requested steps run as four, so two odd steps are included.
        RunParams params = Params(3);
        s.kd->kernel(&lat.ld, s.kd, &params);
        // The comparison is exact, and a NaN fails it too, because NaN is not equal to 0.0.
        for (double v : Snapshot(s)) ASSERT_EQ(v, 0.0) << k.name << ", " << (fluidFaces ? open : g).name;
      }
    }
}

// ---------------------------------------------------------------------------------------------
// Parity-aware accessors.

TEST(AaAccessors, AddressTheSlotOfTheParityOnANonCubicLattice) {
  const Geometry g{"fluid", {3, 4, 5}, {1, 1, 1}, false};
  for (const KernelCase& k : AllKernels()) {
    Lattice lat(g);
    State s(k, lat);
    KernelData* kd = s.kd;
    const int32_t gx = 3 + 2, gy = 4 + 2, gz = 5 + k.zExtent;
    EXPECT_EQ(kd->globalDims[0], gx);
    EXPECT_EQ(kd->globalDims[1], gy);
    EXPECT_EQ(kd->globalDims[2], gz);
    // Expected index, with z running fastest among the cells. In the scalar layouts, where gx, gy
    // and gz are 5, 6 and 7, cell (1, 1, 1) with d = 0 is at ((1 * 6 + 1) * 7 + 1) * 19 = 950 in
    // AoS, and with d = 2 at ((2 * 5 + 1) * 6 + 1) * 7 + 1 = 470 in SoA.
    auto slot = [&](int32_t i, int32_t j, int32_t kk, int32_t d) -> int64_t {
      return k.aos ? (((int64_t)i * gy + j) * gz + kk) * 19 + d : (((int64_t)d * gx + i) * gy + j) * gz + kk;
    };
    for (int32_t iteration : {-1, 0, 1, 2, 3}) {
      // Sets the counter by hand to choose the parity without running a step; the loops below then
      // write every slot they read.
      s.Aa()->iteration = iteration;
      // Tests for != 0 because -1 % 2 is -1 in C++. On odd counts, and on the initial -1, a PDF
      // lies in its node's own cell; on even counts it lies one cell upstream under the inverse
      // direction. For x = 0 and a direction with x component 1 that is ghost plane 0.
      const bool own = iteration % 2 != 0;
      for (int32_t z = 0; z < 5; ++z)
        for (int32_t y = 0; y < 4; ++y)
          for (int32_t x = 0; x < 3; ++x) {
            double written[N_D3Q19];
            for (int32_t d = 0; d < N_D3Q19; ++d) {
              // Differs for every node and direction within one iteration, so a wrong slot shows
              // up as a wrong value. Iteration 2, node (1, 3, 4) and d = 7 give 2134.07.
              const double v = 1000.0 * iteration + 100.0 * x + 10.0 * y + z + d / 100.0;
              written[d] = v;
              kd->bcSetPdf(kd, x, y, z, d, v);
              const int64_t want = own ? slot(x + 1, y + 1, z + 1, d)
                                       : slot(x + 1 - D3Q19_X[d], y + 1 - D3Q19_Y[d], z + 1 - D3Q19_Z[d], D3Q19_INV[d]);
              ASSERT_EQ(kd->currentPdfs[want], v) << k.name << " iteration " << iteration << " d " << d;
              PdfT back = -1.0;
              kd->bcGetPdf(kd, x, y, z, d, &back);
              ASSERT_EQ(back, v);
            }
            PdfT node[N_D3Q19];
            kd->getNode(kd, x, y, z, node);
            for (int32_t d = 0; d < N_D3Q19; ++d) ASSERT_EQ(node[d], written[d]) << k.name << " d " << d;
            // Flips the signs so that, zero aside, the values setNode writes differ from those
            // bcSetPdf left; reading stale slots then fails.
            for (double& v : written) v = -v;
            kd->setNode(kd, x, y, z, written);
            for (int32_t d = 0; d < N_D3Q19; ++d) {
              PdfT back = 0.0;
              kd->bcGetPdf(kd, x, y, z, d, &back);
              ASSERT_EQ(back, written[d]) << k.name << " iteration " << iteration << " d " << d;
            }
          }
      // Each (node, direction) of the parity has a slot of its own: nothing written later
      // overwrote an earlier node.
      for (int32_t z = 0; z < 5; ++z)
        for (int32_t y = 0; y < 4; ++y)
          for (int32_t x = 0; x < 3; ++x) {
            // Expects the negated values, since setNode was the last to write each node.
            PdfT node[N_D3Q19];
            kd->getNode(kd, x, y, z, node);
            for (int32_t d = 0; d < N_D3Q19; ++d)
              ASSERT_EQ(node[d], -(1000.0 * iteration + 100.0 * x + 10.0 * y + z + d / 100.0));
          }
    }
  }
}

TEST(AaAccessors, SetUpLeavesEveryCellZero) {
  const Geometry g{"box", {4, 5, 3}, {0, 1, 0}, true};
  for (const KernelCase& k : AllKernels()) {
    Lattice lat(g);
    PoisonHeap((size_t)(4 + 2) * (5 + 2) * (3 + k.zExtent) * 152);
    State s(k, lat);
    EXPECT_EQ(s.Aa()->iteration, -1);
    // The AA scheme streams in place, so there is one PDF array and the second pointer stays null.
    EXPECT_EQ(s.kd->pdfs[1], nullptr);
    EXPECT_EQ(s.kd->currentPdfs, s.kd->pdfs[0]);
    EXPECT_EQ(s.kd->loopBalance, 304.0);
    const int64_t n = (int64_t)s.kd->globalDims[0] * s.kd->globalDims[1] * s.kd->globalDims[2] * N_D3Q19;
    int64_t nonZero = 0;
    // Written as a negated equality, so a NaN from the poisoned heap counts as non-zero.
    for (int64_t i = 0; i < n; ++i) nonZero += !(s.kd->currentPdfs[i] == 0.0);
    EXPECT_EQ(nonZero, 0) << k.name;  // ghost and padding cells included
  }
}

// ---------------------------------------------------------------------------------------------
// Set-up report.

TEST(AaSetup, ReportLines) {
  // The numbers follow from the allocated extents: 10 nodes plus 2 ghost cells make 12 per axis,
  // 12 * 12 * 12 = 1728 cells, and at 152 bytes each 262656 bytes.
  struct Case {
    const char* kernel;
    Geometry g;
    const char* lines;
  } cases[] = {
      {"aa-soa", {"fluid", {10, 10, 10}, {0, 0, 0}, false},
       "# blocking x:  12 y:  12 z:  12\n"
       "# allocating data for 1728 LB nodes with padding (262656 bytes = 0.250488 MiB for the single lattice)\n"
       "# allocating 0 indices for bounce back pdfs (0 b for source and destination array)\n"},
      {"aa-aos", {"fluid", {3, 3, 3}, {1, 1, 1}, false},
       "# blocking x:   5 y:   5 z:   5\n"
       "# allocating data for 125 LB nodes with padding (19000 bytes = 0.018120 MiB for the single lattice)\n"
       "# allocating 234 indices for bounce back pdfs ( 1.83e+00 KiB for source and destination array)\n"},
  };
  for (const Case& c : cases) {
    for (const KernelCase& k : AllKernels()) {
      if (std::string(k.name) != c.kernel) continue;
      Lattice lat(c.g);
      // An all-fluid lattice: no wall layer.
      for (int32_t i = 0; i < lat.ld.nNodes; ++i) lat.ld.nodeTypes[i] = LatNodeFluid;
      State s(k, lat);
      EXPECT_EQ(s.setupOutput, c.lines) << c.kernel;
      // In the periodic 3 x 3 x 3 box each of the 6 axis directions leaves the lattice from 9
      // nodes and each of the 12 diagonals from 27 - 2 * 2 * 3 = 15, so 54 + 180 = 234 PDFs cross
      // a face.
      EXPECT_EQ(s.kd->nBounceBackPdfs, c.g.periodic[0] ? 234 : 0);
    }
  }
}

TEST(AaSetup, VectorZBlockingFactorIsRoundedDownToAMultipleOfVsize) {
  const Geometry g{"fluid", {10, 10, 10}, {1, 1, 1}, false};
  auto warning = [](int32_t to) {
    return "WARNING: blocking factor for z direction must be a multiple of VSIZE = " + std::to_string(VSIZE) +
           ", adjusting it to " + std::to_string(to) + ".\n";
  };
  auto blocking = [](int32_t z) {
    char line[64];
    snprintf(line, sizeof line, "# blocking x: %3d y: %3d z: %3d\n", 12, 12, z);
    return std::string(line);
  };
  // With 8 lanes, 7 is rounded down to 0, and 0 selects the whole allocated extent, 10 + 8 = 18;
  // 20 becomes 16. Factors 16 and 0 are already multiples, so no warning is expected for them.
  struct Case {
    std::string blkZ;
    std::string expect;
  } cases[] = {
      {std::to_string(VSIZE - 1), warning(0) + blocking(10 + VSIZE)},
      {std::to_string(2 * VSIZE + VSIZE / 2), warning(2 * VSIZE) + blocking(2 * VSIZE)},
      {std::to_string(2 * VSIZE), blocking(2 * VSIZE)},
      {"0", blocking(10 + VSIZE)},
  };
  for (const Case& c : cases) {
    std::string first;
    for (const KernelCase& k : kVectorKernels) {
      Lattice lat(g);
      State s(k, lat, {"-blk-z", c.blkZ});
      // Compares only the beginning of the output, as the allocation lines follow the blocking
      // line.
      EXPECT_EQ(s.setupOutput.substr(0, c.expect.size()), c.expect) << k.name;
      EXPECT_NE(s.setupOutput.find("# allocating data for " + std::to_string(12 * 12 * (10 + VSIZE)) + " LB nodes"),
                std::string::npos);
      if (first.empty()) first = s.setupOutput;
      EXPECT_EQ(s.setupOutput, first) << "aa-vec-sl-soa reports the set-up of aa-vec-soa";
    }
  }
}

TEST(AaSetup, BlockingFactorsDefaultToTheAllocatedExtents) {
  const Geometry g{"box", {6, 4, 5}, {0, 0, 0}, false};
  for (const KernelCase& k : AllKernels()) {
    Lattice lat(g);
    // An explicit 0 for y and a missing z factor both select the allocated extent: 4 + 2 = 6 for y
    // and 5 + zExtent for z.
    State s(k, lat, {"-blk-x", "3", "-blk-y", "0"});
    EXPECT_EQ(s.Aa()->kdBlk.blkX, 3);
    EXPECT_EQ(s.Aa()->kdBlk.blkY, 6);
    EXPECT_EQ(s.Aa()->kdBlk.blkZ, 5 + k.zExtent);
  }
}

TEST(AaSetup, RefusesALatticeOfMoreThan2To31PdfsWithItsGhostLayer) {
  // 19 * 12600000 PDFs pass the driver's limit; with the ghost layer there are 9 * 12600002 cells.
  ProcessResult r = RunCalmora({"-kernel", "aa-soa", "-dims", "1x1x12600000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.HasOutLine(
      "# allocating data for 113400018 LB nodes with padding (17236802736 bytes = 16438.296066 MiB for the single "
      "lattice)"))
      << r.out;
  // The ghost layer is what exceeds the limit: 113400018 cells times 19 are 2154600342 PDFs, above
  // 2147483648, while the lattice alone has 239400000.
  EXPECT_TRUE(r.HasOutLine("ERROR: number of PDFs exceed 2^31.")) << r.out;
}

TEST(AaSetup, KernelsRunFromTheCommandLine) {
  for (const KernelCase& k : AllKernels()) {
    // Words after "--" are meant for the kernel, as the blocking line checked below confirms.
    ProcessResult r = RunCalmora({"-kernel", k.name, "-dims", "12x10x9", "-geometry", "channel", "-iterations", "3",
                                  "-t", "2", "--", "-blk", "8"});
    EXPECT_EQ(r.status, 0) << k.name << "\n" << r.out << r.err;
    // The factor 8 is a multiple of both lane counts the vector layer offers, 4 and 8, so the z
    // value appears unadjusted for the vector kernels too.
    EXPECT_TRUE(r.HasOutLine("# blocking x:   8 y:   8 z:   8")) << r.out;
    EXPECT_NE(r.out.find("iter: 3  fnodes:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kernel: " + std::string(k.name) + "  B  dp"), std::string::npos) << r.out;
  }
}

// With OMP_NUM_THREADS=4,1 a region reads 1 as its own maximum thread count: the hand split of
// the vector kernels must come from the team the driver set up.
TEST(AaSetup, VectorKernelsSplitForTheDriversTeam) {
  for (const KernelCase& k : kVectorKernels) {
    ProcessResult r = RunCalmora({"-kernel", k.name, "-dims", "16x8x12", "-geometry", "channel", "-iterations", "2",
                                  "-t", "4"},
                                 {{"OMP_NUM_THREADS", "4,1"}});
    EXPECT_EQ(r.status, 0) << k.name << "\n" << r.out << r.err;
    EXPECT_TRUE(r.HasOutLine("# iter:    2   avg density: 0.000000e+00")) << r.out;
  }
}

// ---------------------------------------------------------------------------------------------
// PDF dump of the single-loop vector kernel.

namespace {
// The fixed 7 and "lbl" come back in the prefix of the dumped lines, as in "D [ 7][10][lbl]". The
// return code is stored only if the caller passes a pointer for it.
std::string Dump(State& s, int zStart, int zStop, int dir, int* result = nullptr) {
  testing::internal::CaptureStdout();
  const int rc = DumpPdfs(&s.lat.ld, s.kd, zStart, zStop, 7, "lbl", dir);
  if (result != nullptr) *result = rc;
  return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(AaDumpPdfs, PrintsTheStoredSlotsOfOneDirection) {
  const Geometry g{"fluid", {2, 3, 2}, {1, 1, 1}, false};
  Lattice lat(g);
  State s(kVectorKernels[1], lat);
  const int32_t gx = 4, gy = 5, gz = 2 + VSIZE;
  const int dir = D3Q19_TE;
  // A marker in cell (1, 2, 3) of the direction, and one in another direction of that cell.
  s.kd->currentPdfs[(((int64_t)dir * gx + 1) * gy + 2) * gz + 3] = 0.25;
  // The second marker must not show up in the dump, which would happen if the direction offset
  // were wrong by one.
  s.kd->currentPdfs[(((int64_t)(dir + 1) * gx + 1) * gy + 2) * gz + 3] = 0.5;

  const std::vector<std::string> lines = SplitLines(Dump(s, 0, -1, dir));
  // One header, then for each plane a heading and gy rows. With 8 lanes gz is 10, which makes 1 +
  // 10 * 6 = 61 lines.
  ASSERT_EQ(lines.size(), (size_t)(1 + gz * (1 + gy)));
  EXPECT_EQ(lines[0], "D iter: 7 dir: 10 TE");
  // Planes are printed from the top one down, whereas rows within a plane ascend, so the last line
  // is row 4 of plane 0.
  EXPECT_EQ(lines[1], "D [ 7][10][lbl] plane  " + std::to_string(gz - 1));
  EXPECT_EQ(lines.back().substr(0, 20), "D [ 7][10][lbl]  4  ");
  const std::string zero = "0.0000000000000000e+00 ";
  // Plane 3 comes (gz - 1 - 3) planes after the top one; its row 2 holds the marker at x = 1.
  const size_t plane3 = 1 + (size_t)(gz - 1 - 3) * (1 + gy);
  EXPECT_EQ(lines[plane3], "D [ 7][10][lbl] plane  3");
  EXPECT_EQ(lines[plane3 + 1 + 2], "D [ 7][10][lbl]  2  " + zero + "2.5000000000000000e-01 " + zero + zero);
  EXPECT_EQ(lines[plane3 + 1 + 1], "D [ 7][10][lbl]  1  " + zero + zero + zero + zero);
}

TEST(AaDumpPdfs, PlaneRangeAndDirectionAreChecked) {
  const Geometry g{"fluid", {2, 3, 2}, {1, 1, 1}, false};
  Lattice lat(g);
  State s(kVectorKernels[1], lat);
  const int32_t gz = 2 + VSIZE;
  const std::string all = Dump(s, 0, -1, 0);
  EXPECT_EQ(Dump(s, -1, -1, 0), all);
  EXPECT_EQ(Dump(s, -5, 1000, 0), all);  // clamped to the allocated planes
  // A start above the stop, or beyond the last plane as in the next check, is not an error: only
  // the header line is printed.
  EXPECT_EQ(Dump(s, 3, 2, 0), "D iter: 7 dir: 0 N\n");
  EXPECT_EQ(Dump(s, gz, -1, 0), "D iter: 7 dir: 0 N\n");
  // Direction 18 is the last valid one. A single plane gives a header, a plane heading and 5 rows,
  // 7 lines in all.
  EXPECT_EQ(SplitLines(Dump(s, 1, 1, 18)).size(), (size_t)(1 + 1 + 5));
  for (int dir : {-1, 19, 1000}) {
    int rc = 0;
    // An invalid direction is refused before the header is printed, so the output is empty and the
    // call returns -1.
    EXPECT_EQ(Dump(s, 0, -1, dir, &rc), "") << dir;
    EXPECT_EQ(rc, -1);
  }
}
