// AoSoA gather family (list-aa-pv-gather-aosoa): the SoA gather family with its lattice in
// blocks of 8 nodes, one row of 8 lanes per direction.
#pragma once

#include "driver/Kernel.h"

void D3Q19ListAaPvGatherAoSoAKernel_PushAoSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
