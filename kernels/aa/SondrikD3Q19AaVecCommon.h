// aa-vec-soa: the AA pattern on the SoA lattice with explicit vectors of VSIZE cells along z;
// the z extent carries VSIZE - 1 padding cells above the top ghost plane, so that whole
// vectors run to the end of every row. aa-vec-sl-soa shares its set-up and its vector runs.
#pragma once

#include "driver/Kernel.h"
#include "kernels/aa/SondrikD3Q19AaCommon.h"

void D3Q19AaVecKernel_AaSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19AaVecStep_AaSoA(LatticeInfo* ld, KernelData* kd, RunParams* params, int32_t step);
