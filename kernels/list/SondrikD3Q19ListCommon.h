// Two-lattice fluid-node list family (list-push-soa, list-push-aos, list-pull-soa,
// list-pull-aos): the kernels its inits install.
#pragma once

#include "driver/Kernel.h"

void D3Q19ListKernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19ListKernel_PushAoS(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19ListKernel_PullSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19ListKernel_PullAoS(LatticeInfo* ld, KernelData* kd, RunParams* params);
