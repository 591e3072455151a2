// Set-up of aa-vec-sl-soa (that of aa-vec-soa with its own kernel) and the PDF dump.
#include "kernels/aa/SondrikD3Q19AaVecSlCommon.h"

#include <cstdio>

#include "driver/D3Q19.h"
#include "driver/Registry.h"

// Reuses the aa-vec-soa set-up and tear-down whole and replaces only the kernel pointer, which has
// to happen after the shared init has filled in *kd. The dump reads currentPdfs directly and
// prints to stdout.
void D3Q19AaVecSlInit_AaSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  D3Q19AaVecInit_AaSoA(ld, kd, cli);
  (*kd)->kernel = D3Q19AaVecSlKernel_AaSoA;
}

void D3Q19AaVecSlDeinit_AaSoA(LatticeInfo* ld, KernelData** kd) { D3Q19AaVecDeinit_AaSoA(ld, kd); }

int DumpPdfs(LatticeInfo*, KernelData* kd, int zStart, int zStop, int iter, const char* label, int dir) {
  if (dir < 0 || dir >= N_D3Q19) {
    ErrorPrintf("ERROR: DumpPdfs: direction %d is not in 0..%d.\n", dir, N_D3Q19 - 1);
    return -1;
  }
  const int32_t gx = kd->globalDims[0], gy = kd->globalDims[1], gz = kd->globalDims[2];
  if (zStart == -1) zStart = 0;
  if (zStop == -1) zStop = gz - 1;
  if (zStart < 0) zStart = 0;
  if (zStop > gz - 1) zStop = gz - 1;

  printf("D iter: %d dir: %d %s\n", iter, dir, D3Q19_NAMES[dir]);
  // An empty range after clamping is no error: only the header line has been printed by then.
  if (zStop < zStart) return 0;
  for (int z = zStop; z >= zStart; --z) {
    printf("D [%2d][%2d][%s] plane % 2d\n", iter, dir, label, z);
    for (int y = 0; y < gy; ++y) {
      printf("D [%2d][%2d][%s] %2d  ", iter, dir, label, y);
      // SoA order with z fastest: with extents 4 x 5 x 6, dir 1, x 0, y 0, z 2 give ((1*4 + 0)*5 +
      // 0)*6 + 2 = 122.
      for (int x = 0; x < gx; ++x) printf("%.16e ", kd->currentPdfs[(((int64_t)dir * gx + x) * gy + y) * gz + z]);
      printf("\n");
    }
  }
  return 0;
}
