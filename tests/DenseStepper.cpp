/*
 * Wraps the reference lattice Boltzmann solver as a table of kernels, some correct and some with a
 * deliberate deviation in rates, viscosity, streaming or mass. Init builds the solver and fills
 * the kernel interface, Kernel picks the rates and repeats Step, and Deinit releases both. The
 * state stays in the solver between Kernel calls, so a further call continues the flow. A second
 * table gives the rates that each row states, which may differ from those it runs.
 */
#include "tests/DenseStepper.h"

#include <cstring>
#include <vector>

#include "driver/Memory.h"
#include "tests/ReferenceLbm.h"

namespace {

enum class Fault { None, WallLink, CrossingStream, Mass };

struct DenseVariant {
  bool derivedRates;
  double viscosityFactor;  // the viscosity run, as a multiple of that of the rates
  Fault fault;
};

// kd must stay the first member: the callbacks receive its address and cast it back to the whole
// structure. lbm is owned, created in Init and deleted in Deinit.
struct DenseStepperData {
  KernelData kd;
  ReferenceLbm* lbm;
  DenseVariant variant;
};

ReferenceLbm& Lbm(KernelData* kd) { return *reinterpret_cast<DenseStepperData*>(kd)->lbm; }

void GetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, PdfT* f) { Lbm(kd).GetNode(x, y, z, f); }
void SetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, const PdfT* f) { Lbm(kd).SetNode(x, y, z, f); }
void GetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT* out) {
  PdfT f[N_D3Q19];
  GetNode(kd, x, y, z, f);
  *out = f[d];
}
// The solver is accessed by whole nodes, so changing one PDF reads all 19 and writes them back.
void SetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT v) {
  PdfT f[N_D3Q19];
  GetNode(kd, x, y, z, f);
  f[d] = v;
  SetNode(kd, x, y, z, f);
}

// The rates of a viscosity factor times that of the rates r (omegaOdd kept).
TrtRates WithViscosity(TrtRates r, double factor, bool derived) {
  // Returns the rates untouched, without rounding from a round trip through the viscosity.
  if (factor == 1.0) return r;
  // Inverts nu = (1/omega - 1/2) / 3. For nu = 0.1 and factor 1.02, omega is 1 / (0.306 + 0.5) =
  // 1.241 instead of 1.25.
  const double omega = 1.0 / (3.0 * factor * KernelViscosity(r.omegaEven) + 0.5);
  return derived ? TrtDerivedRates(omega) : TrtRates{omega, r.omegaOdd};
}

// fn(x, y, z, f) for every non-obstacle node, f its 19 PDFs, written back.
template <typename Fn>
void ForEachFluidNode(ReferenceLbm& lbm, Fn fn) {
  PdfT f[N_D3Q19];
  for (int32_t z = 0; z < lbm.Dim(2); ++z)
    for (int32_t y = 0; y < lbm.Dim(1); ++y)
      for (int32_t x = 0; x < lbm.Dim(0); ++x) {
        if (lbm.IsObstacle(x, y, z)) continue;
        lbm.GetNode(x, y, z, f);
        fn(x, y, z, f);
        lbm.SetNode(x, y, z, f);
      }
}

void Step(ReferenceLbm& lbm, TrtRates rates, Fault fault) {
  const int32_t nX = lbm.Dim(0), nY = lbm.Dim(1), nZ = lbm.Dim(2);
  lbm.Collide(rates);
  std::vector<PdfT> te;  // post-collision TE of every node
  // The copy has to be taken between Collide and Stream, because streaming moves these values on.
  // Obstacle nodes keep 0.
  if (fault == Fault::CrossingStream) {
    te.assign((size_t)nX * nY * nZ, 0.0);
    ForEachFluidNode(
        lbm, [&](int32_t x, int32_t y, int32_t z, PdfT* f) { te[((size_t)z * nY + y) * nX + x] = f[D3Q19_TE]; });
  }
  lbm.Stream();
  switch (fault) {
    case Fault::None:
      break;
    case Fault::WallLink:
      ForEachFluidNode(lbm, [&](int32_t x, int32_t y, int32_t z, PdfT* f) {
        // Swapping the two diagonals that come down from an obstacle above keeps the node's mass
        // but reverses their x momentum.
        if (z + 1 < nZ && lbm.IsObstacle(x, y, z + 1)) std::swap(f[D3Q19_BE], f[D3Q19_BW]);
      });
      break;
    case Fault::CrossingStream:
      ForEachFluidNode(lbm, [&](int32_t x, int32_t y, int32_t z, PdfT* f) {
        // TE should arrive from (x-1, z-1); this takes it from (x-1, z), wrapping x = 0 to nX-1.
        // Two layers at each z end are left alone: with nZ = 8, z runs from 2 to 5.
        if (z >= 2 && z <= nZ - 3) f[D3Q19_TE] = te[((size_t)z * nY + y) * nX + (x + nX - 1) % nX];
      });
      break;
    case Fault::Mass:
      // The rest PDF carries no momentum, so only mass drifts, by a billionth of this PDF per
      // step.
      ForEachFluidNode(lbm, [&](int32_t, int32_t, int32_t, PdfT* f) { f[D3Q19_C] *= 1.0 + 1e-9; });
      break;
  }
}

void Kernel(LatticeInfo*, KernelData* kd, RunParams* params) {
  const DenseVariant& v = reinterpret_cast<DenseStepperData*>(kd)->variant;
  const TrtRates rates =
      WithViscosity(v.derivedRates ? TrtDerivedRates(params) : TrtFixedRates(), v.viscosityFactor, v.derivedRates);
  // The rates are settled before the clock starts, so duration covers the steps alone.
  const double start = Time();
  for (int32_t i = 0; i < params->iterations; ++i) Step(Lbm(kd), rates, v.fault);
  kd->duration = Time() - start;
}

void Init(LatticeInfo* ld, KernelData** kdOut, DenseVariant variant) {
  DenseStepperData* dd = nullptr;
  MemAlloc(&dd, sizeof(DenseStepperData));
  // Interface members not set below stay zero.
  memset(dd, 0, sizeof(*dd));
  dd->lbm = new ReferenceLbm(*ld);
  dd->variant = variant;
  KernelData* kd = &dd->kd;
  for (int a = 0; a < 3; ++a) kd->dims[a] = kd->globalDims[a] = ld->dims[a];
  // One load and one store for each of the 19 PDFs; with 8-byte values, 304 bytes per node.
  kd->loopBalance = 2.0 * N_D3Q19 * sizeof(PdfT);
  kd->bcGetPdf = GetPdf;
  kd->bcSetPdf = SetPdf;
  kd->getNode = GetNode;
  kd->setNode = SetNode;
  kd->kernel = Kernel;
  *kdOut = kd;
}

// Making the variant a template argument gives each row a plain function pointer with the table's
// signature. 100 percent yields exactly 1.0, which WithViscosity returns early on.
template <bool derived, int viscosityPercent, Fault fault>
void InitVariant(LatticeInfo* ld, KernelData** kd, CliParams*) {
  Init(ld, kd, {derived, viscosityPercent / 100.0, fault});
}

void Deinit(LatticeInfo*, KernelData** kd) {
  // The solver goes first, since its pointer lives in the block that MemFree releases.
  delete reinterpret_cast<DenseStepperData*>(*kd)->lbm;
  MemFree(kd);
}

}  // namespace

// name, derived rates run, viscosity run in percent, fault, the rates the row states
#define DENSE_ROWS(ROW)                                                  \
  ROW("dense-fixed", false, 100, None, kRatesFixed)                      \
  ROW("dense-derived", true, 100, None, kRatesDerived)                   \
  ROW("dense-misstated", false, 100, None, kRatesDerived)                \
  ROW("dense-viscosity-high", true, 102, None, kRatesDerived)            \
  ROW("dense-viscosity-low", true, 98, None, kRatesDerived)              \
  ROW("dense-fixed-viscosity-high", false, 102, None, kRatesFixed)       \
  ROW("dense-fixed-viscosity-low", false, 98, None, kRatesFixed)         \
  ROW("dense-wall-link", true, 100, WallLink, kRatesDerived)             \
  ROW("dense-crossing-stream", true, 100, CrossingStream, kRatesDerived) \
  ROW("dense-mass", true, 100, Mass, kRatesDerived)

// Both tables expand the same row list, so index i names the same variant in each. This macro
// ignores the stated rates: "dense-misstated" runs fixed rates while its row states derived ones.
#define DENSE_ENTRY(name, derived, percent, fault, rates) {name, InitVariant<derived, percent, Fault::fault>, Deinit},
#define DENSE_RATES(name, derived, percent, fault, rates) rates,
const KernelEntry g_denseStepperKernels[] = {DENSE_ROWS(DENSE_ENTRY)};
const KernelRates g_denseStepperRates[] = {DENSE_ROWS(DENSE_RATES)};
const int g_nDenseStepperKernels = (int)(sizeof(g_denseStepperKernels) / sizeof(g_denseStepperKernels[0]));
