// Vector runs of the AA steps, shared by aa-vec-soa (one run per z-block row) and
// aa-vec-sl-soa (one flat run per thread): VSIZE consecutive SoA cells per vector, the TRT
// collision on whole vectors, unaligned loads and stores, no masks.
#pragma once

#include "kernels/Trt.h"
#include "kernels/aa/SondrikD3Q19AaCommon.h"
#include "platform/Vector.h"

using AaVecConstants = TrtConstants<VecD>;

// Rate schedule of the vector AA kernels: fixed rates in the even step, rates derived from
// -omega in the odd step.
inline TrtRates AaVecRates(AaStep step, const RunParams* params) {
  return step == AaStep::Even ? TrtFixedRates() : TrtDerivedRates(params);
}

// Collides nVectors vectors: vector v of stream d covers elements v*VSIZE .. v*VSIZE + VSIZE - 1.
// Each vector's 19 read slots are its 19 write slots, so the vectors are independent.
// Kept out of line: one call per run, and the build checks its instructions by name.
[[gnu::noinline]] inline void AaVecCollideRun(const PdfT* const src[N_D3Q19], PdfT* const dst[N_D3Q19], int64_t nVectors,
                            const AaVecConstants& c) {
  for (int64_t v = 0; v < nVectors; ++v) {
    const int64_t at = v * VSIZE;
    VecD f[N_D3Q19], out[N_D3Q19];
#pragma GCC unroll 19
    for (int32_t d = 0; d < N_D3Q19; ++d) f[d] = LoadU(src[d] + at);
    TrtCollide(f, out, c);
#pragma GCC unroll 19
    for (int32_t d = 0; d < N_D3Q19; ++d) StoreU(dst[d] + at, out[d]);
  }
}
