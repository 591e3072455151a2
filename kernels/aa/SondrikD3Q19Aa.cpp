// aa-aos and aa-soa: the scalar AA steps with the fixed TRT rates, per-thread x slabs walked
// block by block; the even step leaves obstacle nodes untouched, the odd step updates all.
#include <omp.h>

#include <cstring>

#include "kernels/Prefetch.h"
#include "kernels/Trt.h"
#include "kernels/aa/SondrikD3Q19AaCommon.h"

namespace {

// One cell: collide its 19 inputs and store its 19 outputs (AaStreams: the write slot of
// direction d is the read slot of inv d). With Keep, an obstacle cell keeps its slots: each
// store selects what the slot holds, which vectorises without a branch.
template <int32_t ZStride, bool Keep>
inline __attribute__((always_inline)) void CollideCell(const PdfT* const src[N_D3Q19], PdfT* const dst[N_D3Q19],
                                                       int64_t k, bool obstacle, const TrtConstants<double>& c) {
  TrtCollideWith<PdfT>([&](int d) __attribute__((always_inline)) { return src[d][k * ZStride]; },
                       [&](int d, PdfT v) __attribute__((always_inline)) {
                         PdfT& slot = dst[d][k * ZStride];
                         if constexpr (Keep) v = obstacle ? slot : v;
                         slot = v;
                       },
                       c);
}

// One z run of cells of a row, in groups of kLineElems cells. Every cell reads and writes its
// own 19 slots and no slot of another cell, so the cells of a run are independent. The even
// step tests the run's obstacle flags (contiguous along z) per group: a group without obstacle
// nodes (nearly every group) collides all its cells, a group of obstacles only is skipped, and a
// mixed one keeps its obstacle cells' slots.
template <int32_t ZStride, AaStep Step>
inline void CollideRun(const PdfT* const srcStreams[N_D3Q19], PdfT* const dstStreams[N_D3Q19], int64_t count,
                       const uint8_t* __restrict obstacles, const TrtConstants<double>& rates) {
  const AaRunStreams s(srcStreams, dstStreams);
  const PdfT* const* src = s.src;
  PdfT* const* dst = s.dst;
  const TrtConstants<double> c = rates;  // a local copy, like the streams
  auto group = [&](int64_t k0, int64_t k1) __attribute__((always_inline)) {
    int64_t nObstacles = 0;
    if constexpr (Step == AaStep::Even) {
      if (k1 - k0 == sizeof(uint64_t)) {
        uint64_t flags;  // one byte of 0 or 1 per cell
        memcpy(&flags, obstacles + k0, sizeof flags);
        nObstacles = __builtin_popcountll(flags);
      } else {
        for (int64_t k = k0; k < k1; ++k) nObstacles += obstacles[k] != 0;
      }
    }
    if constexpr (ZStride != 1) {
      // AoS: one cell at a time. In SIMD lanes every direction would be assembled element by
      // element from slots 19 apart and taken apart again for the stores, which costs a single
      // core more than the lanes save.
      if (nObstacles == 0) {
        for (int64_t k = k0; k < k1; ++k) CollideCell<ZStride, false>(src, dst, k, false, c);
      } else if (nObstacles < k1 - k0) {
        for (int64_t k = k0; k < k1; ++k)
          if (obstacles[k] == 0) CollideCell<ZStride, false>(src, dst, k, false, c);
      }
    } else if (nObstacles == 0) {
#pragma omp simd
      for (int64_t k = k0; k < k1; ++k) CollideCell<ZStride, false>(src, dst, k, false, c);
    } else if (nObstacles < k1 - k0) {
#pragma omp simd
      for (int64_t k = k0; k < k1; ++k) CollideCell<ZStride, true>(src, dst, k, obstacles[k] != 0, c);
    }
  };
  int64_t k = 0;
  for (; k + kLineElems <= count; k += kLineElems) {
    if constexpr (ZStride == 1) {
#pragma GCC unroll 19
      for (int32_t d = 0; d < N_D3Q19; ++d) PrefetchLine(src[d] + k + kPrefetchAhead);
    }
    group(k, k + kLineElems);
  }
  if (k < count) group(k, count);
}

template <typename Layout, AaStep Step>
void StepRegion(LatticeInfo* ld, KernelData* kd, int nThreads, const TrtConstants<double>& c) {
  constexpr int32_t zStride = Layout::kStrideZ;
  KernelDataAa* kda = AsAa(kd);
  PdfT* lat = kd->pdfs[0];
  const AaAddressing a = AaMakeAddressing<Layout>(kd);
  const int64_t nY = ld->dims[1], nZ = ld->dims[2];
  const int64_t oX = kd->offsets[0], oY = kd->offsets[1], oZ = kd->offsets[2];
  const uint8_t* rows = kda->obstacleRows;

#pragma omp parallel for schedule(static)
  for (int t = 0; t < nThreads; ++t) {
    AaForEachSlabRow(kda, nThreads, t, [&](int64_t i, int64_t j, int64_t k0, int64_t k1) {
      const PdfT* src[N_D3Q19];
      PdfT* dst[N_D3Q19];
      AaStreams<zStride>(lat, a, a.Cell(i, j, k0), Step, src, dst);
      const uint8_t* rowObstacles = rows + (((i - oX) * nY + (j - oY)) * nZ + (k0 - oZ));
      CollideRun<zStride, Step>(src, dst, k1 - k0, rowObstacles, c);
    });
  }
}

template <typename Layout>
void Step(LatticeInfo* ld, KernelData* kd, int nThreads, int32_t step, const TrtConstants<double>& c) {
  if (step % 2 == 0) {
    StepRegion<Layout, AaStep::Even>(ld, kd, nThreads, c);
    AaCopyPass(kd, AaStep::Even);
  } else {
    StepRegion<Layout, AaStep::Odd>(ld, kd, nThreads, c);
    AaCopyPass(kd, AaStep::Odd);
  }
  AsAa(kd)->iteration = step;
}

template <typename Layout>
void Kernel(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  const int nThreads = omp_get_max_threads();
  const TrtConstants<double> c(TrtFixedRates());
  AaRunPairs(kd, params, [&](int32_t step) { Step<Layout>(ld, kd, nThreads, step, c); });
}

}  // namespace

void D3Q19AaKernel_AaAoS(LatticeInfo* ld, KernelData* kd, RunParams* params) { Kernel<LayoutAoS>(ld, kd, params); }
void D3Q19AaKernel_AaSoA(LatticeInfo* ld, KernelData* kd, RunParams* params) { Kernel<LayoutSoA>(ld, kd, params); }

void D3Q19AaStep_AaAoS(LatticeInfo* ld, KernelData* kd, RunParams*, int32_t step) {
  Step<LayoutAoS>(ld, kd, omp_get_max_threads(), step, TrtConstants<double>(TrtFixedRates()));
}
void D3Q19AaStep_AaSoA(LatticeInfo* ld, KernelData* kd, RunParams*, int32_t step) {
  Step<LayoutSoA>(ld, kd, omp_get_max_threads(), step, TrtConstants<double>(TrtFixedRates()));
}
