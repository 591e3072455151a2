// list-aa-pv-gather-hybrid-soa: the SoA gather even step; the odd step walks the thread's
// segments: scalar head, then vload and gather segments in turn, then scalar tail.
#ifdef VECTOR_AVX512_GATHER

#include "kernels/list-pv/GatherKernels.h"
#include "kernels/list-pv/SondrikD3Q19ListAaPvGatherHybridCommon.h"

namespace {

constexpr auto KernelEven = gather_kernels::EvenSoA;

void KernelOdd(KernelData* kd, RunParams* params, const int32_t*) {
  using gather_kernels::OddNode;
  const KernelDataListAaPvGather* kg = AsGather(kd);
  const KernelDataList& kdl = kg->kdla.kdl;
  const int32_t nCells = kdl.nCells;
  const int32_t* __restrict adj = kdl.adjList;
  const int32_t* __restrict L = kg->loopStartIndices;
  PdfT* lat = kd->pdfs[0];
  PdfT* rest = lat + (int64_t)D3Q19_C * nCells;
  const TrtRates rates = TrtDerivedRates(params);
  const TrtConstants<VecD> cv(rates);
  const TrtConstants<PdfT> c(rates);

  const int t = omp_get_thread_num();
  const int32_t k0 = kg->loopThreadIndices[t], k1 = kg->loopThreadIndices[t + 1];
  for (int32_t n = L[k0]; n < L[k0 + 1]; ++n) OddNode<GatherSoA>(lat, adj, nCells, n, c);
  for (int32_t r = k0 + 1; r < k1 - 1; r += 2) {
    // Along a vload segment every entry advances by one slot per node: 19 streams of
    // consecutive slots, set at the segment's first node.
    const int32_t s = L[r], e = L[r + 1];
    if (s < e) {
      PdfT* p[N_D3Q19];
      for (int32_t d = 0; d < kListAdjPerNode; ++d) p[d] = lat + adj[GatherAdjIndex(s, d)];
      p[D3Q19_C] = rest + s;
      for (int32_t n = s; n < e; n += kGatherGroup) {
        VecD f[N_D3Q19], out[N_D3Q19];
#pragma GCC unroll 19
        for (int32_t d = 0; d < N_D3Q19; ++d) f[d] = LoadU(p[D3Q19_INV[d]]);
        TrtCollide(f, out, cv);
#pragma GCC unroll 19
        for (int32_t d = 0; d < N_D3Q19; ++d) {
          StoreU(p[d], out[d]);
          p[d] += kGatherGroup;
        }
      }
    }
    for (int32_t g = L[r + 1]; g < L[r + 2]; g += kGatherGroup) {
      VecI rows[kListAdjPerNode];
      gather_kernels::LoadRows(adj, g, rows);
      gather_kernels::OddGroup(lat, rows, rest + g, cv);
    }
  }
  for (int32_t n = L[k1 - 1]; n < L[k1]; ++n) OddNode<GatherSoA>(lat, adj, nCells, n, c);
}

}  // namespace

void D3Q19ListAaPvGatherHybridKernel_PushSoA(LatticeInfo*, KernelData* kd, RunParams* params) {
  gather_kernels::Run(kd, params, "list-aa-pv-gather-hybrid-soa", AsGather(kd)->nLoopThreadIndices, KernelEven,
                      KernelOdd);
}

#endif  // VECTOR_AVX512_GATHER
