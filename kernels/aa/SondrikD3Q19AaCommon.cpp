// Set-up of the full-array AA lattices (both layouts, with or without the vector z padding)
// and the aa-aos and aa-soa entry points.
#include "kernels/aa/SondrikD3Q19AaCommon.h"

#include <omp.h>

#include <cstdio>

#include "driver/Memory.h"
#include "driver/Registry.h"
#include "kernels/Blocking.h"
#include "kernels/LatticeLimit.h"

template <typename Layout>
void AaInit(LatticeInfo* ld, KernelData** kdOut, CliParams* cli, const AaSetupVariant& variant) {
  KernelDataAa* kda = nullptr;
  MemAlloc(&kda, sizeof(KernelDataAa));
  KernelData* kd = AaHead(kda);
  *kdOut = kd;

  const int32_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  kda->iteration = -1;
  kda->obstacleRows = nullptr;
  kd->dims[0] = nX;
  kd->dims[1] = nY;
  kd->dims[2] = nZ;
  kd->globalDims[0] = nX + 2;
  kd->globalDims[1] = nY + 2;
  kd->globalDims[2] = nZ + variant.zExtent;
  kd->offsets[0] = kd->offsets[1] = kd->offsets[2] = 1;
  const int32_t* g = kd->globalDims;

  int32_t blk[3];
  ParseBlockingParameters(cli, blk);
  if (variant.vectorBlockZ && blk[2] % VSIZE != 0) {
    blk[2] -= blk[2] % VSIZE;
    printf("WARNING: blocking factor for z direction must be a multiple of VSIZE = %d, adjusting it to %d.\n", VSIZE,
           blk[2]);
  }
  for (int a = 0; a < 3; ++a)
    if (blk[a] == 0) blk[a] = g[a];
  printf("# blocking x: %3d y: %3d z: %3d\n", blk[0], blk[1], blk[2]);
  kda->kdBlk.blkX = blk[0];
  kda->kdBlk.blkY = blk[1];
  kda->kdBlk.blkZ = blk[2];

  const int64_t nCells = (int64_t)g[0] * g[1] * g[2];
  const uint64_t bytes = (uint64_t)nCells * N_D3Q19 * sizeof(PdfT);
  printf("# allocating data for %d LB nodes with padding (%lu bytes = %f MiB for the single lattice)\n", (int)nCells,
         (unsigned long)bytes, (double)bytes / 1048576.0);
  // Tested before the allocation, unlike the two-lattice set-up, whose report names its
  // lattices' addresses before the test: nothing is reported in between here, and an oversized
  // lattice is refused as such instead of failing its allocation.
  CheckLatticeLimit(nCells);

  PdfT* lat = nullptr;
  MemAllocAligned(&lat, bytes, 4096);
  kd->pdfs[0] = lat;
  kd->pdfs[1] = nullptr;

  // First touch in the kernels' slabs and blocks, then every cell zeroed: the inner cells are
  // the all-zero start; the ghost and padding cells, which the first odd step and the vector
  // kernels read, get the same defined value.
  const int nThreads = omp_get_max_threads();
  FlushBeforeThreads();
#pragma omp parallel for schedule(static)
  for (int t = 0; t < nThreads; ++t) {
    AaForEachSlabRow(kda, nThreads, t, [&](int64_t i, int64_t j, int64_t k0, int64_t k1) {
      for (int64_t k = k0; k < k1; ++k)
        for (int32_t d = 0; d < N_D3Q19; ++d) lat[Layout::Slot(g, (int32_t)i, (int32_t)j, (int32_t)k, d)] = 0.0;
    });
  }
  MemZero(lat, bytes);

  // The node types in the order of the kernels' z runs: the grid itself holds a run's types a
  // whole x-y plane apart, one cache line and page per node.
  if (variant.buildObstacleRows) {
    MemAlloc(&kda->obstacleRows, (size_t)nX * nY * nZ);
    uint8_t* rows = kda->obstacleRows;
#pragma omp parallel for schedule(static)
    for (int32_t x = 0; x < nX; ++x)
      for (int32_t y = 0; y < nY; ++y)
        for (int32_t z = 0; z < nZ; ++z)
          rows[((int64_t)x * nY + y) * nZ + z] = ld->nodeTypes[LatIndex(ld, x, y, z)] == LatNodeObstacle;
  }

  SetUpCopyLists<Layout>(ld, kd, Streaming::Push, variant.unit);
  KernelInstall(kd, AaBcGetPdf<Layout>, AaBcSetPdf<Layout>, AaGetNode<Layout>, AaSetNode<Layout>, variant.kernel,
                kAaLoopBalance);
}

template void AaInit<LayoutSoA>(LatticeInfo*, KernelData**, CliParams*, const AaSetupVariant&);
template void AaInit<LayoutAoS>(LatticeInfo*, KernelData**, CliParams*, const AaSetupVariant&);

void AaDeinit(LatticeInfo*, KernelData** kd) {
  MemFree(&(*kd)->pdfs[0]);
  MemFree(&(*kd)->bounceBackPdfsSrc);
  MemFree(&(*kd)->bounceBackPdfsDst);
  MemFree(&AsAa(*kd)->obstacleRows);
  MemFree(kd);
}

void D3Q19AaInit_AaAoS(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  AaInit<LayoutAoS>(ld, kd, cli,
                    {.zExtent = 2, .vectorBlockZ = false, .kernel = D3Q19AaKernel_AaAoS,
                     .unit = "SondrikD3Q19AaCommon", .buildObstacleRows = true});
}

void D3Q19AaInit_AaSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  AaInit<LayoutSoA>(ld, kd, cli,
                    {.zExtent = 2, .vectorBlockZ = false, .kernel = D3Q19AaKernel_AaSoA,
                     .unit = "SondrikD3Q19AaCommon", .buildObstacleRows = true});
}

void D3Q19AaDeinit_AaAoS(LatticeInfo* ld, KernelData** kd) { AaDeinit(ld, kd); }
void D3Q19AaDeinit_AaSoA(LatticeInfo* ld, KernelData** kd) { AaDeinit(ld, kd); }
