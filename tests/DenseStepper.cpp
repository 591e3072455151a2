#include "tests/DenseStepper.h"

#include <cstring>
#include <utility>

#include "driver/Memory.h"
#include "kernels/Trt.h"

namespace {

struct DenseStepperData {
  KernelData kd;
  const LatticeInfo* ld;
  bool derivedRates;
};

PdfT* NodePdfs(KernelData* kd, int32_t x, int32_t y, int32_t z) {
  const int64_t node = ((int64_t)z * kd->dims[1] + y) * kd->dims[0] + x;
  return kd->currentPdfs + node * N_D3Q19;
}
void GetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT* out) { *out = NodePdfs(kd, x, y, z)[d]; }
void SetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT v) { NodePdfs(kd, x, y, z)[d] = v; }
void GetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, PdfT* f) {
  memcpy(f, NodePdfs(kd, x, y, z), sizeof(PdfT) * N_D3Q19);
}
void SetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, const PdfT* f) {
  memcpy(NodePdfs(kd, x, y, z), f, sizeof(PdfT) * N_D3Q19);
}

void Step(const LatticeInfo* ld, const PdfT* src, PdfT* dst, const TrtConstants<double>& c) {
  const int32_t n[3] = {ld->dims[0], ld->dims[1], ld->dims[2]};
  const int32_t periodic[3] = {ld->periodicX, ld->periodicY, ld->periodicZ};
#pragma omp parallel for schedule(static)
  for (int32_t z = 0; z < n[2]; ++z)
    for (int32_t y = 0; y < n[1]; ++y)
      for (int32_t x = 0; x < n[0]; ++x) {
        const int64_t p = LatIndex(ld, x, y, z);
        if (ld->nodeTypes[p] == LatNodeObstacle) continue;
        double f[N_D3Q19];
        for (int d = 0; d < N_D3Q19; ++d) {
          int32_t q[3] = {x - D3Q19_X[d], y - D3Q19_Y[d], z - D3Q19_Z[d]};
          bool wall = false;
          for (int a = 0; a < 3; ++a) {
            if (q[a] >= 0 && q[a] < n[a]) continue;
            if (periodic[a])
              q[a] = (q[a] + n[a]) % n[a];
            else
              wall = true;
          }
          const int64_t s = wall ? -1 : LatIndex(ld, q[0], q[1], q[2]);
          if (wall || ld->nodeTypes[s] == LatNodeObstacle)
            f[d] = src[p * N_D3Q19 + D3Q19_INV[d]];
          else
            f[d] = src[s * N_D3Q19 + d];
        }
        TrtCollide(f, dst + p * N_D3Q19, c);
      }
}

void Kernel(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  auto* dd = reinterpret_cast<DenseStepperData*>(kd);
  const TrtConstants<double> c(dd->derivedRates ? TrtDerivedRates(params) : TrtFixedRates());
  const double start = Time();
  for (int32_t i = 0; i < params->iterations; ++i) {
    Step(ld, kd->pdfs[0], kd->pdfs[1], c);
    // The accessors always address the newest lattice.
    std::swap(kd->pdfs[0], kd->pdfs[1]);
    kd->currentPdfs = kd->pdfs[0];
  }
  kd->duration = Time() - start;
}

void Init(LatticeInfo* ld, KernelData** kdOut, bool derivedRates) {
  DenseStepperData* dd = nullptr;
  MemAlloc(&dd, sizeof(DenseStepperData));
  memset(dd, 0, sizeof(*dd));
  KernelData* kd = &dd->kd;
  dd->ld = ld;
  dd->derivedRates = derivedRates;
  for (int a = 0; a < 3; ++a) kd->dims[a] = kd->globalDims[a] = ld->dims[a];
  const size_t bytes = sizeof(PdfT) * N_D3Q19 * (size_t)ld->nNodes;
  for (PdfT*& lattice : kd->pdfs) {
    MemAllocAligned(&lattice, bytes, 64);
    memset(lattice, 0, bytes);
  }
  kd->loopBalance = 2.0 * N_D3Q19 * sizeof(PdfT);
  kd->bcGetPdf = GetPdf;
  kd->bcSetPdf = SetPdf;
  kd->getNode = GetNode;
  kd->setNode = SetNode;
  kd->kernel = Kernel;
  kd->currentPdfs = kd->pdfs[0];
  *kdOut = kd;
}

void InitFixed(LatticeInfo* ld, KernelData** kd, CliParams*) { Init(ld, kd, false); }
void InitDerived(LatticeInfo* ld, KernelData** kd, CliParams*) { Init(ld, kd, true); }

void Deinit(LatticeInfo*, KernelData** kd) {
  MemFree(&(*kd)->pdfs[0]);
  MemFree(&(*kd)->pdfs[1]);
  MemFree(kd);
}

}  // namespace

const KernelEntry g_denseStepperKernels[] = {
    {"dense-fixed", InitFixed, Deinit},
    {"dense-derived", InitDerived, Deinit},
};
const int g_nDenseStepperKernels = 2;
