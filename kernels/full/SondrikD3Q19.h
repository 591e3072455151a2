// Time-step loops of the full-array two-lattice kernels, templated over layout and streaming
// direction; the entry points choose the form (plain or blocked) and the rate set.
#pragma once

#include <omp.h>

#include <utility>

#include "kernels/Prefetch.h"
#include "kernels/Trt.h"
#include "kernels/full/SondrikD3Q19Common.h"

namespace full_array {

// Slot at z = 0 of cell column (x, y) that a node reads (load) or writes for direction d.
template <typename Layout, Streaming S>
inline int64_t ColumnSlot(const int32_t g[3], int64_t x, int64_t y, int32_t d, bool load) {
  const bool atNeighbour = (S == Streaming::Pull) == load;
  const int32_t sign = S == Streaming::Pull ? -1 : 1;
  const int32_t k = atNeighbour ? sign : 0;
  return Layout::Slot(g, (int32_t)x + k * D3Q19_X[d], (int32_t)y + k * D3Q19_Y[d], k * D3Q19_Z[d], d);
}

// Collides and streams the nodes z0 <= z < z1 of cell column (x, y) from src into dst. The
// directions are expanded at compile time so that every slot offset is a scalar; the nodes of
// a column are independent and each written slot has one writer, so the z loop vectorises.
// In SoA the nodes go in groups of one cache line per stream, with the streams prefetched
// ahead (kernels/Prefetch.h); in AoS a node's 19 PDFs are contiguous and need no help.
template <typename Layout, Streaming S, size_t... D>
inline __attribute__((always_inline)) void CollideStreamColumn(std::index_sequence<D...>, const PdfT* __restrict src,
                                                               PdfT* __restrict dst, const int32_t g[3], int64_t x,
                                                               int64_t y, int64_t z0, int64_t z1,
                                                               const TrtConstants<PdfT>& rates) {
  constexpr int64_t stride = Layout::kStrideZ;
  const int64_t from[N_D3Q19] = {ColumnSlot<Layout, S>(g, x, y, D, true)...};
  const int64_t to[N_D3Q19] = {ColumnSlot<Layout, S>(g, x, y, D, false)...};
  const TrtConstants<PdfT> c = rates;
  auto node = [&](int64_t z) __attribute__((always_inline)) {
    const PdfT f[N_D3Q19] = {src[from[D] + z * stride]...};
    PdfT out[N_D3Q19];
    TrtCollide(f, out, c);
    ((dst[to[D] + z * stride] = out[D]), ...);
  };
  int64_t z = z0;
  if constexpr (stride == 1) {
    for (; z + kLineElems <= z1; z += kLineElems) {
      (PrefetchLine(src + from[D] + z + kPrefetchAhead), ...);
      (PrefetchLine(dst + to[D] + z + kPrefetchAhead), ...);
#pragma GCC ivdep
      for (int64_t k = z; k < z + kLineElems; ++k) node(k);
    }
  }
#pragma GCC ivdep
  for (; z < z1; ++z) node(z);
}

template <typename Layout, Streaming S>
inline __attribute__((always_inline)) void CollideStreamColumn(const PdfT* __restrict src, PdfT* __restrict dst,
                                                               const int32_t g[3], int64_t x, int64_t y, int64_t z0,
                                                               int64_t z1, const TrtConstants<PdfT>& rates) {
  CollideStreamColumn<Layout, S>(std::make_index_sequence<N_D3Q19>(), src, dst, g, x, y, z0, z1, rates);
}

// Walls and periodic faces: the copy list applied to the lattice a step has just written.
inline void ApplyCopyList(const KernelData* kd, PdfT* __restrict lattice) {
  const int32_t n = kd->nBounceBackPdfs;
  const int32_t* __restrict from = kd->bounceBackPdfsSrc;
  const int32_t* __restrict to = kd->bounceBackPdfsDst;
#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < n; ++i) lattice[to[i]] = lattice[from[i]];
}

// Runs the steps: per step, stepRegion(src, dst) in its own parallel region, then the copy list
// on dst; the time of the whole loop goes to kd->duration.
template <typename StepRegion>
inline void RunSteps(KernelData* kd, int32_t iterations, StepRegion&& stepRegion) {
  PdfT* src = kd->pdfs[0];
  PdfT* dst = kd->pdfs[1];
  kd->duration = Time();
  for (int32_t step = 0; step < iterations; ++step) {
    stepRegion(src, dst);
    ApplyCopyList(kd, dst);
    std::swap(src, dst);
  }
  kd->duration = Time() - kd->duration;
}

// Plain kernels: the (x, y) columns of the inner lattice shared among the threads.
template <typename Layout, Streaming S>
void RunPlain(LatticeInfo* ld, KernelData* kd, int32_t iterations, TrtRates rates) {
  const int32_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  const int32_t oX = kd->offsets[0], oY = kd->offsets[1], oZ = kd->offsets[2];
  const int32_t* g = kd->globalDims;
  const int64_t nColumns = (int64_t)nX * nY;
  const TrtConstants<PdfT> c(rates);

  RunSteps(kd, iterations, [&](const PdfT* __restrict src, PdfT* __restrict dst) {
#pragma omp parallel for schedule(static)
    for (int64_t k = 0; k < nColumns; ++k)
      CollideStreamColumn<Layout, S>(src, dst, g, oX + k / nY, oY + k % nY, oZ, oZ + nZ, c);
  });
}

// Blocked kernels: each of the nThreads threads walks its own slab of x planes block by block.
template <typename Layout, Streaming S>
void RunBlocked(LatticeInfo*, KernelData* kd, int32_t iterations, TrtRates rates, int nThreads, const char* name) {
  const int32_t* g = kd->globalDims;
  const KernelDataBlk* kdb = reinterpret_cast<const KernelDataBlk*>(kd);
  const int32_t blk[3] = {kdb->blkX, kdb->blkY, kdb->blkZ};
  const TrtConstants<PdfT> c(rates);

  RunSteps(kd, iterations, [&](const PdfT* __restrict src, PdfT* __restrict dst) {
#pragma omp parallel
    {
      CheckTeamSize(nThreads, name);
      ForEachSlabBlockColumn(kd, blk, nThreads, omp_get_thread_num(),
                             [&](int64_t x, int64_t y, int64_t z0, int64_t z1) __attribute__((always_inline)) {
                               CollideStreamColumn<Layout, S>(src, dst, g, x, y, z0, z1, c);
                             });
    }
  });
}

}  // namespace full_array
