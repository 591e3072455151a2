// Set-up of list-aa-pv-gather-aosoa.
#ifdef VECTOR_AVX512_GATHER

#include "kernels/list-pv/SondrikD3Q19ListAaPvGatherAoSoACommon.h"

#include <omp.h>

#include "driver/Registry.h"
#include "kernels/list-pv/GatherSetup.h"

// Builds the record, lattice and blocked list, then the elements of similar groups, and installs
// the accessors last, because GatherInstall passes on the loopBalance that GatherSetupElements
// stores.
void D3Q19ListAaPvGatherAoSoAInit_PushAoSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  const GatherSetupVariant variant{"list-aa-pv-gather-aosoa", "SondrikD3Q19ListAaPvGatherAoSoACommon", 776, false};
  KernelDataListAaPvGather* kg = GatherSetup<GatherAoSoA>(ld, kd, cli, variant);
  // Slot(8, 0) - Slot(0, 0) = 19 * 8 = 152, so similar groups differ by 152.
  GatherSetupElements(kg, omp_get_max_threads(), GatherAoSoA::kGroupStep);
  GatherInstall<GatherAoSoA>(*kd, D3Q19ListAaPvGatherAoSoAKernel_PushAoSoA);
}

void D3Q19ListAaPvGatherAoSoADeinit_PushAoSoA(LatticeInfo*, KernelData** kd) { GatherDeinit(kd); }

#endif  // VECTOR_AVX512_GATHER
