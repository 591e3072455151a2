// AVX-512F backend of the vector layer: 8 lanes of doubles, 8 32-bit indices.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define VEC_LANES 8
inline constexpr int kVecLanes = VEC_LANES;
// AVX-512F itself contains the fused multiply-add instructions, so no multiply-and-add fallback is
// needed here.
inline constexpr bool kVecFusedMultiplyAdd = true;

// As in the AVX backend, raw registers and plain doubles convert implicitly, and a
// default-constructed value has uninitialised lanes.
struct VecD {
  __m512d v;
  VecD() = default;
  VecD(__m512d x) : v(x) {}
  VecD(double x) : v(_mm512_set1_pd(x)) {}
  VecD& operator+=(VecD o) { v = _mm512_add_pd(v, o.v); return *this; }
  VecD& operator-=(VecD o) { v = _mm512_sub_pd(v, o.v); return *this; }
  VecD& operator*=(VecD o) { v = _mm512_mul_pd(v, o.v); return *this; }
};

struct VecI {
  __m256i v;
  VecI() = default;
  VecI(__m256i x) : v(x) {}
  VecI(int32_t x) : v(_mm256_set1_epi32(x)) {}
};

inline VecD operator+(VecD a, VecD b) { return _mm512_add_pd(a.v, b.v); }
inline VecD operator-(VecD a, VecD b) { return _mm512_sub_pd(a.v, b.v); }
inline VecD operator*(VecD a, VecD b) { return _mm512_mul_pd(a.v, b.v); }
// Flips the sign bits through the integer type, because the floating-point xor on 512-bit
// registers belongs to AVX-512DQ and not to AVX-512F. INT64_MIN has just the sign bit set.
inline VecD operator-(VecD a) {
  return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a.v), _mm512_set1_epi64(INT64_MIN)));
}

inline VecD LoadA(const double* p) { return _mm512_load_pd(p); }
inline VecD LoadU(const double* p) { return _mm512_loadu_pd(p); }
inline void StoreA(double* p, VecD a) { _mm512_store_pd(p, a.v); }
inline void StoreU(double* p, VecD a) { _mm512_storeu_pd(p, a.v); }
// Needs 64-byte alignment. The store is weakly ordered, so a store fence must come before another
// thread relies on the data.
inline void StoreNT(double* p, VecD a) { _mm512_stream_pd(p, a.v); }

inline VecD Fma(VecD a, VecD b, VecD c) { return _mm512_fmadd_pd(a.v, b.v, c.v); }
inline VecD Fms(VecD a, VecD b, VecD c) { return _mm512_fmsub_pd(a.v, b.v, c.v); }
inline VecD Fnma(VecD a, VecD b, VecD c) { return _mm512_fnmadd_pd(a.v, b.v, c.v); }
inline VecD Fnms(VecD a, VecD b, VecD c) { return _mm512_fnmsub_pd(a.v, b.v, c.v); }

// Eight 32-bit indices take 256 bits, so 32-byte alignment is enough here, while aligned doubles
// need 64.
inline VecI LoadIdxA(const int32_t* q) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(q)); }
inline VecI LoadIdxU(const int32_t* q) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)); }
inline VecI operator+(VecI a, VecI b) { return _mm256_add_epi32(a.v, b.v); }

// Copies the register to the stack to index it at run time; l must be 0 to 7.
inline double Lane(VecD a, int l) {
  alignas(64) double t[8];
  _mm512_store_pd(t, a.v);
  return t[l];
}
inline int32_t Lane(VecI a, int l) {
  alignas(32) int32_t t[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), a.v);
  return t[l];
}

// The masked form with a defined source: the plain one starts from an undefined register.
inline VecD Gather(const double* p, VecI idx) { return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, idx.v, p, 8); }
// The instruction writes overlapping elements from the lowest lane to the highest, which keeps the
// rule that the highest lane wins among equal indices. The scale 8 is the size of a double.
inline void Scatter(double* p, VecI idx, VecD a) { _mm512_i32scatter_pd(p, idx.v, a.v, 8); }
