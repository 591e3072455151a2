// aa-vec-soa: each step is one parallel region in which every thread walks its own x slab
// block by block and collides whole vectors of VSIZE cells along z; fixed rates in the even
// step, rates derived from -omega in the odd step.
#include <omp.h>

#include "kernels/aa/SondrikD3Q19AaVecCommon.h"
#include "kernels/aa/SondrikD3Q19AaVecRun.h"

namespace {

constexpr const char* kName = "aa-vec-soa";

// One step on the calling thread's slab: every z-block row is covered by whole vectors from
// its first cell; the last vector of a row may reach into the top ghost plane and the padding.
template <AaStep Step>
void KernelStep(KernelData* kd, RunParams* params, int nThreads) {
  const AaVecConstants c(AaVecRates(Step, params));
  const AaAddressing a = AaMakeAddressing<LayoutSoA>(kd);
  PdfT* lat = kd->pdfs[0];
  AaForEachSlabRow(AsAa(kd), nThreads, omp_get_thread_num(), [&](int64_t i, int64_t j, int64_t k0, int64_t k1) {
    const PdfT* src[N_D3Q19];
    PdfT* dst[N_D3Q19];
    AaStreams<1>(lat, a, a.Cell(i, j, k0), Step, src, dst);
    AaVecCollideRun<RunPrefetch::Ahead>(src, dst, ((int64_t)k1 - k0 + VSIZE - 1) / VSIZE, c);
  });
}

constexpr auto KernelEven = KernelStep<AaStep::Even>;
constexpr auto KernelOdd = KernelStep<AaStep::Odd>;

// One step region and its copy pass; the slabs are split for nThreads threads.
void Step(KernelData* kd, RunParams* params, int nThreads, int32_t step) {
  const bool even = step % 2 == 0;
#pragma omp parallel
  {
    CheckTeamSize(nThreads, kName);
    (even ? KernelEven : KernelOdd)(kd, params, nThreads);
  }
  AaCopyPass(kd, even ? AaStep::Even : AaStep::Odd);
  AsAa(kd)->iteration = step;
}

}  // namespace

void D3Q19AaVecKernel_AaSoA(LatticeInfo*, KernelData* kd, RunParams* params) {
  const int nThreads = omp_get_max_threads();
  AaRunPairs(kd, params, [&](int32_t step) { Step(kd, params, nThreads, step); });
}

void D3Q19AaVecStep_AaSoA(LatticeInfo*, KernelData* kd, RunParams* params, int32_t step) {
  Step(kd, params, omp_get_max_threads(), step);
}
