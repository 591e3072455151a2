// list-aa-pv-gather-soa: the even step in vectors of 8 consecutive nodes, the odd step over
// the elements of similar groups with gathers and scatters.
#ifdef VECTOR_AVX512_GATHER

#include "kernels/list-pv/GatherKernels.h"
#include "kernels/list-pv/SondrikD3Q19ListAaPvGatherCommon.h"

namespace {

constexpr auto KernelEven = gather_kernels::EvenSoA;
constexpr auto KernelOdd = gather_kernels::OddElements<GatherSoA>;

}  // namespace

void D3Q19ListAaPvGatherKernel_PushSoA(LatticeInfo*, KernelData* kd, RunParams* params) {
  gather_kernels::Run(kd, params, "list-aa-pv-gather-soa", AsGather(kd)->nConsecThreadIndices, KernelEven, KernelOdd);
}

#endif  // VECTOR_AVX512_GATHER
