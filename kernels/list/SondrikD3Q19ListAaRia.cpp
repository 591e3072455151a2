// list-aa-ria-soa: the list AA even step, and an odd step in which every thread walks the runs
// of its own share, loading a run's adjacency entries once and stepping the 19 positions by one
// slot per node.
#include <omp.h>

#include <algorithm>

#include "kernels/list/ListKernels.h"
#include "kernels/list/SondrikD3Q19ListAaRiaCommon.h"

namespace {

void OddRegion(KernelData* kd, const TrtConstants<PdfT>& rates) {
  const KernelDataListAaRia* kr = reinterpret_cast<const KernelDataListAaRia*>(kd);
  const KernelDataList& kdl = kr->kdla.kdl;
  PdfT* lat = kd->pdfs[0];
  const int32_t* __restrict adj = kdl.adjList;
  const int32_t* __restrict runs = kr->consecNodes;
  const int32_t* __restrict threadRuns = kr->consecThreadIndices;
  const int32_t* __restrict threadStarts = kr->threadIndices;
  const int64_t restOffset = (int64_t)D3Q19_C * kdl.nCells;
  const int nThreads = kr->nThreadIndices;

#pragma omp parallel
  {
    CheckTeamSize(nThreads, "list-aa-ria-soa");
    const TrtConstants<PdfT> c = rates;
    const int t = omp_get_thread_num();
    const int32_t end = threadStarts[t + 1];
    int32_t run = threadRuns[t];
    for (int32_t j = threadStarts[t]; j < end;) {
      const int32_t len = std::min(runs[run++], end - j);
      int64_t pos[kListAdjPerNode];
      for (int32_t d = 0; d < kListAdjPerNode; ++d) pos[d] = adj[(int64_t)kListAdjPerNode * j + d];
      const int64_t own = restOffset + j;
      // Along a run every position advances by one slot per node; the nodes stay independent.
      // The run goes in groups of one line per stream, with the 19 streams prefetched ahead.
      auto nodes = [&](int32_t m0, int32_t m1) __attribute__((always_inline)) {
#pragma omp simd
        for (int32_t m = m0; m < m1; ++m)
          list_kernels::AaOddNode(lat, [&](int32_t d) __attribute__((always_inline)) { return pos[d] + m; }, own + m, c);
      };
      int32_t m = 0;
      for (; m + kLineElems <= len; m += kLineElems) {
        for (int32_t d = 0; d < kListAdjPerNode; ++d) PrefetchLine(lat + pos[d] + m + kPrefetchAhead);
        PrefetchLine(lat + own + m + kPrefetchAhead);
        nodes(m, m + kLineElems);
      }
      nodes(m, len);
      j += len;
    }
  }
}

}  // namespace

void D3Q19ListAaRiaKernel_PushSoA(LatticeInfo*, KernelData* kd, RunParams* params) {
  list_kernels::AaRun<ListSoA>(kd, params, [kd](const TrtConstants<PdfT>& c) { OddRegion(kd, c); });
}

void D3Q19ListAaRiaStep_PushSoA(KernelData* kd, int32_t step) {
  list_kernels::AaStep<ListSoA>(kd, step, TrtConstants<PdfT>(TrtFixedRates()),
                                [kd](const TrtConstants<PdfT>& c) { OddRegion(kd, c); });
}
