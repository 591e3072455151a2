// Portable 8-lane backend of the vector layer: computes lane by lane what the AVX-512F backend
// computes, in ordinary code the compiler may vectorise for the target. Multiply-add is fused
// as on AVX-512. Under CALMORA_SANITIZE the aligned operations check their alignment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define VEC_LANES 8
inline constexpr int kVecLanes = VEC_LANES;
inline constexpr bool kVecFusedMultiplyAdd = true;

struct alignas(64) VecD {
  double v[8];
  VecD() = default;
  VecD(double x) {
    for (int l = 0; l < 8; ++l) v[l] = x;
  }
  VecD& operator+=(VecD o) {
    for (int l = 0; l < 8; ++l) v[l] += o.v[l];
    return *this;
  }
  VecD& operator-=(VecD o) {
    for (int l = 0; l < 8; ++l) v[l] -= o.v[l];
    return *this;
  }
  VecD& operator*=(VecD o) {
    for (int l = 0; l < 8; ++l) v[l] *= o.v[l];
    return *this;
  }
};

struct alignas(32) VecI {
  int32_t v[8];
  VecI() = default;
  VecI(int32_t x) {
    for (int l = 0; l < 8; ++l) v[l] = x;
  }
};

namespace vec_emu {
inline void CheckAligned([[maybe_unused]] const void* p, [[maybe_unused]] unsigned bytes,
                         [[maybe_unused]] const char* op) {
#ifdef CALMORA_SANITIZE
  if (reinterpret_cast<uintptr_t>(p) % bytes != 0) {
    fprintf(stderr, "vector layer: %s at %p is not %u-byte aligned\n", op, p, bytes);
    abort();
  }
#endif
}
}  // namespace vec_emu

inline VecD operator+(VecD a, VecD b) { return a += b; }
inline VecD operator-(VecD a, VecD b) { return a -= b; }
inline VecD operator*(VecD a, VecD b) { return a *= b; }
inline VecD operator-(VecD a) {
  for (int l = 0; l < 8; ++l) a.v[l] = -a.v[l];
  return a;
}

inline VecD LoadU(const double* p) {
  VecD r;
  for (int l = 0; l < 8; ++l) r.v[l] = p[l];
  return r;
}
inline void StoreU(double* p, VecD a) {
  for (int l = 0; l < 8; ++l) p[l] = a.v[l];
}
inline VecD LoadA(const double* p) {
  vec_emu::CheckAligned(p, 64, "aligned load");
  return LoadU(p);
}
inline void StoreA(double* p, VecD a) {
  vec_emu::CheckAligned(p, 64, "aligned store");
  StoreU(p, a);
}
// A plain store: the same result, without the cache bypass.
inline void StoreNT(double* p, VecD a) {
  vec_emu::CheckAligned(p, 64, "non-temporal store");
  StoreU(p, a);
}

inline VecD Fma(VecD a, VecD b, VecD c) {
  for (int l = 0; l < 8; ++l) a.v[l] = __builtin_fma(a.v[l], b.v[l], c.v[l]);
  return a;
}
inline VecD Fms(VecD a, VecD b, VecD c) { return Fma(a, b, -c); }
inline VecD Fnma(VecD a, VecD b, VecD c) { return Fma(-a, b, c); }
inline VecD Fnms(VecD a, VecD b, VecD c) { return Fma(-a, b, -c); }

inline VecI LoadIdxU(const int32_t* q) {
  VecI r;
  for (int l = 0; l < 8; ++l) r.v[l] = q[l];
  return r;
}
inline VecI LoadIdxA(const int32_t* q) {
  vec_emu::CheckAligned(q, 32, "aligned index load");
  return LoadIdxU(q);
}
// Wraps around like the 32-bit lanes of the hardware.
inline VecI operator+(VecI a, VecI b) {
  for (int l = 0; l < 8; ++l) a.v[l] = static_cast<int32_t>(static_cast<uint32_t>(a.v[l]) + static_cast<uint32_t>(b.v[l]));
  return a;
}

inline double Lane(VecD a, int l) { return a.v[l]; }
inline int32_t Lane(VecI a, int l) { return a.v[l]; }

inline VecD Gather(const double* p, VecI idx) {
  VecD r;
  for (int l = 0; l < 8; ++l) r.v[l] = p[idx.v[l]];
  return r;
}
inline void Scatter(double* p, VecI idx, VecD a) {
  for (int l = 0; l < 8; ++l) p[idx.v[l]] = a.v[l];
}
