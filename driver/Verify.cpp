#include "driver/Verify.h"

#include <strings.h>
#include <xmmintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "driver/Base.h"
#include "driver/D3Q19.h"
#include "driver/Moments.h"

VerifyNumberText VerifyShortest(double v) {
  // Under denormals-are-zero the conversion would take a subnormal for 0: both bits are off while
  // it runs.
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(csr & ~(kMxCsrFtz | kMxCsrDaz));
  VerifyNumberText t;
  const auto r = std::to_chars(t.text, t.text + sizeof t.text - 1, v);
  *r.ptr = '\0';
  _mm_setcsr(csr);
  return t;
}

// The text of a bound with two digits, rounded towards the inside of the range (up for the lower
// bound, down for the upper one), so that the value printed is accepted.
static VerifyNumberText InsideBound(double v, bool lower) {
  VerifyNumberText t;
  int exponent = (int)std::floor(std::log10(v));
  const double scaled = v / std::pow(10.0, exponent - 1);
  long digits = (long)(lower ? std::ceil(scaled) : std::floor(scaled));
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (digits >= 100) digits /= 10, ++exponent;
    if (digits < 10) digits *= 10, --exponent;
    snprintf(t.text, sizeof t.text, "%ld.%lde%+03d", digits / 10, digits % 10, exponent);
    const double back = strtod(t.text, nullptr);
    if (lower ? back >= v : back <= v) break;
    digits += lower ? 1 : -1;
  }
  return t;
}

double VerifySettleSteps(int32_t nZ, double omega, KernelRates rates) {
  // The slowest shear mode decays with the viscous time H^2 / nu (H = nZ - 2 fluid layers): the
  // default channel (H = 14, omega 1.8) takes 10000 steps, in which that mode falls to 1e-4 of
  // its start, and every channel takes as many viscous times. At high viscosity the relaxation
  // of the collision is slower than that: at least 100 steps per 1/omega of the slowest rate of
  // the kernel's steps.
  const double layers = (double)nZ - 2.0;
  const double viscous =
      10000.0 * ((layers * layers) / (14.0 * 14.0)) * (KernelViscosity(kTrtOmegaEvenFixed) / KernelViscosity(omega));
  const TrtRates even = TrtRatesOf(rates.even, omega), odd = TrtRatesOf(rates.odd, omega);
  const double slowest = std::min({even.omegaEven, even.omegaOdd, odd.omegaEven, odd.omegaOdd});
  const double n = std::ceil(std::max(viscous, 100.0 / slowest));
  return n + std::fmod(n, 2.0);
}

VerifyWalls VerifyWallsOf(KernelRates rates, double omega) {
  // With TRT and bounce-back the settled channel flow is the parabola of the walls halfway
  // between the nodes, lowered by (3 - 16 Lambda) / 12 F / (2 nu), where Lambda = (1/omegaEven -
  // 1/2)(1/omegaOdd - 1/2). Where the odd rate alternates between the even and the odd step the
  // offset was measured (the centre of settled channels of up to 40 nodes at omega 1.8, where
  // both steps have the same omegaEven): it is the closed form at the harmonic mean of the two
  // steps' 1/omegaOdd - 1/2, to 1e-8.
  const TrtRates even = TrtRatesOf(rates.even, omega), odd = TrtRatesOf(rates.odd, omega);
  const double tauEven = 0.5 * ((1.0 / even.omegaEven - 0.5) + (1.0 / odd.omegaEven - 0.5));
  const double tauOdd = 2.0 / (1.0 / (1.0 / even.omegaOdd - 0.5) + 1.0 / (1.0 / odd.omegaOdd - 0.5));
  const double lambda = tauEven * tauOdd;
  // The body force goes in for two steps before each pair; next to each wall this leaves a
  // layer that decays geometrically into the channel. Measured in settled channels of 40 nodes
  // at omega 1.8 (for the derived rates it is the same at every omega, in units of F / (2 nu)):
  // the deviation of the first fluid layers from the offset, to 1e-7.
  VerifyWalls walls = {(3.0 - 16.0 * lambda) / 12.0, 0.0, 0.0};
  if (rates.even != rates.odd) {
    walls.layer = 0.0717326;
    walls.ratio = 0.315427;
  } else if (rates.even == TrtRateSet::Derived) {
    walls.layer = 0.01627185;
    walls.ratio = 3.0 - 2.0 * std::sqrt(2.0);
  } else {
    walls.layer = 0.0019224;
    walls.ratio = 0.660960;
  }
  return walls;
}

int32_t VerifyNarrowestChannel(KernelRates rates) {
  // Where the layers of the two walls overlap, adding them is no longer exact. Settled
  // deviations of correct kernels (the limit is 1e-3): fixed rates 3.3e-4 at nZ = 5 (1.9e-3 at
  // 4), derived rates 8e-5 at 5 (9e-4 at 4), alternating rates 2.3e-4 at 6 (1.2e-3 at 5).
  return rates.even != rates.odd ? 6 : 5;
}

double VerifyChannelMomentum(int32_t nZ, int32_t z, double omega, double xForce, VerifyWalls walls) {
  if (z <= 0 || z >= nZ - 1) return 0.0;
  const double half = nZ / 2.0;
  const double R = half - 1.0;
  const double r = z + 0.5 - half;
  const double layers = walls.layer * (std::pow(walls.ratio, z - 1) + std::pow(walls.ratio, nZ - 2 - z));
  return (R * R - r * r - walls.offset + layers) * xForce / (2.0 * KernelViscosity(omega));
}

double VerifyPeakVelocity(int32_t nZ, double omega, double xForce) {
  const double R = nZ / 2.0 - 1.0;
  return R * R * std::fabs(xForce) / (2.0 * KernelViscosity(omega));
}

double VerifyPeakLimit(double omega) {
  return std::min(kVerifyPeakMax, kVerifyCellReynoldsMax * KernelViscosity(omega));
}

bool VerifyForceInRange(int32_t nZ, double omega, double xForce) {
  const double peak = VerifyPeakVelocity(nZ, omega, xForce);
  return peak >= kVerifyPeakMin && peak <= VerifyPeakLimit(omega);  // false for NaN
}

double VerifyDensityTolerance(int64_t steps) {
  // Every step rounds each of a node's PDFs a few times; far more than that is a kernel that
  // creates or loses mass.
  return 32.0 * std::numeric_limits<double>::epsilon() * (double)(steps + 64);
}

static const char* RateSetText(TrtRateSet set) {
  return set == TrtRateSet::Fixed ? "the fixed rates 1.8/1.6" : "the rates derived from -omega";
}
static_assert(kTrtOmegaEvenFixed == 1.8 && kTrtOmegaOddFixed == 1.6, "the text of the fixed rates");

static void RatesText(KernelRates rates, char* text, size_t size) {
  if (rates.even == rates.odd)
    snprintf(text, size, "%s in every step", RateSetText(rates.even));
  else
    snprintf(text, size, "%s in the even step and %s in the odd step", RateSetText(rates.even), RateSetText(rates.odd));
}

// The viscosity of the analytic profile is that of -omega, the kernel's that of the even rate
// (omegaEven) of its steps. A kernel that relaxes with the fixed rates in any step therefore
// matches the profile at the fixed omegaEven only, which the check takes by default.
static void RefuseOtherViscosity(const char* name, KernelRates rates, double omega) {
  if (FollowsOmega(rates) || omega == kTrtOmegaEvenFixed) return;
  char text[160];
  RatesText(rates, text, sizeof text);
  printf(
      "ERROR: -verify -omega %s: kernel %s runs %s; only kernels whose every step follows -omega can be "
      "checked at another viscosity than that of -omega %g.\n",
      VerifyShortest(omega).text, name, text, kTrtOmegaEvenFixed);
  Exit(1);
}

// The value of a number option, which must be wholly a number.
static double NumberOrExit(const char* option, const char* text) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (end == text || *end != '\0') {
    printf("ERROR: -verify %s %s: the value is not a number.\n", option, text);
    Exit(1);
  }
  return v;
}

VerifyPlan VerifyPlanCheck(const VerifyRequest& request, RunParams* params, int32_t dims[3], int32_t periodic[3]) {
  if (strncasecmp(request.geometry, "channel", 7) != 0) {
    printf("ERROR: -verify checks the flow in the channel geometry, not in \"%s\".\n", request.geometry);
    Exit(1);
  }
  if (periodic[2]) {
    printf(
        "ERROR: -verify -periodic-z: the check sets its own boundaries, walls at z = 0 and z = nZ-1 and periodic "
        "x and y, and a periodic z contradicts the walls.\n");
    Exit(1);
  }
  if (request.omegaText != nullptr) {
    params->omega = NumberOrExit("-omega", request.omegaText);
    // A subnormal rate is 0 to the arithmetic (denormals-are-zero).
    if (!(std::isnormal(params->omega) && params->omega > 0.0 && params->omega < 2.0)) {
      printf(
          "ERROR: -verify -omega %s: the check needs 0 < omega < 2, where the viscosity (1/omega - 1/2)/3 is "
          "positive and finite.\n",
          VerifyShortest(params->omega).text);
      Exit(1);
    }
  } else {
    // The viscosity of the fixed rates, so that every kernel runs with the same viscosity.
    params->omega = kTrtOmegaEvenFixed;
  }
  if (!request.dimsGiven) {
    dims[0] = 4;
    dims[1] = 16;
    dims[2] = 16;
  }
  if (request.kernelName != nullptr) RefuseOtherViscosity(request.kernelName, request.rates, params->omega);
  if (dims[1] != dims[2]) {
    printf("ERROR: -verify needs nY = nZ, as the analytic profile takes its width from nY (dimensions %d x %d x %d).\n",
           dims[0], dims[1], dims[2]);
    Exit(1);
  }
  if (dims[2] < 3) {
    printf(
        "ERROR: -verify needs at least one fluid layer between the channel walls at z = 0 and z = nZ-1, so nZ >= 3 "
        "(dimensions %d x %d x %d).\n",
        dims[0], dims[1], dims[2]);
    Exit(1);
  }
  if (request.kernelName != nullptr) {
    const int32_t narrowest = VerifyNarrowestChannel(request.rates);
    if (dims[2] < narrowest) {
      char text[160];
      RatesText(request.rates, text, sizeof text);
      printf(
          "ERROR: -verify -dims %dx%dx%d: the channel is too narrow to check kernel %s: with %s the layers next to "
          "the walls overlap below nZ = %d, where the discrete channel solution is not known to the limit %g; the "
          "narrowest channel it checks is %dx%dx%d.\n",
          dims[0], dims[1], dims[2], request.kernelName, text, narrowest, kVerifyLimit, dims[0], narrowest, narrowest);
      Exit(1);
    }
  }
  // An unknown kernel is refused later; its steps are counted as those of the fixed rates.
  const KernelRates rates = request.kernelName != nullptr ? request.rates : kRatesFixed;
  const double settle = VerifySettleSteps(dims[2], params->omega, rates);
  if (!(settle <= (double)(INT32_MAX - 1))) {
    printf(
        "ERROR: -verify -dims %dx%dx%d -omega %s: the flow would settle only after %.3g steps, more than "
        "-iterations can count (%d).\n",
        dims[0], dims[1], dims[2], VerifyShortest(params->omega).text, settle, INT32_MAX);
    Exit(1);
  }
  if (request.xForceText != nullptr) params->xForce = NumberOrExit("-x-force", request.xForceText);
  if (!VerifyForceInRange(dims[2], params->omega, params->xForce)) {
    const double peak = VerifyPeakVelocity(dims[2], params->omega, params->xForce);
    const double perForce = VerifyPeakVelocity(dims[2], params->omega, 1.0);
    const double limit = VerifyPeakLimit(params->omega);
    printf(
        "ERROR: -verify -x-force %s: on -dims %dx%dx%d at -omega %s the peak velocity R^2 F/(2 nu) would be %.3g, "
        "outside the range %g to %.3g that the check measures (%g, or %g nu where less); give an -x-force of magnitude "
        "%s to %s.\n",
        VerifyShortest(params->xForce).text, dims[0], dims[1], dims[2], VerifyShortest(params->omega).text, peak,
        kVerifyPeakMin, limit, kVerifyPeakMax, kVerifyCellReynoldsMax,
        InsideBound(kVerifyPeakMin / perForce, true).text, InsideBound(limit / perForce, false).text);
    Exit(1);
  }
  VerifyPlan plan = {rates, (int64_t)settle, request.iterationsGiven, 0.0};
  if (!request.iterationsGiven) params->iterations = (int32_t)plan.settleSteps;
  // The body force goes in before every pair of steps.
  if (params->iterations % 2 != 0) {
    const int32_t even = params->iterations < INT32_MAX ? params->iterations + 1 : params->iterations - 1;
    printf("WARNING: -verify runs the time steps in pairs: %d iterations instead of %d.\n", even, params->iterations);
    params->iterations = even;
  }
  periodic[0] = 1;
  periodic[1] = 1;
  periodic[2] = 0;
  return plan;
}

void VerifyStart(VerifyPlan* plan, LatticeInfo* ld, KernelData* kd, RunParams* params) {
  // Every non-obstacle node at rest with f_d = w_d rho.
  RunParams initial = *params;
  initial.omega = 1.0;
  KernelSetInitialDensity(ld, kd, &initial);
  plan->startDensity = KernelDensity(kd, ld);
  if (!plan->stepsGiven)
    printf("# Kernel validation: %d steps, in which the flow of this channel settles at -omega %s.\n",
           params->iterations, VerifyShortest(params->omega).text);
  else
    printf("# Kernel validation: %d steps, as -iterations asks; the flow of this channel settles in %lld.\n",
           params->iterations, (long long)plan->settleSteps);
}

// The largest deviation of any non-obstacle node from the discrete channel solution, as a
// fraction of its peak: |jx - exact| and the momentum across the flow, |jy| and |jz|. The run
// adds 2 xForce before every pair of steps, so between pairs the momentum is at the low point of
// its cycle, xForce below its mean over the pair: jx + xForce is compared.
static double Deviation(const VerifyPlan& plan, LatticeInfo* ld, KernelData* kd, const RunParams* params) {
  const int32_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  const VerifyWalls walls = VerifyWallsOf(plan.rates, params->omega);
  double peak = 0.0;
  for (int32_t z = 1; z < nZ - 1; ++z)
    peak = std::max(peak, std::fabs(VerifyChannelMomentum(nZ, z, params->omega, params->xForce, walls)));
  double worst = 0.0;
  PdfT f[N_D3Q19];
  for (int32_t z = 0; z < nZ; ++z) {
    const double exact = VerifyChannelMomentum(nZ, z, params->omega, params->xForce, walls);
    for (int32_t y = 0; y < nY; ++y)
      for (int32_t x = 0; x < nX; ++x) {
        if (ld->nodeTypes[LatIndex(ld, x, y, z)] == LatNodeObstacle) continue;
        kd->getNode(kd, x, y, z, f);
        const double jx = NodeMomentum(f, D3Q19_X) + params->xForce;
        const double d =
            std::max({std::fabs(jx - exact), std::fabs(NodeMomentum(f, D3Q19_Y)), std::fabs(NodeMomentum(f, D3Q19_Z))});
        if (!(d <= worst)) worst = d;  // a NaN stays
      }
  }
  return worst / peak;
}

void VerifyJudge(const VerifyPlan& plan, LatticeInfo* ld, KernelData* kd, RunParams* params) {
  double norm = 0.0;
  KernelVerifyShifted(ld, kd, params, params->xForce, &norm);
  if (params->iterations < plan.settleSteps) {
    printf(
        "ERROR: -verify: the flow has not settled after %d steps, so nothing was verified: this channel settles in "
        "%lld steps at -omega %s (run without -iterations, or with at least as many).\n",
        params->iterations, (long long)plan.settleSteps, VerifyShortest(params->omega).text);
    Exit(1);
  }
  const double density = KernelDensity(kd, ld);
  const double densityChange = std::fabs(density - plan.startDensity) / std::fabs(plan.startDensity);
  const double densityLimit = VerifyDensityTolerance(params->iterations);
  const double deviation = Deviation(plan, ld, kd, params);
  printf("# Kernel validation: mean density %e at the start, %e at the end: a change of %.3e (limit %.3e)\n",
         plan.startDensity, density, densityChange, densityLimit);
  printf("# Kernel validation: deviation from the discrete channel solution: %.3e of the peak velocity (limit %g)\n",
         deviation, kVerifyLimit);
  if (!(densityChange <= densityLimit)) {
    printf(
        "ERROR: verification failed: the mean density changed by %.3e of its start, more than rounding explains "
        "(%.3e).\n",
        densityChange, densityLimit);
    Exit(1);
  }
  if (!(deviation <= kVerifyLimit)) {
    printf(
        "ERROR: verification failed: the flow deviates from the discrete channel solution by %.3e of its peak "
        "velocity, more than the limit %g.\n",
        deviation, kVerifyLimit);
    Exit(1);
  }
  printf("# Kernel validation: passed\n");
}
