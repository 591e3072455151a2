// list-aa-pv-gather-aosoa: the even step by whole blocks of 8 nodes, the odd step over the
// elements of similar groups with gathers and scatters of AoSoA slots.
#ifdef VECTOR_AVX512_GATHER

#include "kernels/list-pv/GatherKernels.h"
#include "kernels/list-pv/SondrikD3Q19ListAaPvGatherAoSoACommon.h"

namespace {

constexpr auto KernelEven = gather_kernels::EvenAoSoA;
constexpr auto KernelOdd = gather_kernels::OddElements<GatherAoSoA>;

}  // namespace

void D3Q19ListAaPvGatherAoSoAKernel_PushAoSoA(LatticeInfo*, KernelData* kd, RunParams* params) {
  gather_kernels::Run(kd, params, "list-aa-pv-gather-aosoa", AsGather(kd)->nConsecThreadIndices, KernelEven,
                      KernelOdd);
}

#endif  // VECTOR_AVX512_GATHER
