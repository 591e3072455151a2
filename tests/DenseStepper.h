// A plain reference kernel family for tests: two dense AoS lattices without ghost layer and a
// pull step with halfway bounce-back at obstacles and non-periodic faces and periodic wrap on
// periodic axes. Registry rows: "dense-fixed" (fixed TRT rates) and "dense-derived" (rates
// derived from -omega).
#pragma once

#include "driver/Kernel.h"

extern const KernelEntry g_denseStepperKernels[];
extern const int g_nDenseStepperKernels;
