// list-aa-soa and list-aa-aos: both AA steps as static loops over the fluid nodes, each step
// its own parallel region.
#include "kernels/list/ListKernels.h"
#include "kernels/list/SondrikD3Q19ListAaCommon.h"

namespace {

// The team is opened here and every thread calls the sweep, so dividing the nodes among the
// threads is left to AaOddSweep. The lattice pointer is shared by all of them.
template <typename Layout>
void OddRegion(KernelData* kd, const TrtConstants<PdfT>& c) {
  const KernelDataList* kdl = AsList(kd);
  PdfT* lat = kd->pdfs[0];
  const int32_t* adj = kdl->adjList;
  const int32_t nCells = kdl->nCells, nFluid = kdl->nFluid;
#pragma omp parallel
  list_kernels::AaOddSweep<Layout>(lat, adj, nCells, nFluid, c);
}

template <typename Layout>
void Kernel(KernelData* kd, const RunParams* params) {
  // AaRun hands the rates to the callback, so the odd step collides with the same constants the
  // run was given; kd is captured as a pointer and must outlive the call.
  list_kernels::AaRun<Layout>(kd, params, [kd](const TrtConstants<PdfT>& c) { OddRegion<Layout>(kd, c); });
}

template <typename Layout>
void Step(KernelData* kd, int32_t step) {
  // Unlike Kernel, a single step takes no run parameters, so its rates are built here from
  // TrtFixedRates().
  list_kernels::AaStep<Layout>(kd, step, TrtConstants<PdfT>(TrtFixedRates()),
                               [kd](const TrtConstants<PdfT>& c) { OddRegion<Layout>(kd, c); });
}

}  // namespace

void D3Q19ListAaKernel_PushSoA(LatticeInfo*, KernelData* kd, RunParams* params) { Kernel<ListSoA>(kd, params); }
void D3Q19ListAaKernel_PushAoS(LatticeInfo*, KernelData* kd, RunParams* params) { Kernel<ListAoS>(kd, params); }
void D3Q19ListAaStep_PushSoA(KernelData* kd, int32_t step) { Step<ListSoA>(kd, step); }
void D3Q19ListAaStep_PushAoS(KernelData* kd, int32_t step) { Step<ListAoS>(kd, step); }
