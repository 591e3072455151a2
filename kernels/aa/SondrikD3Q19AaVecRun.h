// Vector runs of the AA steps, shared by aa-vec-soa (one run per z-block row) and
// aa-vec-sl-soa (one flat run per thread): VSIZE consecutive SoA cells per vector, the TRT
// collision on whole vectors, unaligned loads and stores, no masks.
#pragma once

#include "kernels/Prefetch.h"
#include "kernels/Trt.h"
#include "kernels/aa/SondrikD3Q19AaCommon.h"
#include "platform/Vector.h"

using AaVecConstants = TrtConstants<VecD>;

// Rate schedule of the vector AA kernels: fixed rates in the even step, rates derived from
// -omega in the odd step.
inline TrtRates AaVecRates(AaStep step, const RunParams* params) {
  return step == AaStep::Even ? TrtFixedRates() : TrtDerivedRates(params);
}

// Whether a vector run requests the lines of its streams ahead (kernels/Prefetch.h) or leaves
// the streams to the hardware prefetchers.
enum class RunPrefetch { Ahead, None };

// Collides nVectors vectors: vector v of stream d covers elements v*VSIZE .. v*VSIZE + VSIZE - 1.
// In every AA step stream dst[d] is stream src[inv d], so each vector's 19 read slots are its
// 19 write slots and the vectors are independent; the collision rereads a pair's inputs just
// before it overwrites them. The vectors go in groups of one cache line per stream; with
// RunPrefetch::Ahead the read streams (which are the write streams) are prefetched ahead.
// Kept out of line: one call per run, and the build checks its instructions by name.
template <RunPrefetch Prefetch>
[[gnu::noinline]] void AaVecCollideRun(const PdfT* const srcStreams[N_D3Q19], PdfT* const dstStreams[N_D3Q19],
                                       int64_t nVectors, const AaVecConstants& rates) {
  const AaRunStreams s(srcStreams, dstStreams);
  const PdfT* const* src = s.src;
  PdfT* const* dst = s.dst;
  const AaVecConstants c = rates;  // a local copy, like the streams
  auto vector = [&](int64_t at) __attribute__((always_inline)) {
    TrtCollideWith<VecD>([&](int d) __attribute__((always_inline)) { return LoadU(src[d] + at); },
                         [&](int d, VecD v) __attribute__((always_inline)) { StoreU(dst[d] + at, v); }, c);
  };
  constexpr int64_t perLine = kLineElems > VSIZE ? kLineElems / VSIZE : 1;
  int64_t v = 0;
  for (; v + perLine <= nVectors; v += perLine) {
    if constexpr (Prefetch == RunPrefetch::Ahead) {
#pragma GCC unroll 19
      for (int32_t d = 0; d < N_D3Q19; ++d) PrefetchLine(src[d] + v * VSIZE + kPrefetchAhead);
    }
#pragma GCC unroll 8
    for (int64_t u = 0; u < perLine; ++u) vector((v + u) * VSIZE);
  }
  for (; v < nVectors; ++v) vector(v * VSIZE);
}
