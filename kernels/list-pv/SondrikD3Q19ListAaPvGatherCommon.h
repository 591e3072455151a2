// SoA gather family (list-aa-pv-gather-soa): one SoA lattice, the blocked adjacency list and
// the elements of similar groups.
#pragma once

#include "driver/Kernel.h"

void D3Q19ListAaPvGatherKernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
