/*
 * Checks the TRT collision and its relaxation rates against plain scalar formulas. Moments sums a
 * node's density and momentum, Feq turns them into one direction's equilibrium, and the main test
 * relaxes towards that by hand and compares with TrtCollide. The other tests pin the derived odd
 * rate and the states a collision must leave unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kernels/Trt.h"

namespace {

void Moments(const double* f, double& rho, double& ux, double& uy, double& uz) {
  rho = ux = uy = uz = 0.0;
  for (int d = 0; d < N_D3Q19; ++d) {
    rho += f[d];
    ux += f[d] * D3Q19_X[d];
    uy += f[d] * D3Q19_Y[d];
    uz += f[d] * D3Q19_Z[d];
  }
}

// Takes the sums of Moments as they are, not divided by rho; rho enters only the constant term.
double Feq(int d, double rho, double ux, double uy, double uz) {
  const double cu = D3Q19_X[d] * ux + D3Q19_Y[d] * uy + D3Q19_Z[d] * uz;
  return D3Q19Weight(d) * (rho + 3.0 * cu + 4.5 * cu * cu - 1.5 * (ux * ux + uy * uy + uz * uz));
}

void RandomNode(std::mt19937& gen, double* f) {
  std::uniform_real_distribution<double> u(0.8, 1.2);
  for (int d = 0; d < N_D3Q19; ++d) f[d] = D3Q19Weight(d) * u(gen);
}

}  // namespace

// The expected pairs follow odd = 3(2 - even)/(3 - even): 0.5 gives 4.5/2.5 = 1.8.
TEST(Trt, DerivedRates) {
  struct Case {
    double omega, odd, tol;
  } cases[] = {{1.0, 1.5, 1e-15}, {0.5, 1.8, 4e-16}, {1.5, 1.0, 1e-15}, {2.0, 0.0, 0.0}};
  for (const auto& c : cases) {
    const TrtRates r = TrtDerivedRates(c.omega);
    EXPECT_EQ(r.omegaEven, c.omega);
    EXPECT_NEAR(r.omegaOdd, c.odd, c.tol) << "omega " << c.omega;
  }
  // One double below 1.8, compared exactly, so even a reordering of the arithmetic can fail here.
  EXPECT_EQ(TrtDerivedRates(0.5).omegaOdd, 1.7999999999999998);
  EXPECT_NEAR(TrtDerivedRates(1.8).omegaOdd, 0.5, 0.01);
  EXPECT_EQ(TrtDerivedRates(0.0).omegaOdd, 2.0);
  EXPECT_EQ(TrtDerivedRates(0.0).omegaEven, 0.0);
}

TEST(Trt, MatchesTheTrtRelaxationOfTheEquilibrium) {
  std::mt19937 gen(42);
  // With both rates at 1 the even and odd parts add up to f - feq, so the output is the
  // equilibrium itself.
  const TrtRates rates[] = {TrtFixedRates(), TrtDerivedRates(1.3), {1.0, 1.0}};
  for (const TrtRates r : rates) {
    TrtConstants<double> c(r);
    double f[19], out[19];
    RandomNode(gen, f);
    TrtCollide(f, out, c);
    double rho, ux, uy, uz;
    Moments(f, rho, ux, uy, uz);
    for (int d = 0; d < N_D3Q19; ++d) {
      const int e = D3Q19_INV[d];
      const double fe = Feq(d, rho, ux, uy, uz), fee = Feq(e, rho, ux, uy, uz);
      const double even = 0.5 * (f[d] + f[e]) - 0.5 * (fe + fee);
      const double odd = 0.5 * (f[d] - f[e]) - 0.5 * (fe - fee);
      const double expect = d == D3Q19_C ? f[d] - r.omegaEven * (f[d] - fe) : f[d] - r.omegaEven * even - r.omegaOdd * odd;
      EXPECT_NEAR(out[d], expect, 1e-15) << "direction " << D3Q19_NAMES[d];
    }
    double rho2, ux2, uy2, uz2;
    Moments(out, rho2, ux2, uy2, uz2);
    EXPECT_NEAR(rho2, rho, 1e-14);
    EXPECT_NEAR(ux2, ux, 1e-15);
    EXPECT_NEAR(uy2, uy, 1e-15);
    EXPECT_NEAR(uz2, uz, 1e-15);
  }
}

TEST(Trt, ZeroAndRestStatesAreFixedPoints) {
  TrtConstants<double> c(TrtFixedRates());
  double zero[19] = {}, out[19];
  TrtCollide(zero, out, c);
  for (double v : out) EXPECT_EQ(v, 0.0);
  double rest[19];
  // Without momentum the equilibrium is weight times density, so nothing is left to relax.
  for (int d = 0; d < N_D3Q19; ++d) rest[d] = D3Q19Weight(d) * 1.3;
  TrtCollide(rest, out, c);
  for (int d = 0; d < N_D3Q19; ++d) EXPECT_NEAR(out[d], rest[d], 4e-16);
}
