// The pure parts of -verify: number texts, the settle count, where the walls are, the force range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "driver/Verify.h"

namespace {

TEST(VerifyShortest, ReadsBackAsTheValue) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{1.8, "1.8"},    {1.8000001, "1.8000001"},           {1e-320, "1e-320"}, {-0.0, "-0"},
               {1e-5, "1e-05"}, {0.1 + 0.2, "0.30000000000000004"}, {2.0, "2"}};
  for (const auto& c : cases) {
    const std::string text = VerifyShortest(c.v).text;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(strtod(text.c_str(), nullptr), c.v) << text;
  }
  EXPECT_EQ(std::string(VerifyShortest(NAN).text), "nan");
  EXPECT_EQ(std::string(VerifyShortest(-INFINITY).text), "-inf");
}

TEST(VerifySettleSteps, ViscousTimeOrRelaxation) {
  // The default channel at the fixed rates' viscosity takes exactly 10000 steps.
  EXPECT_EQ(VerifySettleSteps(16, 1.8, kRatesFixed), 10000.0);
  EXPECT_EQ(VerifySettleSteps(16, 1.8, kRatesDerived), 10000.0);
  // Four times the width squared, and the count is even.
  const double wide = VerifySettleSteps(30, 1.8, kRatesFixed);
  EXPECT_NEAR(wide, 40000.0, 2.0);
  EXPECT_EQ(std::fmod(wide, 2.0), 0.0);
  // A tenth of the viscosity: ten times the steps.
  const double omega = 1.0 / (0.5 + 0.1 * (1.0 / 1.8 - 0.5));
  EXPECT_NEAR(VerifySettleSteps(16, omega, kRatesDerived), 100000.0, 2.0);
  // At high viscosity the slowest rate decides: 100 steps per 1/omega.
  EXPECT_EQ(VerifySettleSteps(16, 0.05, kRatesDerived), 2000.0);
  // Near omega 2 the count exceeds every step count -iterations takes.
  EXPECT_GT(VerifySettleSteps(64, 2.0 - 1e-10, kRatesDerived), 2147483647.0);
}

TEST(VerifyWallsOf, ClosedFormAndMeasuredOffsets) {
  // (3 - 16 Lambda) / 12: fixed rates Lambda = 1/144, derived rates 1/12 at every omega; the
  // alternating rates at omega 1.8 Lambda = 1/18 * 3/13.
  EXPECT_NEAR(VerifyWallsOf(kRatesFixed, 1.8).offset, (3.0 - 16.0 / 144.0) / 12.0, 1e-15);
  for (double omega : {0.05, 1.0, 1.8, 1.99})
    EXPECT_NEAR(VerifyWallsOf(kRatesDerived, omega).offset, 5.0 / 36.0, 1e-12);
  EXPECT_NEAR(VerifyWallsOf(kRatesFixedEvenDerivedOdd, 1.8).offset, (3.0 - 16.0 / 78.0) / 12.0, 1e-12);
  // The layers next to the walls are smaller than the offset and fade into the channel.
  for (KernelRates rates : {kRatesFixed, kRatesDerived, kRatesFixedEvenDerivedOdd}) {
    const VerifyWalls walls = VerifyWallsOf(rates, 1.8);
    EXPECT_GT(walls.layer, 0.0);
    EXPECT_LT(walls.layer, walls.offset);
    EXPECT_GT(walls.ratio, 0.0);
    EXPECT_LT(walls.ratio, 1.0);
  }
}

TEST(VerifyChannelMomentum, ParabolaWithTheWallsWhereBounceBackPutsThem) {
  const VerifyWalls none = {0.0, 0.0, 0.0};
  const double nu = KernelViscosity(1.8), F = 1e-5;
  for (int nZ : {5, 16, 17}) {
    SCOPED_TRACE(nZ);
    EXPECT_EQ(VerifyChannelMomentum(nZ, 0, 1.8, F, none), 0.0);
    EXPECT_EQ(VerifyChannelMomentum(nZ, nZ - 1, 1.8, F, none), 0.0);
    const double R = nZ / 2.0 - 1.0;
    for (int z = 1; z < nZ - 1; ++z) {
      const double r = z + 0.5 - nZ / 2.0;
      EXPECT_NEAR(VerifyChannelMomentum(nZ, z, 1.8, F, none), (R * R - r * r) * F / (2.0 * nu), 1e-15);
      EXPECT_EQ(VerifyChannelMomentum(nZ, z, 1.8, F, VerifyWallsOf(kRatesFixedEvenDerivedOdd, 1.8)),
                VerifyChannelMomentum(nZ, nZ - 1 - z, 1.8, F, VerifyWallsOf(kRatesFixedEvenDerivedOdd, 1.8)));
    }
  }
  // The offset lowers every row alike; the layer raises the first row by layer (plus its tail
  // from the other wall) and the next by layer * ratio.
  const VerifyWalls walls = {0.25, 0.01, 0.5};
  const double unit = F / (2.0 * nu);
  EXPECT_NEAR(VerifyChannelMomentum(16, 1, 1.8, F, none) - VerifyChannelMomentum(16, 1, 1.8, F, walls),
              (0.25 - 0.01 * (1.0 + std::pow(0.5, 13))) * unit, 1e-15);
  EXPECT_NEAR(VerifyChannelMomentum(16, 2, 1.8, F, none) - VerifyChannelMomentum(16, 2, 1.8, F, walls),
              (0.25 - 0.01 * (0.5 + std::pow(0.5, 12))) * unit, 1e-15);
}

TEST(VerifyForceInRange, PeakVelocityBetweenTheBounds) {
  // The default channel at omega 1.8: R = 7, nu = 1/54.
  const double perForce = 49.0 / (2.0 / 54.0);
  EXPECT_NEAR(VerifyPeakVelocity(16, 1.8, 1e-5), 1e-5 * perForce, 1e-15);
  EXPECT_EQ(VerifyPeakVelocity(16, 1.8, -1e-5), VerifyPeakVelocity(16, 1.8, 1e-5));
  const struct {
    int32_t nZ;
    double omega, xForce;
    bool inRange;
  } cases[] = {
      {16, 1.8, 1e-5, true},   // the default
      {16, 1.8, -1e-5, true},  // either direction
      {16, 1.8, kVerifyPeakMax / perForce, true},
      {16, 1.8, kVerifyPeakMax / perForce * 1.000001, false},
      {16, 1.8, kVerifyPeakMin / perForce * 1.000001, true},
      {16, 1.8, kVerifyPeakMin / perForce * 0.999999, false},
      {16, 1.8, 0.0, false},
      {16, 1.8, 1e-17, false},  // rounding
      {16, 1.8, 0.1, false},    // a peak velocity of 135
      {16, 1.8, NAN, false},
      {16, 1.8, INFINITY, false},
      {64, 1.8, 1e-5, false},  // wide channels take smaller forces
      {64, 1.8, 3e-6, true},
      {16, 1.99, 1e-5, false},  // and so do low viscosities
      {16, 1.99, 3e-6, false},  // a peak velocity of 0.09, but 8 nu is 0.0067
      {16, 1.99, 2.2e-7, true},
      {16, 0.05, 1e-3, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VerifyForceInRange(c.nZ, c.omega, c.xForce), c.inRange) << c.nZ << " " << c.omega << " " << c.xForce;
}

TEST(VerifyPeakLimit, MachOrCellReynoldsNumber) {
  EXPECT_EQ(VerifyPeakLimit(1.8), kVerifyPeakMax);
  EXPECT_EQ(VerifyPeakLimit(0.05), kVerifyPeakMax);
  EXPECT_DOUBLE_EQ(VerifyPeakLimit(1.99), kVerifyCellReynoldsMax * KernelViscosity(1.99));
}

TEST(VerifyNarrowestChannel, ByRateSchedule) {
  EXPECT_EQ(VerifyNarrowestChannel(kRatesFixed), 5);
  EXPECT_EQ(VerifyNarrowestChannel(kRatesDerived), 5);
  EXPECT_EQ(VerifyNarrowestChannel(kRatesFixedEvenDerivedOdd), 6);
}

TEST(VerifyDensityTolerance, GrowsWithTheSteps) {
  EXPECT_LT(VerifyDensityTolerance(10000), 1e-10);  // far below a mass fault of 1e-9 per step
  EXPECT_GT(VerifyDensityTolerance(10000), 1e-12);  // above the drift of the kernels (1e-12)
  EXPECT_LT(VerifyDensityTolerance(10000), VerifyDensityTolerance(20000));
}

}  // namespace
