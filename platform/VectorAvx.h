// AVX backend of the vector layer: 4 lanes of doubles. Fused multiply-add where the target has
// FMA (__FMA__), multiply and add otherwise; gathers with AVX2, lane by lane without it.
#pragma once

#include <immintrin.h>

#include <cstdint>

// A macro as well as a constant, because the preprocessor check against VSIZE in Vector.h cannot
// read a constexpr variable.
#define VEC_LANES 4
inline constexpr int kVecLanes = VEC_LANES;
#ifdef __FMA__
inline constexpr bool kVecFusedMultiplyAdd = true;
#else
inline constexpr bool kVecFusedMultiplyAdd = false;
#endif

// Both one-argument constructors are implicit: the operators below return raw intrinsic results as
// VecD, and a plain double in an expression is broadcast to the four lanes. The default
// constructor leaves the lanes uninitialised.
struct VecD {
  __m256d v;
  VecD() = default;
  VecD(__m256d x) : v(x) {}
  VecD(double x) : v(_mm256_set1_pd(x)) {}
  VecD& operator+=(VecD o) { v = _mm256_add_pd(v, o.v); return *this; }
  VecD& operator-=(VecD o) { v = _mm256_sub_pd(v, o.v); return *this; }
  VecD& operator*=(VecD o) { v = _mm256_mul_pd(v, o.v); return *this; }
};

// Four 32-bit indices fill a 128-bit register, half the width of VecD, so aligned index loads need
// 16 bytes, not 32.
struct VecI {
  __m128i v;
  VecI() = default;
  VecI(__m128i x) : v(x) {}
  VecI(int32_t x) : v(_mm_set1_epi32(x)) {}
};

inline VecD operator+(VecD a, VecD b) { return _mm256_add_pd(a.v, b.v); }
inline VecD operator-(VecD a, VecD b) { return _mm256_sub_pd(a.v, b.v); }
inline VecD operator*(VecD a, VecD b) { return _mm256_mul_pd(a.v, b.v); }
// Flips only the sign bit, so 0.0 becomes -0.0; computing 0 - a would give +0.0 instead.
inline VecD operator-(VecD a) { return _mm256_xor_pd(a.v, _mm256_set1_pd(-0.0)); }

inline VecD LoadA(const double* p) { return _mm256_load_pd(p); }
inline VecD LoadU(const double* p) { return _mm256_loadu_pd(p); }
inline void StoreA(double* p, VecD a) { _mm256_store_pd(p, a.v); }
inline void StoreU(double* p, VecD a) { _mm256_storeu_pd(p, a.v); }
// Needs 32-byte alignment like StoreA. Streaming stores are weakly ordered, so a store fence has
// to come before another thread is told that the data is ready.
inline void StoreNT(double* p, VecD a) { _mm256_stream_pd(p, a.v); }

#ifdef __FMA__
inline VecD Fma(VecD a, VecD b, VecD c) { return _mm256_fmadd_pd(a.v, b.v, c.v); }
inline VecD Fms(VecD a, VecD b, VecD c) { return _mm256_fmsub_pd(a.v, b.v, c.v); }
inline VecD Fnma(VecD a, VecD b, VecD c) { return _mm256_fnmadd_pd(a.v, b.v, c.v); }
inline VecD Fnms(VecD a, VecD b, VecD c) { return _mm256_fnmsub_pd(a.v, b.v, c.v); }
#else
// Without FMA the product is rounded before the sum, so the last bits can differ from those of a
// fused build.
inline VecD Fma(VecD a, VecD b, VecD c) { return _mm256_add_pd(_mm256_mul_pd(a.v, b.v), c.v); }
inline VecD Fms(VecD a, VecD b, VecD c) { return _mm256_sub_pd(_mm256_mul_pd(a.v, b.v), c.v); }
inline VecD Fnma(VecD a, VecD b, VecD c) { return _mm256_sub_pd(c.v, _mm256_mul_pd(a.v, b.v)); }
// The product is negated before c is subtracted. Negating a*b + c instead would change the sign of
// a zero result: for a*b = 1 and c = -1 this gives +0.0, the other -0.0.
inline VecD Fnms(VecD a, VecD b, VecD c) {
  return _mm256_sub_pd(_mm256_xor_pd(_mm256_mul_pd(a.v, b.v), _mm256_set1_pd(-0.0)), c.v);
}
#endif

inline VecI LoadIdxA(const int32_t* q) { return _mm_load_si128(reinterpret_cast<const __m128i*>(q)); }
inline VecI LoadIdxU(const int32_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }
inline VecI operator+(VecI a, VecI b) { return _mm_add_epi32(a.v, b.v); }

// Goes through a stack copy, as the lane number is a run-time value; l must be 0 to 3.
inline double Lane(VecD a, int l) {
  alignas(32) double t[4];
  _mm256_store_pd(t, a.v);
  return t[l];
}
inline int32_t Lane(VecI a, int l) {
  alignas(16) int32_t t[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(t), a.v);
  return t[l];
}

inline VecD Gather(const double* p, VecI idx) {
#ifdef __AVX2__
  // The masked form with a defined source: the plain one starts from an undefined register.
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  // The sign bit of each mask lane enables its load, so all ones load the four lanes. The scale 8
  // turns element indices into byte offsets.
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), p, idx.v, all, 8);
#else
  alignas(16) int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), idx.v);
  return _mm256_setr_pd(p[i[0]], p[i[1]], p[i[2]], p[i[3]]);
#endif
}

inline void Scatter(double* p, VecI idx, VecD a) {
  alignas(16) int32_t i[4];
  alignas(32) double t[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), idx.v);
  _mm256_store_pd(t, a.v);
  // Ascending order makes the highest lane win among equal indices.
  for (int l = 0; l < 4; ++l) p[i[l]] = t[l];
}
