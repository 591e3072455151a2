// Hybrid gather family (list-aa-pv-gather-hybrid-soa): the SoA gather family whose odd step
// follows a segment list: groups with consecutive neighbours by plain vector loads and stores,
// the others by gathers and scatters, the nodes around thread starts one at a time.
#pragma once

#include "driver/Kernel.h"

void D3Q19ListAaPvGatherHybridKernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
