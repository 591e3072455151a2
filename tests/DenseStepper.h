// The reference stepper of the tests as a kernel family, so that the driver and the lattice
// utilities can run it: registry rows "dense-fixed" (fixed TRT rates) and "dense-derived"
// (rates derived from -omega), and rows of kernels that do not compute what -verify expects of
// them, each with one fault:
// - "dense-misstated": the fixed rates under a registry row that states the derived ones;
// - "dense-viscosity-high", "dense-viscosity-low": derived rates of a viscosity 2% above or
//   below that of -omega; "dense-fixed-viscosity-high", "dense-fixed-viscosity-low": the same
//   for the fixed rates (omegaEven moved, omegaOdd 1.6);
// - "dense-wall-link": at the wall z = nZ-1, TE bounces back into BE instead of BW (and TW into
//   BW instead of BE), so that no PDF is lost;
// - "dense-crossing-stream": TE of every node two or more layers away from the z walls comes
//   from x - 1 in its own layer instead of the layer below;
// - "dense-mass": the rest PDF gains 1e-9 of itself in every step.
// Its accessors address every node, obstacles included.
#pragma once

#include "driver/Main.h"

extern const KernelEntry g_denseStepperKernels[];
extern const KernelRates g_denseStepperRates[];
extern const int g_nDenseStepperKernels;
