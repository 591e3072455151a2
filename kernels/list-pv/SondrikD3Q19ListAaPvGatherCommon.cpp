// Set-up of list-aa-pv-gather-soa.
#ifdef VECTOR_AVX512_GATHER

#include "kernels/list-pv/SondrikD3Q19ListAaPvGatherCommon.h"

#include <omp.h>

#include "driver/Registry.h"
#include "kernels/list-pv/GatherSetup.h"

// Runs the shared set-up on the SoA layout and splits the groups into elements per thread; this
// must precede GatherInstall, which reads the resulting loopBalance.
void D3Q19ListAaPvGatherInit_PushSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  const GatherSetupVariant variant{"list-aa-pv-gather-soa", "SondrikD3Q19ListAaPvGatherCommon", 777, false};
  KernelDataListAaPvGather* kg = GatherSetup<GatherSoA>(ld, kd, cli, variant);
  // A neighbour at n + 8 has slot d * nCells + n + 8, hence a step of 8.
  GatherSetupElements(kg, omp_get_max_threads(), GatherSoA::kGroupStep);
  GatherInstall<GatherSoA>(*kd, D3Q19ListAaPvGatherKernel_PushSoA);
}

void D3Q19ListAaPvGatherDeinit_PushSoA(LatticeInfo*, KernelData** kd) { GatherDeinit(kd); }

#endif  // VECTOR_AVX512_GATHER
