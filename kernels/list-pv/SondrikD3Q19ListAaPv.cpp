// list-aa-pv-soa: each AA step is one parallel region in which every thread takes its own share
// of the fluid nodes. The even step collides the share in whole vectors of VSIZE nodes along the
// direction rows; the odd step walks the share's runs, where every direction's slot advances by
// one per node, in whole vectors from the run's first node. Nodes that fill no whole vector go
// node by node through the same streams. Fixed rates in the even step, rates derived from -omega
// in the odd step. Neither step issues software prefetches.
#include <omp.h>

#include <algorithm>

#include "kernels/aa/SondrikD3Q19AaVecRun.h"
#include "kernels/list-pv/SondrikD3Q19ListAaPvCommon.h"
#include "kernels/list/ListSetup.h"

namespace {

constexpr const char* kName = "list-aa-pv-soa";

const KernelDataListAaRia* AsRuns(const KernelData* kd) { return reinterpret_cast<const KernelDataListAaRia*>(kd); }

// Collides nNodes nodes through the 19 read and write streams (element m of stream d belongs to
// the m-th node): whole vectors first, then the rest one node at a time.
void CollideStreams(const PdfT* src[N_D3Q19], PdfT* dst[N_D3Q19], int32_t nNodes, const AaVecConstants& cv,
                    const TrtConstants<PdfT>& cs) {
  const int32_t nVectors = nNodes / VSIZE;
  AaVecCollideRun<RunPrefetch::None>(src, dst, nVectors, cv);
  for (int32_t m = nVectors * VSIZE; m < nNodes; ++m) {
    PdfT f[N_D3Q19], out[N_D3Q19];
    for (int32_t d = 0; d < N_D3Q19; ++d) f[d] = src[d][m];
    TrtCollide(f, out, cs);
    for (int32_t d = 0; d < N_D3Q19; ++d) dst[d][m] = out[d];
  }
}

template <AaStep Step>
struct StepRates {
  AaVecConstants vector;
  TrtConstants<PdfT> scalar;
  explicit StepRates(const RunParams* params) : vector(AaVecRates(Step, params)), scalar(AaVecRates(Step, params)) {}
};

// Even step of thread t: node n's PDF d from its own slot d, post-collision into its own slot
// inv(d).
void KernelEven(LatticeInfo*, KernelData* kd, RunParams* params) {
  const KernelDataListAaRia* kr = AsRuns(kd);
  const int t = omp_get_thread_num();
  const int32_t start = kr->threadIndices[t], end = kr->threadIndices[t + 1];
  if (start >= end) return;
  const StepRates<AaStep::Even> rates(params);
  const int64_t nCells = kr->kdla.kdl.nCells;
  PdfT* lat = kd->pdfs[0];
  const PdfT* src[N_D3Q19];
  PdfT* dst[N_D3Q19];
  for (int32_t d = 0; d < N_D3Q19; ++d) {
    src[d] = lat + d * nCells + start;
    dst[d] = lat + D3Q19_INV[d] * nCells + start;
  }
  CollideStreams(src, dst, end - start, rates.vector, rates.scalar);
}

// Odd step of thread t, run by run: the 18 adjacency entries of a run's first node give the
// slots of its whole run, PDF d read from entry inv(d) and written to entry d, C in place.
void KernelOdd(LatticeInfo*, KernelData* kd, RunParams* params) {
  const KernelDataListAaRia* kr = AsRuns(kd);
  const int t = omp_get_thread_num();
  const int32_t end = kr->threadIndices[t + 1];
  int32_t n = kr->threadIndices[t];
  if (n >= end) return;
  const StepRates<AaStep::Odd> rates(params);
  const KernelDataList& kdl = kr->kdla.kdl;
  const int32_t* __restrict adj = kdl.adjList;
  const int32_t* __restrict runs = kr->consecNodes;
  PdfT* lat = kd->pdfs[0];
  const int64_t restRow = (int64_t)D3Q19_C * kdl.nCells;
  for (int32_t r = kr->consecThreadIndices[t]; n < end; ++r) {
    const int32_t len = std::min(runs[r], end - n);
    PdfT* slot[N_D3Q19];
    for (int32_t d = 0; d < kListAdjPerNode; ++d) slot[d] = lat + adj[(int64_t)kListAdjPerNode * n + d];
    slot[D3Q19_C] = lat + restRow + n;
    const PdfT* src[N_D3Q19];
    for (int32_t d = 0; d < N_D3Q19; ++d) src[d] = slot[D3Q19_INV[d]];
    CollideStreams(src, slot, len, rates.vector, rates.scalar);
    n += len;
  }
}

void Step(KernelData* kd, RunParams* params, int32_t step) {
  const int nThreads = AsRuns(kd)->nThreadIndices;
  const auto stepFn = step % 2 == 0 ? KernelEven : KernelOdd;
#pragma omp parallel
  {
    CheckTeamSize(nThreads, kName);
    stepFn(nullptr, kd, params);
  }
  AsListAa(kd)->iteration = step;
}

}  // namespace

void D3Q19ListAaPvKernel_PushSoA(LatticeInfo*, KernelData* kd, RunParams* params) {
  AaRunPairs(kd, params, [&](int32_t step) { Step(kd, params, step); });
}

void D3Q19ListAaPvStep_PushSoA(KernelData* kd, RunParams* params, int32_t step) { Step(kd, params, step); }
