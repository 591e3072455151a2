// List AA family (list-aa-soa, list-aa-aos): one lattice updated in place by the even and odd
// steps of the AA pattern through the push adjacency list.
#pragma once

#include "driver/Kernel.h"

void D3Q19ListAaKernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19ListAaKernel_PushAoS(LatticeInfo* ld, KernelData* kd, RunParams* params);

// One step with the fixed rates (even or odd by the parity of step), leaving iteration = step.
void D3Q19ListAaStep_PushSoA(KernelData* kd, int32_t step);
void D3Q19ListAaStep_PushAoS(KernelData* kd, int32_t step);
