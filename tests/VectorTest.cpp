/*
 * Checks the vector layer lane by lane against scalar arithmetic, from single operations up to a
 * whole TRT collision. Inputs come from seeded generators or simple ramps, go through loads or
 * gathers into VecD and VecI, and are read back with Lane or a store. Arithmetic is compared bit
 * for bit, with the expected value rounded once or twice according to kVecFusedMultiplyAdd. The
 * collision test allows a small tolerance instead, and alignment checks are tested only in builds
 * that define the macros for them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/Trt.h"
#include "platform/Vector.h"

namespace {

// The fixed buffers below are sized for at most 8 lanes, so a wider vector needs them enlarged.
constexpr int L = kVecLanes;

// The generator is taken by reference, so successive calls continue one sequence and give
// different operands; changing the order of calls changes the data.
std::vector<double> RandomValues(std::mt19937& gen, int n, double lo = -2.0, double hi = 2.0) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// Bitwise equality, so that signed zeros and NaNs compare as the hardware leaves them.
::testing::AssertionResult SameBits(double got, double want) {
  if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " != " << want;
}

// A product rounded on its own, out of reach of multiply-add contraction.
double Product(double a, double b) {
  volatile double p = a * b;
  return p;
}

// Gives the reference for all four multiply-add forms, which callers select by negating a or c: a
// * b - c is FusedOrNot(a, b, -c). The bitwise comparison needs the same number of roundings as
// the vector code, hence the two branches.
double FusedOrNot(double a, double b, double c) { return kVecFusedMultiplyAdd ? std::fma(a, b, c) : Product(a, b) + c; }

}  // namespace

TEST(Vector, LaneCountMatchesTheBuild) {
  EXPECT_EQ(L, VSIZE);
  EXPECT_EQ(kVecBytes, 8 * VSIZE);
  EXPECT_GE(alignof(VecD), sizeof(double));
}

TEST(Vector, ArithmeticIsLaneWise) {
  std::mt19937 gen(7);
  const auto a = RandomValues(gen, L), b = RandomValues(gen, L), c = RandomValues(gen, L);
  const VecD va = LoadU(a.data()), vb = LoadU(b.data()), vc = LoadU(c.data());
  // Each row pairs a vector result with a scalar function of the same three operands; unused ones
  // are ignored. The mixed row needs no guard against contraction, because doubling is exact and
  // only the subtraction rounds.
  struct Op {
    const char* name;
    VecD got;
    double (*want)(double, double, double);
  } ops[] = {
      {"add", va + vb, [](double x, double y, double) { return x + y; }},
      {"sub", va - vb, [](double x, double y, double) { return x - y; }},
      {"mul", va * vb, [](double x, double y, double) { return x * y; }},
      {"neg", -va, [](double x, double, double) { return -x; }},
      {"fma", Fma(va, vb, vc), [](double x, double y, double z) { return FusedOrNot(x, y, z); }},
      {"fms", Fms(va, vb, vc), [](double x, double y, double z) { return FusedOrNot(x, y, -z); }},
      {"fnma", Fnma(va, vb, vc), [](double x, double y, double z) { return FusedOrNot(-x, y, z); }},
      {"fnms", Fnms(va, vb, vc), [](double x, double y, double z) { return FusedOrNot(-x, y, -z); }},
      {"broadcast", VecD(0.375), [](double, double, double) { return 0.375; }},
      {"mixed", va * 2.0 - 1.0, [](double x, double, double) { return x * 2.0 - 1.0; }},
  };
  for (const Op& op : ops)
    for (int l = 0; l < L; ++l) EXPECT_TRUE(SameBits(Lane(op.got, l), op.want(a[l], b[l], c[l]))) << op.name << " lane " << l;

  // Compound forms, one at a time (a chain of them may contract into multiply-adds).
  VecD sum = va, diff = va, prod = va;
  sum += vb;
  diff -= vb;
  prod *= vb;
  for (int l = 0; l < L; ++l) {
    EXPECT_TRUE(SameBits(Lane(sum, l), a[l] + b[l])) << "+= lane " << l;
    EXPECT_TRUE(SameBits(Lane(diff, l), a[l] - b[l])) << "-= lane " << l;
    EXPECT_TRUE(SameBits(Lane(prod, l), a[l] * b[l])) << "*= lane " << l;
  }
}

TEST(Vector, FusedFormsRoundOnce) {
  if (!kVecFusedMultiplyAdd) GTEST_SKIP() << "this target has no fused multiply-add";
  // (1 + e)(1 - e) - 1 = -e^2 exactly, which a separately rounded product loses.
  const double e = std::ldexp(1.0, -30);
  // With e = 2^-30 the exact product is 1 - 2^-60, which rounds to 1 in a double. Rounding twice
  // would therefore give 0 in both checks instead of -2^-60 and 2^-60.
  const VecD r = Fms(VecD(1.0 + e), VecD(1.0 - e), VecD(1.0));
  const VecD n = Fnma(VecD(1.0 + e), VecD(1.0 - e), VecD(1.0));
  for (int l = 0; l < L; ++l) {
    EXPECT_EQ(Lane(r, l), -e * e);
    EXPECT_EQ(Lane(n, l), e * e);
  }
}

// Every load and store moves exactly its L doubles: guard values around them stay untouched.
TEST(Vector, LoadsAndStoresMoveExactlyOneVector) {
  // Four vectors long, so that the largest offset, 2L - 1, still leaves guard elements on both
  // sides: with L = 4 it covers elements 7 to 10 of 16.
  alignas(64) double src[4 * 8], dst[4 * 8];
  for (int i = 0; i < 4 * L; ++i) src[i] = 100.0 + i;
  // Offset L is one whole vector past the boundary, which satisfies an alignment of L * 8 bytes
  // but not always 64. The non-temporal store is paired with LoadA, as only its store side
  // differs.
  struct Case {
    const char* name;
    int offset;  // in doubles from a 64-byte boundary
    void (*store)(double*, VecD);
    VecD (*load)(const double*);
  } cases[] = {
      {"aligned", L, StoreA, LoadA},
      {"unaligned", L + 1, StoreU, LoadU},
      {"unaligned, other offset", L + L - 1, StoreU, LoadU},
      {"non-temporal", L, StoreNT, LoadA},
  };
  for (const Case& c : cases) {
    // The source values start at 100, so -1 can't be mistaken for copied data, and the reset keeps
    // one case from hiding a missing store in the next.
    for (int i = 0; i < 4 * L; ++i) dst[i] = -1.0;
    const VecD v = c.load(src + c.offset);
    for (int l = 0; l < L; ++l) EXPECT_EQ(Lane(v, l), src[c.offset + l]) << c.name << " load lane " << l;
    c.store(dst + c.offset, v);
    for (int i = 0; i < 4 * L; ++i) {
      const bool inside = i >= c.offset && i < c.offset + L;
      EXPECT_EQ(dst[i], inside ? src[i] : -1.0) << c.name << " store, element " << i;
    }
  }
}

TEST(Vector, IndexVectors) {
  alignas(64) int32_t idx[2 * 8];
  for (int i = 0; i < 2 * L; ++i) idx[i] = 10 * i - 3;
  // The unaligned load starts one element in and reads up to idx[L], which is why the array holds
  // two vectors.
  const VecI a = LoadIdxA(idx), u = LoadIdxU(idx + 1);
  // Signed overflow is undefined for a plain int32_t, but the vector addition has to wrap:
  // INT32_MAX + 1 becomes INT32_MIN.
  const VecI s = a + VecI(8), w = VecI(INT32_MAX) + VecI(1);
  for (int l = 0; l < L; ++l) {
    EXPECT_EQ(Lane(a, l), idx[l]);
    EXPECT_EQ(Lane(u, l), idx[l + 1]);
    EXPECT_EQ(Lane(s, l), idx[l] + 8);
    EXPECT_EQ(Lane(w, l), INT32_MIN) << "32-bit lanes wrap";
  }
}

TEST(Vector, GatherAndScatterFollowTheIndices) {
  std::mt19937 gen(11);
  const int n = 1000;
  const auto data = RandomValues(gen, n);
  // Distinct indices spread over the array, not in lane order, including 0 and n - 1.
  int32_t idx[8];
  std::vector<int32_t> perm(n);
  for (int i = 0; i < n; ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), gen);
  for (int l = 0; l < L; ++l) idx[l] = perm[l];
  // Forces both ends of the array into the set. With a single lane the next assignment wins and
  // only index 0 is used.
  idx[0] = n - 1;
  idx[L - 1] = 0;
  const VecI vi = LoadIdxU(idx);

  const VecD g = Gather(data.data(), vi);
  for (int l = 0; l < L; ++l) EXPECT_EQ(Lane(g, l), data[idx[l]]) << "gather lane " << l;

  // A gather from an offset base: the indices are relative to it.
  const VecD g2 = Gather(data.data() + 5, LoadIdxU(idx) + VecI(-5));
  // Index 0 in the last lane becomes -5 on a base 5 elements in, so reaching data[0] depends on
  // negative indices being sign-extended.
  for (int l = 0; l < L; ++l) EXPECT_EQ(Lane(g2, l), data[idx[l]]) << "offset gather lane " << l;

  std::vector<double> out(n, 0.0);
  // Adding 1 sets the scattered values apart from the gathered ones, so the check below sees the
  // stored result.
  Scatter(out.data(), vi, g + 1.0);
  int written = 0;
  for (int i = 0; i < n; ++i) {
    if (out[i] != 0.0) {
      ++written;
      EXPECT_EQ(out[i], data[i] + 1.0) << "element " << i;
    }
  }
  // Catches both missing and stray writes. The count relies on the lanes having different indices,
  // since two lanes sharing one would fill a single slot.
  EXPECT_EQ(written, L);
}

TEST(Vector, ScatterOfEqualIndicesKeepsTheHighestLane) {
  alignas(64) double lanes[8];
  for (int l = 0; l < L; ++l) lanes[l] = l + 1.0;
  double out[2] = {0.0, 0.0};
  // All lanes target out[1] with the values 1 to L, so the scatter must act as if it stored in
  // ascending lane order, leaving L there.
  Scatter(out, VecI(1), LoadA(lanes));
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], static_cast<double>(L));
}

// The vector TRT is the shared template instantiated with VecD: on SoA data it must give, lane
// by lane, what the scalar collision gives each node (up to fused multiply-add rounding).
TEST(Vector, TrtCollisionMatchesTheScalarOneLaneByLane) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(0.7, 1.3);
  const TrtRates rateSets[] = {TrtFixedRates(), TrtDerivedRates(1.0), TrtDerivedRates(0.6)};
  for (const TrtRates r : rateSets) {
    const TrtConstants<double> cs(r);
    const TrtConstants<VecD> cv(r);
    for (int trial = 0; trial < 20; ++trial) {
      // SoA block of L nodes: direction d of node l at d*L + l, a node offset off an alignment.
      std::vector<double> soa(N_D3Q19 * L + 1), outv(N_D3Q19 * L + 1);
      // The leading 1 shifts the whole block by one double, so the code must use LoadU and StoreU.
      // With L = 4, direction 2 of node 3 sits at 1 + 8 + 3 = 12.
      for (int d = 0; d < N_D3Q19; ++d)
        for (int l = 0; l < L; ++l) soa[1 + d * L + l] = D3Q19Weight(d) * u(gen);
      VecD f[N_D3Q19], o[N_D3Q19];
      for (int d = 0; d < N_D3Q19; ++d) f[d] = LoadU(&soa[1 + d * L]);
      TrtCollide(f, o, cv);
      for (int d = 0; d < N_D3Q19; ++d) StoreU(&outv[1 + d * L], o[d]);
      for (int l = 0; l < L; ++l) {
        double fs[N_D3Q19], os[N_D3Q19];
        // Picks one node out of the block with a stride of L, giving the scalar collision the same
        // input as lane l.
        for (int d = 0; d < N_D3Q19; ++d) fs[d] = soa[1 + d * L + l];
        TrtCollide(fs, os, cs);
        // ASSERT ends the test at the first mismatch; otherwise one wrong formula could report a
        // failure for each direction, lane and trial.
        for (int d = 0; d < N_D3Q19; ++d)
          ASSERT_NEAR(outv[1 + d * L + l], os[d], 1e-15)
              << "rates " << r.omegaEven << "/" << r.omegaOdd << " lane " << l << " direction " << D3Q19_NAMES[d];
      }
    }
  }
}

#if defined(CALMORA_SANITIZE) && defined(VECTOR_EMULATED)
TEST(VectorDeathTest, AlignedOperationsCheckTheirAlignment) {
  // The threadsafe style starts the test program afresh for each death check, and the child runs
  // this test again up to the statement that should die.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  alignas(64) double buf[3 * 8] = {};
  alignas(64) int32_t idx[2 * 8] = {};
  double* odd = buf + 1;
  EXPECT_DEATH(LoadA(odd), "aligned load at .* is not 64-byte aligned");
  EXPECT_DEATH(StoreA(odd, VecD(1.0)), "aligned store at .* is not 64-byte aligned");
  // Four doubles are 32 bytes, so this address would pass a 32-byte check and shows that the full
  // 64 are required. Likewise idx + 4 below is only 16 bytes in, while idx + 8 is 32 and passes.
  EXPECT_DEATH(StoreNT(buf + 4, VecD(1.0)), "non-temporal store at .* is not 64-byte aligned");
  EXPECT_DEATH(LoadIdxA(idx + 4), "aligned index load at .* is not 32-byte aligned");
  // Aligned addresses pass.
  StoreNT(buf + 8, LoadA(buf));
  EXPECT_EQ(Lane(LoadIdxA(idx + 8), 0), 0);
}
#endif
