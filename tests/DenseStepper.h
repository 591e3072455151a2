// The reference stepper of the tests as a kernel family, so that the driver and the lattice
// utilities can run it: registry rows "dense-fixed" (fixed TRT rates) and "dense-derived"
// (rates derived from -omega), and "dense-misstated", the fixed rates under a registry row that
// states the derived ones: a kernel that does not compute what -verify expects of it. Its
// accessors address every node, obstacles included.
#pragma once

#include "driver/Main.h"

extern const KernelEntry g_denseStepperKernels[];
extern const KernelRates g_denseStepperRates[];
extern const int g_nDenseStepperKernels;
