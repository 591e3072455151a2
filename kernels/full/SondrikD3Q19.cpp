// The eight full-array two-lattice kernels: plain ones with the fixed rates, blocked ones with
// the rates derived from -omega.
#include "kernels/full/SondrikD3Q19.h"

using full_array::RunPlain;

// Rates and slab count are fixed before the timed loop.
template <typename Layout, Streaming S>
static void Blocked(LatticeInfo* ld, KernelData* kd, RunParams* params, const char* name) {
  full_array::RunBlocked<Layout, S>(ld, kd, params->iterations, TrtDerivedRates(params), omp_get_max_threads(), name);
}

// Push reads a node's own slots in one lattice and writes PDF d to the neighbour at +c_d in the
// other. The lattices swap after each step, so 3 iterations write pdfs[1], pdfs[0], pdfs[1].
void D3Q19Kernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  RunPlain<LayoutSoA, Streaming::Push>(ld, kd, params->iterations, TrtFixedRates());
}
void D3Q19Kernel_PushAoS(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  RunPlain<LayoutAoS, Streaming::Push>(ld, kd, params->iterations, TrtFixedRates());
}
// Pull gathers PDF d from the neighbour at -c_d and stores the results in the node's own slots.
void D3Q19Kernel_PullSoA(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  RunPlain<LayoutSoA, Streaming::Pull>(ld, kd, params->iterations, TrtFixedRates());
}
void D3Q19Kernel_PullAoS(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  RunPlain<LayoutAoS, Streaming::Pull>(ld, kd, params->iterations, TrtFixedRates());
}

// kd must be the head of a KernelDataBlk: RunBlocked casts it to read the blocking factors, which
// the plain kernels ignore.
void D3Q19BlkKernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  Blocked<LayoutSoA, Streaming::Push>(ld, kd, params, "blk-push-soa");
}
void D3Q19BlkKernel_PushAoS(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  Blocked<LayoutAoS, Streaming::Push>(ld, kd, params, "blk-push-aos");
}
void D3Q19BlkKernel_PullSoA(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  Blocked<LayoutSoA, Streaming::Pull>(ld, kd, params, "blk-pull-soa");
}
// With AoS the z stride is not 1, so each block's z run goes node by node without the cache-line
// groups.
void D3Q19BlkKernel_PullAoS(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  Blocked<LayoutAoS, Streaming::Pull>(ld, kd, params, "blk-pull-aos");
}
