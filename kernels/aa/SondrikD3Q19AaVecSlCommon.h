// aa-vec-sl-soa: the lattice of aa-vec-soa walked as one flat range of cells cut into chunks
// of VSIZE cells, all steps in one parallel region.
#pragma once

#include "driver/Kernel.h"

void D3Q19AaVecSlKernel_AaSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19AaVecSlStep_AaSoA(LatticeInfo* ld, KernelData* kd, RunParams* params, int32_t step);

// Prints the stored slots of direction dir in the z planes zStart..zStop (-1: the first or the
// last plane), ghost and padding cells included, without the parity mapping. A direction
// outside 0..18 is refused (result -1); the planes are clamped to the allocated ones.
int DumpPdfs(LatticeInfo* ld, KernelData* kd, int zStart, int zStop, int iter, const char* label, int dir);
