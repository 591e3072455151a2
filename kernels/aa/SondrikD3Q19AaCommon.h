// Full-array AA family: one ghost-layered lattice updated in place by alternating even and odd
// steps. Shared by aa-aos, aa-soa, aa-vec-soa and aa-vec-sl-soa: the parity-aware accessors,
// the set-up, the thread slabs and blocks, the slot addressing of the steps and the time loop.
#pragma once

#include <omp.h>

#include "driver/D3Q19.h"
#include "driver/Kernel.h"
#include "kernels/FullArray.h"

// Bytes moved per fluid-node update: the 19 PDFs are read and written in place, with no
// write-allocate of a second lattice.
inline constexpr double kAaLoopBalance = 2.0 * N_D3Q19 * sizeof(PdfT);

inline KernelDataAa* AsAa(KernelData* kd) { return reinterpret_cast<KernelDataAa*>(kd); }
inline const KernelDataAa* AsAa(const KernelData* kd) { return reinterpret_cast<const KernelDataAa*>(kd); }
inline KernelData* AaHead(KernelDataAa* kda) { return &kda->kdBlk.kd; }

// ---------------------------------------------------------------------------------------------
// Parity-aware accessors. An odd iteration (or -1) keeps PDF d of node x in S(x, d); an even
// one in S(x - c_d, inv d), where the even step of the upstream node wrote it.

template <typename Layout>
inline int32_t AaOwnSlot(const KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d) {
  return Layout::Slot(kd->globalDims, x + kd->offsets[0], y + kd->offsets[1], z + kd->offsets[2], d);
}

template <typename Layout>
inline int32_t AaStreamedSlot(const KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d) {
  return Layout::Slot(kd->globalDims, x + kd->offsets[0] - D3Q19_X[d], y + kd->offsets[1] - D3Q19_Y[d],
                      z + kd->offsets[2] - D3Q19_Z[d], D3Q19_INV[d]);
}

inline bool AaOwnSlotsHold(const KernelData* kd) {
  return AsAa(kd)->iteration % 2 != 0;
}

template <typename Layout>
inline int32_t AaPdfSlot(const KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d) {
  return AaOwnSlotsHold(kd) ? AaOwnSlot<Layout>(kd, x, y, z, d) : AaStreamedSlot<Layout>(kd, x, y, z, d);
}

template <typename Layout>
void AaBcGetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT* out) {
  *out = kd->currentPdfs[AaPdfSlot<Layout>(kd, x, y, z, d)];
}

template <typename Layout>
void AaBcSetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT value) {
  kd->currentPdfs[AaPdfSlot<Layout>(kd, x, y, z, d)] = value;
}

template <typename Layout>
void AaGetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, PdfT* pdfs) {
  const PdfT* lat = kd->currentPdfs;
  if (AaOwnSlotsHold(kd)) {
    for (int32_t d = 0; d < N_D3Q19; ++d) pdfs[d] = lat[AaOwnSlot<Layout>(kd, x, y, z, d)];
  } else {
    for (int32_t d = 0; d < N_D3Q19; ++d) pdfs[d] = lat[AaStreamedSlot<Layout>(kd, x, y, z, d)];
  }
}

template <typename Layout>
void AaSetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, const PdfT* pdfs) {
  PdfT* lat = kd->currentPdfs;
  if (AaOwnSlotsHold(kd)) {
    for (int32_t d = 0; d < N_D3Q19; ++d) lat[AaOwnSlot<Layout>(kd, x, y, z, d)] = pdfs[d];
  } else {
    for (int32_t d = 0; d < N_D3Q19; ++d) lat[AaStreamedSlot<Layout>(kd, x, y, z, d)] = pdfs[d];
  }
}

// ---------------------------------------------------------------------------------------------
// Set-up.

struct AaSetupVariant {
  int32_t zExtent;       // allocated cells along z beyond nZ: 2 (ghost planes) or VSIZE (with padding)
  bool vectorBlockZ;     // round the z blocking factor down to a multiple of VSIZE
  KernelFn kernel;
  const char* unit;      // set-up unit named by the copy-list capacity check
  bool buildObstacleRows;  // build KernelDataAa::obstacleRows for the scalar even step
};

template <typename Layout>
void AaInit(LatticeInfo* ld, KernelData** kdOut, CliParams* cli, const AaSetupVariant& variant);

void AaDeinit(LatticeInfo* ld, KernelData** kd);

// ---------------------------------------------------------------------------------------------
// Thread slabs and blocks of the full-array families with the AA blocking factors:
// row(i, j, kBegin, kEnd) gets each (x, y) row of a z-block in cell coordinates.
template <typename RowFn>
inline __attribute__((always_inline)) void AaForEachSlabRow(const KernelDataAa* kda, int nThreads, int t,
                                                            RowFn&& row) {
  const int32_t blk[3] = {kda->kdBlk.blkX, kda->kdBlk.blkY, kda->kdBlk.blkZ};
  ForEachSlabBlockColumn(&kda->kdBlk.kd, blk, nThreads, t, row);
}

// ---------------------------------------------------------------------------------------------
// Slot addressing of the steps. Slot S(cell, d) = dirOffset[d] + cellIndex * zStride with the
// linear cell index (i*gy + j)*gz + k; cellStep[d] is the cell-index distance to cell + c_d.

struct AaAddressing {
  int64_t dirOffset[N_D3Q19];
  int64_t cellStep[N_D3Q19];
  int64_t gy, gz;

  int64_t Cell(int64_t i, int64_t j, int64_t k) const { return (i * gy + j) * gz + k; }
};

template <typename Layout>
inline AaAddressing AaMakeAddressing(const KernelData* kd) {
  AaAddressing a;
  const int32_t* g = kd->globalDims;
  a.gy = g[1];
  a.gz = g[2];
  for (int32_t d = 0; d < N_D3Q19; ++d) {
    a.dirOffset[d] = Layout::Slot(g, 0, 0, 0, d);
    a.cellStep[d] = ((int64_t)D3Q19_X[d] * g[1] + D3Q19_Y[d]) * g[2] + D3Q19_Z[d];
  }
  return a;
}

enum class AaStep { Even, Odd };

// The 19 read and write streams of a run of cells starting at cell index `cell`: the even step
// reads S(n, d) and writes S(n, inv d); the odd step reads S(n - c_d, inv d) and writes
// S(n + c_d, d). Element k*zStride of stream d belongs to cell index cell + k.
template <int32_t ZStride>
inline void AaStreams(PdfT* lat, const AaAddressing& a, int64_t cell, AaStep step, const PdfT* src[N_D3Q19],
                      PdfT* dst[N_D3Q19]) {
  for (int32_t d = 0; d < N_D3Q19; ++d) {
    const int32_t e = D3Q19_INV[d];
    if (step == AaStep::Even) {
      src[d] = lat + a.dirOffset[d] + cell * ZStride;
      dst[d] = lat + a.dirOffset[e] + cell * ZStride;
    } else {
      src[d] = lat + a.dirOffset[e] + (cell - a.cellStep[d]) * ZStride;
      dst[d] = lat + a.dirOffset[d] + (cell + a.cellStep[d]) * ZStride;
    }
  }
}

// The streams of one run held by the function that walks it: locals, which the lattice stores
// cannot alias, so the compiler keeps them out of the cell loop.
struct AaRunStreams {
  const PdfT* src[N_D3Q19];
  PdfT* dst[N_D3Q19];
  AaRunStreams(const PdfT* const srcStreams[N_D3Q19], PdfT* const dstStreams[N_D3Q19]) {
    for (int32_t d = 0; d < N_D3Q19; ++d) {
      src[d] = srcStreams[d];
      dst[d] = dstStreams[d];
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Copy passes and time loop.

// After an even step the boundary slots receive what the node side holds; after an odd step
// the node side receives what was pushed into the boundary slots. Called by every thread of a
// running parallel region: a static worksharing loop with its implicit barrier.
inline void AaCopyPassInRegion(KernelData* kd, AaStep after) {
  PdfT* __restrict lat = kd->currentPdfs;
  const int32_t* __restrict src = kd->bounceBackPdfsSrc;
  const int32_t* __restrict dst = kd->bounceBackPdfsDst;
  const int32_t n = kd->nBounceBackPdfs;
  if (after == AaStep::Even) {
#pragma omp for schedule(static)
    for (int32_t m = 0; m < n; ++m) lat[src[m]] = lat[dst[m]];
  } else {
#pragma omp for schedule(static)
    for (int32_t m = 0; m < n; ++m) lat[dst[m]] = lat[src[m]];
  }
}

// The same as a parallel region of its own.
inline void AaCopyPass(KernelData* kd, AaStep after) {
#pragma omp parallel
  AaCopyPassInRegion(kd, after);
}

// Runs the requested steps in pairs, even step first, so that an odd count runs one step
// more; step(index) runs one step with its copy pass and stores iteration.
template <typename StepFn>
inline void AaForEachStep(const RunParams* params, StepFn&& step) {
  for (int64_t i = 0; i < params->iterations; i += 2) {
    step((int32_t)i);
    step((int32_t)(i + 1));
  }
}

// The same, storing the seconds of the loop in duration.
template <typename StepFn>
inline void AaRunPairs(KernelData* kd, const RunParams* params, StepFn&& step) {
  kd->duration = Time();
  AaForEachStep(params, step);
  kd->duration = Time() - kd->duration;
}

// ---------------------------------------------------------------------------------------------
// Kernels and single steps (step index: even or odd by its parity; the step runs with its
// copy pass and leaves iteration = step).

void D3Q19AaKernel_AaAoS(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19AaKernel_AaSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19AaStep_AaAoS(LatticeInfo* ld, KernelData* kd, RunParams* params, int32_t step);
void D3Q19AaStep_AaSoA(LatticeInfo* ld, KernelData* kd, RunParams* params, int32_t step);
