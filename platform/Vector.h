// The vector layer: one vector type of doubles, VecD, of kVecLanes lanes, and an index vector
// VecI of kVecLanes 32-bit indices, with the loads, stores and arithmetic the kernels need.
// Code outside this directory uses only this header, never an intrinsic.
//
//   VECTOR_AVX512                    AVX-512F, 8 lanes
//   VECTOR_AVX512 + VECTOR_EMULATED  portable code, 8 lanes, computing the same lane by lane
//   VECTOR_AVX                       AVX, 4 lanes (fused multiply-add where __FMA__ is defined)
//
// VEC_LANES (a macro) and kVecLanes: the lane count; kVecFusedMultiplyAdd: whether Fma and its
// negated forms round once (otherwise they multiply, round, then add).
// Operations (p: pointer to doubles, a/b/c: VecD):
//   VecD(x) broadcast; + - * and unary -, += -= *=
//   LoadA(p), LoadU(p), StoreA(p, a), StoreU(p, a), StoreNT(p, a) (aligned, non-temporal)
//   Fma(a, b, c) = a*b + c, Fms = a*b - c, Fnma = -(a*b) + c, Fnms = -(a*b) - c
//   LoadIdxA(q), LoadIdxU(q) (q: pointer to kVecLanes int32), VecI(i) broadcast, VecI + VecI
//   Gather(p, idx): lane l = p[idx[l]]; Scatter(p, idx, a): p[idx[l]] = lane l (of equal indices the
//     highest lane wins)
//   Lane(a, l), Lane(idx, l): read one lane
// Aligned operations need kVecBytes-aligned doubles (LoadIdxA: kIdxBytes-aligned indices).
#pragma once

#if defined(VECTOR_AVX512) && defined(VECTOR_EMULATED)
#include "platform/VectorEmu8.h"
#elif defined(VECTOR_AVX512)
#include "platform/VectorAvx512.h"
#elif defined(VECTOR_AVX)
#include "platform/VectorAvx.h"
#else
#error "The vector layer needs VECTOR_AVX512 or VECTOR_AVX."
#endif

inline constexpr int kVecBytes = kVecLanes * static_cast<int>(sizeof(double));
inline constexpr int kIdxBytes = kVecLanes * 4;

// A program with its own lane count (calmora's VSIZE) checks here, or where it defines it, that
// the two agree, whichever header comes first.
#if defined(VSIZE) && VSIZE != VEC_LANES
#error "The vector layer's lane count differs from VSIZE."
#endif
