// The two-lattice list kernels: one parallel region for the whole time loop, a static loop
// over the fluid nodes per step, source and destination swapped after every step.
#include <omp.h>

#include <utility>

#include "kernels/list/ListKernels.h"
#include "kernels/list/SondrikD3Q19ListCommon.h"

namespace {

template <typename Layout, ListForm Form>
void Run(KernelData* kd, const RunParams* params) {
  const KernelDataList* kdl = AsList(kd);
  const int32_t nFluid = kdl->nFluid, nCells = kdl->nCells, iterations = params->iterations;
  const int32_t* adj = kdl->adjList;
  const TrtConstants<PdfT> c(TrtFixedRates());
  PdfT* src = kd->pdfs[0];
  PdfT* dst = kd->pdfs[1];

  kd->duration = Time();
#pragma omp parallel
  {
    for (int32_t step = 0; step < iterations; ++step) {
      list_kernels::TwoLatticeSweep<Layout, Form>(src, dst, adj, nCells, nFluid, c);
#pragma omp single
      std::swap(src, dst);
    }
  }
  kd->duration = Time() - kd->duration;
}

}  // namespace

void D3Q19ListKernel_PushSoA(LatticeInfo*, KernelData* kd, RunParams* params) { Run<ListSoA, ListForm::Push>(kd, params); }
void D3Q19ListKernel_PushAoS(LatticeInfo*, KernelData* kd, RunParams* params) { Run<ListAoS, ListForm::Push>(kd, params); }
void D3Q19ListKernel_PullSoA(LatticeInfo*, KernelData* kd, RunParams* params) { Run<ListSoA, ListForm::Pull>(kd, params); }
void D3Q19ListKernel_PullAoS(LatticeInfo*, KernelData* kd, RunParams* params) { Run<ListAoS, ListForm::Pull>(kd, params); }
