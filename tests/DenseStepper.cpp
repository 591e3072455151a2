#include "tests/DenseStepper.h"

#include <cstring>

#include "driver/Memory.h"
#include "tests/ReferenceLbm.h"

namespace {

struct DenseStepperData {
  KernelData kd;
  ReferenceLbm* lbm;
  bool derivedRates;
};

ReferenceLbm& Lbm(KernelData* kd) { return *reinterpret_cast<DenseStepperData*>(kd)->lbm; }

void GetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, PdfT* f) { Lbm(kd).GetNode(x, y, z, f); }
void SetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, const PdfT* f) { Lbm(kd).SetNode(x, y, z, f); }
void GetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT* out) {
  PdfT f[N_D3Q19];
  GetNode(kd, x, y, z, f);
  *out = f[d];
}
void SetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT v) {
  PdfT f[N_D3Q19];
  GetNode(kd, x, y, z, f);
  f[d] = v;
  SetNode(kd, x, y, z, f);
}

void Kernel(LatticeInfo*, KernelData* kd, RunParams* params) {
  const TrtRates rates =
      reinterpret_cast<DenseStepperData*>(kd)->derivedRates ? TrtDerivedRates(params) : TrtFixedRates();
  const double start = Time();
  Lbm(kd).RunPullSteps(params->iterations, [&](int32_t) { return rates; });
  kd->duration = Time() - start;
}

void Init(LatticeInfo* ld, KernelData** kdOut, bool derivedRates) {
  DenseStepperData* dd = nullptr;
  MemAlloc(&dd, sizeof(DenseStepperData));
  memset(dd, 0, sizeof(*dd));
  dd->lbm = new ReferenceLbm(*ld);
  dd->derivedRates = derivedRates;
  KernelData* kd = &dd->kd;
  for (int a = 0; a < 3; ++a) kd->dims[a] = kd->globalDims[a] = ld->dims[a];
  kd->loopBalance = 2.0 * N_D3Q19 * sizeof(PdfT);
  kd->bcGetPdf = GetPdf;
  kd->bcSetPdf = SetPdf;
  kd->getNode = GetNode;
  kd->setNode = SetNode;
  kd->kernel = Kernel;
  *kdOut = kd;
}

void InitFixed(LatticeInfo* ld, KernelData** kd, CliParams*) { Init(ld, kd, false); }
void InitDerived(LatticeInfo* ld, KernelData** kd, CliParams*) { Init(ld, kd, true); }

void Deinit(LatticeInfo*, KernelData** kd) {
  delete reinterpret_cast<DenseStepperData*>(*kd)->lbm;
  MemFree(kd);
}

}  // namespace

const KernelEntry g_denseStepperKernels[] = {
    {"dense-fixed", InitFixed, Deinit},
    {"dense-derived", InitDerived, Deinit},
    {"dense-misstated", InitFixed, Deinit},
};
const KernelRates g_denseStepperRates[] = {kRatesFixed, kRatesDerived, kRatesDerived};
const int g_nDenseStepperKernels = 3;
