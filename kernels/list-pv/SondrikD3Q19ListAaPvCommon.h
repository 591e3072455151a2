// Partial-vector list AA family (list-aa-pv-soa): the run-compressed list AA family whose steps
// take whole vectors of VSIZE consecutive nodes, the remainder node by node.
#pragma once

#include "driver/Kernel.h"

void D3Q19ListAaPvKernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
// One step (even or odd by the parity of step, with that step's rates), leaving iteration = step.
void D3Q19ListAaPvStep_PushSoA(KernelData* kd, RunParams* params, int32_t step);
