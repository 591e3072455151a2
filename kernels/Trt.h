// The TRT collision with the incompressible equilibrium on D3Q19, written once for every
// kernel. T is double for the scalar kernels or a vector type of the vector layer that
// provides +, - and * (and construction from a double, a broadcast).
#pragma once

#include "driver/D3Q19.h"
#include "driver/Kernel.h"

// Fixed rate set.
inline constexpr double kTrtOmegaEvenFixed = 1.8;
inline constexpr double kTrtOmegaOddFixed = 1.6;

struct TrtRates {
  double omegaEven;
  double omegaOdd;
};

inline TrtRates TrtFixedRates() { return {kTrtOmegaEvenFixed, kTrtOmegaOddFixed}; }

// Derived rate set: omegaEven = omega, omegaOdd = 1 / (1/2 + (1/12) / (1/omegaEven - 1/2)),
// evaluated in this order.
inline TrtRates TrtDerivedRates(double omega) {
  const double omegaEven = omega;
  const double r1 = 1.0 / omegaEven;
  const double r2 = r1 - 0.5;
  const double r3 = (1.0 / 12.0) / r2;
  const double r4 = 0.5 + r3;
  return {omegaEven, 1.0 / r4};
}

inline TrtRates TrtDerivedRates(const RunParams* params) { return TrtDerivedRates(params->omega); }

// Constants and rates of one collision, formed once outside the node loops.
template <typename T>
struct TrtConstants {
  T omegaEven, omegaOdd;
  T wC, wAxis, wDiag;       // 1/3, 1/18, 1/36
  T k3Axis, k3Diag;         // 1/6, 1/12
  T k45Axis, k45Diag;       // 0.25, 0.125
  T half, energy;           // 0.5, 1.5

  explicit TrtConstants(TrtRates r)
      : omegaEven(r.omegaEven), omegaOdd(r.omegaOdd),
        wC(1.0 / 3.0), wAxis(1.0 / 18.0), wDiag(1.0 / 36.0),
        k3Axis(1.0 / 6.0), k3Diag(1.0 / 12.0),
        k45Axis(0.25), k45Diag(0.125),
        half(0.5), energy(1.5) {}
};

// Relaxation of one pair d, e of opposite directions: t is c_d.u, wBase the pair's weight
// times (rho - 1.5 u.u), k3 and k45 the weight times 3 and times 4.5.
template <typename T>
inline __attribute__((always_inline)) void TrtRelaxPair(T fd, T fe, T t, T wBase, T k3, T k45,
                                                        const TrtConstants<T>& c, T& outD, T& outE) {
  const T evenPart = c.half * (fd + fe) - wBase - k45 * t * t;
  const T oddPart = c.half * (fd - fe) - k3 * t;
  const T evenRelax = c.omegaEven * evenPart;
  const T oddRelax = c.omegaOdd * oddPart;
  outD = fd - evenRelax - oddRelax;
  outE = fe - evenRelax + oddRelax;
}

// The moments of one node whose input of direction d is f(d): ux, uy, uz (not divided by
// rho) and base = rho - 1.5 u.u. The sums of the x-directed PDFs serve both rho and ux.
template <typename T>
struct TrtMoments {
  T ux, uy, uz, base;
};

template <typename T, typename Load>
inline __attribute__((always_inline)) TrtMoments<T> TrtMomentsOf(Load&& f, const TrtConstants<T>& c) {
  const T east = f(D3Q19_E) + f(D3Q19_NE) + f(D3Q19_SE) + f(D3Q19_TE) + f(D3Q19_BE);
  const T west = f(D3Q19_W) + f(D3Q19_NW) + f(D3Q19_SW) + f(D3Q19_TW) + f(D3Q19_BW);
  const T ux = east - west;
  const T uy = (f(D3Q19_N) + f(D3Q19_NE) + f(D3Q19_NW) + f(D3Q19_TN) + f(D3Q19_BN)) -
               (f(D3Q19_S) + f(D3Q19_SE) + f(D3Q19_SW) + f(D3Q19_TS) + f(D3Q19_BS));
  const T uz = (f(D3Q19_T) + f(D3Q19_TN) + f(D3Q19_TE) + f(D3Q19_TW) + f(D3Q19_TS)) -
               (f(D3Q19_B) + f(D3Q19_BS) + f(D3Q19_BN) + f(D3Q19_BW) + f(D3Q19_BE));
  const T rho = (east + west) + (((f(D3Q19_N) + f(D3Q19_S)) + (f(D3Q19_T) + f(D3Q19_B))) +
                                 ((f(D3Q19_TN) + f(D3Q19_BS)) + (f(D3Q19_TS) + f(D3Q19_BN))) + f(D3Q19_C));
  const T usq = ux * ux + uy * uy + uz * uz;
  return {ux, uy, uz, rho - c.energy * usq};
}

template <typename T>
inline __attribute__((always_inline)) TrtMoments<T> TrtNodeMoments(const T* __restrict f, const TrtConstants<T>& c) {
  return TrtMomentsOf<T>([&](int d) __attribute__((always_inline)) { return f[d]; }, c);
}

// The rest PDF relaxes towards 1/3 base with omegaEven.
template <typename T>
inline __attribute__((always_inline)) T TrtRelaxRest(T fC, T base, const TrtConstants<T>& c) {
  return fC - c.omegaEven * (fC - c.wC * base);
}

namespace trt_detail {
template <typename T, typename Load, typename Store>
inline __attribute__((always_inline)) void Pair(Load& f, Store& out, int d, int e, T t, T wBase, T k3, T k45,
                                                const TrtConstants<T>& c) {
  T outD, outE;
  TrtRelaxPair(f(d), f(e), t, wBase, k3, k45, c, outD, outE);
  out(d, outD);
  out(e, outE);
}
}  // namespace trt_detail

// Collides one node whose input of direction d is f(d) and stores its output of direction d
// with out(d, value). f(d) is read once for the moments and once more for d's pair, so a
// kernel that reads its inputs from memory need not keep all 19 in registers; out(d, ...) may
// therefore overwrite only the inputs of d's own pair (d and inv d), as the in-place AA steps
// do, and any other memory.
template <typename T, typename Load, typename Store>
inline __attribute__((always_inline)) void TrtCollideWith(Load&& f, Store&& out, const TrtConstants<T>& c) {
  using namespace trt_detail;
  const TrtMoments<T> m = TrtMomentsOf<T>(f, c);
  const T ux = m.ux, uy = m.uy, uz = m.uz;
  const T axisBase = c.wAxis * m.base;
  const T diagBase = c.wDiag * m.base;

  out(D3Q19_C, TrtRelaxRest(f(D3Q19_C), m.base, c));

  Pair(f, out, D3Q19_N, D3Q19_S, uy, axisBase, c.k3Axis, c.k45Axis, c);
  Pair(f, out, D3Q19_E, D3Q19_W, ux, axisBase, c.k3Axis, c.k45Axis, c);
  Pair(f, out, D3Q19_NE, D3Q19_SW, ux + uy, diagBase, c.k3Diag, c.k45Diag, c);
  Pair(f, out, D3Q19_SE, D3Q19_NW, ux - uy, diagBase, c.k3Diag, c.k45Diag, c);
  Pair(f, out, D3Q19_T, D3Q19_B, uz, axisBase, c.k3Axis, c.k45Axis, c);
  Pair(f, out, D3Q19_TN, D3Q19_BS, uy + uz, diagBase, c.k3Diag, c.k45Diag, c);
  Pair(f, out, D3Q19_TE, D3Q19_BW, ux + uz, diagBase, c.k3Diag, c.k45Diag, c);
  Pair(f, out, D3Q19_TW, D3Q19_BE, uz - ux, diagBase, c.k3Diag, c.k45Diag, c);
  Pair(f, out, D3Q19_TS, D3Q19_BN, uz - uy, diagBase, c.k3Diag, c.k45Diag, c);
}

// Collides the 19 PDFs f of one node into out (f and out may not alias; a kernel that collides
// in place loads all 19 inputs before it stores any output).
template <typename T>
inline __attribute__((always_inline)) void TrtCollide(const T* __restrict f, T* __restrict out,
                                                      const TrtConstants<T>& c) {
  TrtCollideWith<T>([&](int d) __attribute__((always_inline)) { return f[d]; },
                    [&](int d, T v) __attribute__((always_inline)) { out[d] = v; }, c);
}
