// -verify: the flow between two plane walls at the z faces of a channel, periodic in x and y,
// driven by a body force along x. The run is judged against the exact solution of the discrete
// channel for the kernel's rates, and its mean density must stay what it was at the start.
#pragma once

#include <cstdint>

#include "driver/Kernel.h"
#include "driver/Main.h"

// The largest deviation from the discrete channel solution that passes, as a fraction of the
// peak velocity.
inline constexpr double kVerifyLimit = 1e-3;
// The peak velocity R^2 |F| / (2 nu) of the channels the check measures: below the range the
// rounding of the PDFs dominates the deviation; above it the flow is far from incompressible
// (Mach 0.17 at 0.1) or, at low viscosity, unstable. Measured with a disturbance along x (omega
// 1.9 to 1.999), the flow turns unstable at a cell Reynolds number u / nu between 16 and 24 on
// channels of 16 nodes and more, between 24 and 32 on narrower ones; the check takes up to 8.
inline constexpr double kVerifyPeakMin = 1e-6;
inline constexpr double kVerifyPeakMax = 0.1;
inline constexpr double kVerifyCellReynoldsMax = 8.0;

// What the command line asks of -verify.
struct VerifyRequest {
  const char* geometry;
  const char* kernelName;  // the registry row's name, or nullptr for an unknown kernel
  KernelRates rates;       // the row's rates (ignored for an unknown kernel)
  bool dimsGiven;
  const char* omegaText;   // -omega as typed, or nullptr
  const char* xForceText;  // -x-force as typed, or nullptr
  bool iterationsGiven;
};

// The check of one run, planned before the set-up.
struct VerifyPlan {
  KernelRates rates;
  int64_t settleSteps;
  bool stepsGiven;
  double startDensity;  // mean density after the initial state is set
};

// Refuses, with one line and status 1, what the check cannot judge; otherwise sets the check's
// channel (dims and periodic flags), omega and the step count in params, and returns the plan.
VerifyPlan VerifyPlanCheck(const VerifyRequest& request, RunParams* params, int32_t dims[3], int32_t periodic[3]);

// Sets the initial state (rest, density 1 at the defaults), notes its mean density and prints
// the plan: the steps the run takes and why.
void VerifyStart(VerifyPlan* plan, LatticeInfo* ld, KernelData* kd, RunParams* params);

// After the run: the comparison with the analytic profile ("flow-profile.dat" and its norm),
// the measures of the verdict and the verdict; anything but a pass ends the program (status 1).
void VerifyJudge(const VerifyPlan& plan, LatticeInfo* ld, KernelData* kd, RunParams* params);

// The pure parts of the check.

// The shortest text that reads back as v ("1.8", "1.8000001", "1e-320").
struct VerifyNumberText {
  char text[32];
};
VerifyNumberText VerifyShortest(double v);

// The steps in which the flow of a channel of nZ nodes settles from rest, rounded up to even;
// a double, as the count may exceed every integer type.
double VerifySettleSteps(int32_t nZ, double omega, KernelRates rates);

// Where bounce-back puts the walls for a kernel's rates, in units of F / (2 nu): the settled
// profile lies offset below the analytic parabola, and layer * ratio^k less at the k-th
// fluid layer from a wall (k = 0 next to it).
struct VerifyWalls {
  double offset;
  double layer;
  double ratio;
};
VerifyWalls VerifyWallsOf(KernelRates rates, double omega);

// The narrowest channel (nZ = nY) whose discrete solution is known to the limit.
int32_t VerifyNarrowestChannel(KernelRates rates);

// The exact x momentum of the settled discrete channel at row z (0 at the walls), averaged over
// a pair of steps.
double VerifyChannelMomentum(int32_t nZ, int32_t z, double omega, double xForce, VerifyWalls walls);

// The peak velocity R^2 |F| / (2 nu) of the analytic profile, R = nZ/2 - 1.
double VerifyPeakVelocity(int32_t nZ, double omega, double xForce);

// The largest peak velocity the check takes at omega: kVerifyPeakMax, or kVerifyCellReynoldsMax
// nu where that is less.
double VerifyPeakLimit(double omega);

// Whether a force gives the channel a peak velocity inside the range the check measures.
bool VerifyForceInRange(int32_t nZ, double omega, double xForce);

// The largest change of the mean density that rounding explains after steps steps.
double VerifyDensityTolerance(int64_t steps);
