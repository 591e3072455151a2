// aa-vec-sl-soa: all steps in one parallel region; each step walks the flat range of cells
// from the first to the last inner cell in chunks of VSIZE cells, split evenly over the
// threads. Ghost and padding cells inside the range are collided like the others.
#include <omp.h>

#include "kernels/aa/SondrikD3Q19AaVecRun.h"
#include "kernels/aa/SondrikD3Q19AaVecSlCommon.h"

namespace {

constexpr const char* kName = "aa-vec-sl-soa";

// The calling thread's chunks of one step.
template <AaStep Step>
void KernelStep(KernelData* kd, RunParams* params, int nThreads) {
  const AaVecConstants c(AaVecRates(Step, params));
  const AaAddressing a = AaMakeAddressing<LayoutSoA>(kd);
  const int32_t* o = kd->offsets;
  const int32_t* n = kd->dims;
  const int64_t first = a.Cell(o[0], o[1], o[2]);
  const int64_t last = a.Cell(o[0] + n[0] - 1, o[1] + n[1] - 1, o[2] + n[2] - 1);
  const ThreadRange chunks = ThreadShare((last - first + VSIZE) / VSIZE, nThreads, omp_get_thread_num());
  if (chunks.end <= chunks.begin) return;
  const PdfT* src[N_D3Q19];
  PdfT* dst[N_D3Q19];
  AaStreams<1>(kd->pdfs[0], a, first + VSIZE * chunks.begin, Step, src, dst);
  AaVecCollideRun<RunPrefetch::Ahead>(src, dst, chunks.end - chunks.begin, c);
}

constexpr auto KernelEven = KernelStep<AaStep::Even>;
constexpr auto KernelOddVecSl = KernelStep<AaStep::Odd>;

// One step inside the region: the step, a barrier (the copy loop's split differs from the
// chunk split), the copy pass, the step counter, a barrier.
void StepInRegion(KernelData* kd, RunParams* params, int nThreads, int32_t step) {
  const bool even = step % 2 == 0;
  (even ? KernelEven : KernelOddVecSl)(kd, params, nThreads);
#pragma omp barrier
  AaCopyPassInRegion(kd, even ? AaStep::Even : AaStep::Odd);
#pragma omp single
  AsAa(kd)->iteration = step;
#pragma omp barrier
}

}  // namespace

void D3Q19AaVecSlKernel_AaSoA(LatticeInfo*, KernelData* kd, RunParams* params) {
  const int nThreads = omp_get_max_threads();
  kd->duration = Time();
#pragma omp parallel
  {
    CheckTeamSize(nThreads, kName);
    AaForEachStep(params, [&](int32_t step) { StepInRegion(kd, params, nThreads, step); });
  }
  kd->duration = Time() - kd->duration;
}

void D3Q19AaVecSlStep_AaSoA(LatticeInfo*, KernelData* kd, RunParams* params, int32_t step) {
  const int nThreads = omp_get_max_threads();
#pragma omp parallel
  {
    CheckTeamSize(nThreads, kName);
    StepInRegion(kd, params, nThreads, step);
  }
}
