// Split non-temporal list pull family (list-pull-split-nt-1s-soa, list-pull-split-nt-2s-soa):
// the kernels its inits install.
#pragma once

#include "driver/Kernel.h"

// One store per pair loop, the second direction of the pair moved by a copy loop; rates from
// -omega.
void KernelPullSplitNt1S_PullSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
// Both directions of a pair stored by the pair loop; the fixed rates.
void KernelPullSplitNt2S_PullSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
