// Set-up of list-aa-pv-gather-hybrid-soa.
#ifdef VECTOR_AVX512_GATHER

#include "kernels/list-pv/SondrikD3Q19ListAaPvGatherHybridCommon.h"

#include <omp.h>

#include "driver/Registry.h"
#include "kernels/list-pv/GatherSetup.h"

// Prepares the SoA lattice and blocked list, then derives segments instead of elements; they come
// before GatherInstall, which needs their loopBalance.
void D3Q19ListAaPvGatherHybridInit_PushSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  // With nFluid = 13, lanes 5 to 7 of the last group get kGatherPaddingEntry, which is no slot.
  const GatherSetupVariant variant{"list-aa-pv-gather-hybrid-soa", "SondrikD3Q19ListAaPvGatherHybridCommon", 946,
                                   true};
  KernelDataListAaPvGather* kg = GatherSetup<GatherSoA>(ld, kd, cli, variant);
  GatherSetupSegments(kg, omp_get_max_threads());
  GatherInstall<GatherSoA>(*kd, D3Q19ListAaPvGatherHybridKernel_PushSoA);
}

void D3Q19ListAaPvGatherHybridDeinit_PushSoA(LatticeInfo*, KernelData** kd) { GatherDeinit(kd); }

#endif  // VECTOR_AVX512_GATHER
