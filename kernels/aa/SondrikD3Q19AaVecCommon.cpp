// Set-up of aa-vec-soa: the SoA AA lattice with the z extent nZ + VSIZE and a z blocking
// factor that is a multiple of VSIZE.
#include "kernels/aa/SondrikD3Q19AaVecCommon.h"

#include "driver/Registry.h"

void D3Q19AaVecInit_AaSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  AaInit<LayoutSoA>(ld, kd, cli,
                    {.zExtent = VSIZE, .vectorBlockZ = true, .kernel = D3Q19AaVecKernel_AaSoA,
                     .unit = "SondrikD3Q19AaVecCommon", .buildObstacleRows = false});
}

void D3Q19AaVecDeinit_AaSoA(LatticeInfo* ld, KernelData** kd) { AaDeinit(ld, kd); }
