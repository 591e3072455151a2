// d3q19-microbench: one fixed D3Q19 pull collide-and-stream step, timed. This header holds the
// interfaces of its units and the kernel, written for any lattice of NZ x NY x NX cells per
// direction so that the tests can run it on small lattices; the program runs it on
// 100 x 100 x 304.
//
// Variant, chosen when building:
//   MICROBENCH_FUSED  groups of 8 x cells over x = 1..NX, all 19 directions at once
//   MICROBENCH_SPLIT  groups of 4 x cells over x = 1..NX-4, moments into line buffers, then
//                     one x loop per pair of opposite directions
//   MICROBENCH_NT_STORES  outputs written with non-temporal stores
#pragma once

#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/Vector.h"

extern "C" {
// Wall-clock seconds (gettimeofday) into *wall, user CPU seconds (getrusage) into *cpu.
void timing(double* wall, double* cpu);
void timing_(double* wall, double* cpu);
// Does nothing; called through an external symbol so that the compiler keeps the fills and steps.
void dummy(double* p);
}

// Never written: the calls of dummy are guarded by it.
extern int var_false;

// A block of size bytes whose address plus offset is a multiple of alignment (a power of two).
// An offset of alignment or more is taken modulo alignment. Null on failure; never freed.
void* aligned_malloc_with_offset(size_t size, size_t alignment, size_t offset);

// Ends the program with an allocation error on standard error and status 1 if p is null.
void* CheckAllocation(void* p, size_t bytes);

// The program's step: dst = collide-and-stream(src) on the 100 x 100 x 304 lattice.
void kernel(double* dst, double* src);

namespace microbench {

inline constexpr int kLatticeZ = 100, kLatticeY = 100, kLatticeX = 304;

// Direction d pulls from the cell at -c_d.
inline constexpr int kCx[19] = {0, 0, 0, -1, 1, 0, 0, -1, 1, -1, 1, 0, 0, -1, 1, 0, 0, -1, 1};
inline constexpr int kCy[19] = {0, 1, -1, 0, 0, 0, 0, 1, 1, -1, -1, 1, -1, 0, 0, 1, -1, 0, 0};
inline constexpr int kCz[19] = {0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 1, 1, 1, 1, -1, -1, -1, -1};

// Pairs of opposite directions in processing order; the first three are the axis pairs.
struct Pair {
  int k, kbar;
};
inline constexpr Pair kPairs[9] = {{1, 2}, {3, 4}, {5, 6}, {7, 10}, {8, 9}, {11, 16}, {12, 15}, {13, 18}, {14, 17}};
inline constexpr int kAxisPairs = 3;

#if defined(MICROBENCH_FUSED)
inline constexpr int kLanes = 8;
#elif defined(MICROBENCH_SPLIT)
inline constexpr int kLanes = 4;
#else
#error "Define MICROBENCH_FUSED or MICROBENCH_SPLIT."
#endif
static_assert(kLanes == kVecLanes, "the variant's vector width must be the vector layer's");

// Direction-major layout: element (d, z, y, x) at d*kDir + z*kPlane + y*NX + x.
template <int NZ, int NY, int NX>
struct Geometry {
  static constexpr int kNz = NZ, kNy = NY, kNx = NX;
  static constexpr long kPlane = long(NY) * NX;
  static constexpr long kDir = NZ * kPlane;
  // Offset from cell index c of direction 0 to the source of direction d's pull; an x beyond
  // the row reaches into the neighbouring row.
  static constexpr long Pull(int d) { return d * kDir - (kCz[d] * kPlane + kCy[d] * NX + kCx[d]); }
  // Last x cell of the variant's rows.
  static constexpr int kXEnd =
#if defined(MICROBENCH_FUSED)
      NX;
#else
      NX - 4;
#endif
  static_assert(NX % 8 == 0 && NZ >= 3 && NY >= 3 && kXEnd % kLanes == 0,
                "rows of whole 64-byte lines, whole vectors over the x range");
};

template <typename T>
struct Moments {
  T rho, jx, jy, jz, r;  // r = rho - |j|^2
};

template <typename T>
inline __attribute__((always_inline)) Moments<T> ComputeMoments(const T* p) {
  const T rho = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + p[7] + p[8] + p[9] + p[10] + p[11] + p[12] +
                p[13] + p[14] + p[15] + p[16] + p[17] + p[18];
  const T jx = (p[4] + p[8] + p[10] + p[14] + p[18]) - (p[3] + p[7] + p[9] + p[13] + p[17]);
  const T jy = (p[1] + p[7] + p[8] + p[11] + p[15]) - (p[2] + p[9] + p[10] + p[12] + p[16]);
  const T jz = (p[5] + p[11] + p[12] + p[13] + p[14]) - (p[6] + p[15] + p[16] + p[17] + p[18]);
  return {rho, jx, jy, jz, rho - (jx * jx + jy * jy + jz * jz)};
}

template <typename T>
inline __attribute__((always_inline)) T CollideRest(T p0, T r) {
  return p0 + T(1.6) * (T(0.333333333333333) * r - p0);
}

template <int c, typename T>
inline __attribute__((always_inline)) T Signed(T v) {
  if constexpr (c > 0)
    return v;
  else
    return -v;
}

// s = c_k . j, for a c_k of one or two unit components.
template <int K, typename T>
inline __attribute__((always_inline)) T Project(T jx, T jy, T jz) {
  constexpr int cx = kCx[K], cy = kCy[K], cz = kCz[K];
  if constexpr (cx == 0 && cy == 0) return Signed<cz>(jz);
  else if constexpr (cx == 0 && cz == 0) return Signed<cy>(jy);
  else if constexpr (cy == 0 && cz == 0) return Signed<cx>(jx);
  else if constexpr (cx == 0) return Signed<cy>(jy) + Signed<cz>(jz);
  else if constexpr (cy == 0) return Signed<cx>(jx) + Signed<cz>(jz);
  else return Signed<cx>(jx) + Signed<cy>(jy);
}

// The momentum component along the axis in which c_k is zero (diagonal pairs).
template <int K, typename T>
inline __attribute__((always_inline)) T NormalComponent(T jx, T jy, T jz) {
  if constexpr (kCx[K] == 0) return jx;
  else if constexpr (kCy[K] == 0) return jy;
  else return jz;
}

// Collides the pair (K, its opposite) with pulled values pk, pkbar into ok, okbar.
template <int K, bool kAxis, typename T>
inline __attribute__((always_inline)) void CollidePair(T pk, T pkbar, const Moments<T>& m, T& ok, T& okbar) {
  const T s = Project<K>(m.jx, m.jy, m.jz);
  T q, fs;
  if constexpr (kAxis) {
    q = T(0.666666666666667) * s * s - T(0.222222222222222) * m.rho + T(0.333333333333333) * m.r;
    fs = T(0.333333333333333) * s;
  } else {
    const T jn = NormalComponent<K>(m.jx, m.jy, m.jz);
    q = T(0.25) * s * s + T(0.0833333333333333) * jn * jn - T(0.0277777777777778) * m.rho +
        T(0.0833333333333333) * m.r;
    fs = T(0.166666666666667) * s;
  }
  const T sym = T(0.8) * (q - pk - pkbar);
  ok = pk + sym + T(0.9) * (fs - pk + pkbar);
  okbar = pkbar + sym + T(0.9) * (-fs - pkbar + pk);
}

// Calls f.template operator()<I, K, KBAR, axis>() for the nine pairs in processing order.
template <typename F, size_t... I>
inline __attribute__((always_inline)) void ForEachPairImpl(F&& f, std::index_sequence<I...>) {
  (f.template operator()<kPairs[I].k, kPairs[I].kbar, (I < kAxisPairs)>(), ...);
}
template <typename F>
inline __attribute__((always_inline)) void ForEachPair(F&& f) {
  ForEachPairImpl(f, std::make_index_sequence<9>());
}

inline __attribute__((always_inline)) void StoreOut(double* p, VecD v) {
#ifdef MICROBENCH_NT_STORES
  StoreNT(p, v);
#else
  StoreA(p, v);
#endif
}

// Worksharing over the rows (z, y) of the planes z = 1..NZ-2, inside the caller's parallel
// region: f(row) with row the index of cell x = 0 of the row.
template <class G, typename F>
inline __attribute__((always_inline)) void ForEachRow(F&& f) {
#pragma omp for schedule(static)
  for (int z = 1; z < G::kNz - 1; ++z)
    for (int y = 1; y < G::kNy - 1; ++y) f(z * G::kPlane + long(y) * G::kNx);
}

// Pulls the 19 PDFs of the vector of cells at c into p and forms their moments.
template <class G>
inline __attribute__((always_inline)) Moments<VecD> PullCells(const double* __restrict src, long c, VecD* p) {
#pragma GCC unroll 19
  for (int d = 0; d < 19; ++d) p[d] = LoadU(src + c + G::Pull(d));
  return ComputeMoments(p);
}

#if defined(MICROBENCH_FUSED)

template <int NZ, int NY, int NX>
void KernelOn(double* __restrict dst, const double* __restrict src) {
  using G = Geometry<NZ, NY, NX>;
#pragma omp parallel
  ForEachRow<G>([&](long row) {
    for (int x = 1; x <= G::kXEnd; x += kLanes) {
      const long c = row + x;
      VecD p[19], out[19];
      const Moments<VecD> m = PullCells<G>(src, c, p);
      out[0] = CollideRest(p[0], m.r);
      ForEachPair([&]<int K, int KBAR, bool kAxis>() { CollidePair<K, kAxis>(p[K], p[KBAR], m, out[K], out[KBAR]); });
#pragma GCC unroll 19
      for (int d = 0; d < 19; ++d) StoreOut(dst + d * G::kDir + c, out[d]);
    }
  });
}

#else

// Line buffers: element x of a row at index x + 7, so that x = 1 starts a 64-byte line.
inline constexpr int kLineFront = 7;

// Line buffers of a thread: jz, jy, jx, rho, r.
inline constexpr int kLines = 5;

template <int NZ, int NY, int NX>
void KernelOn(double* __restrict dst, const double* __restrict src) {
  using G = Geometry<NZ, NY, NX>;
  constexpr size_t kLineBytes = (NX + 8) * sizeof(double);
  // Every thread's line buffers, allocated before the region so that a failed allocation is
  // reported once, by this thread.
  const int nThreads = omp_get_max_threads();
  const size_t nBuffers = size_t(kLines) * nThreads;
  const size_t tableBytes = nBuffers * sizeof(double*);
  double** buffers = static_cast<double**>(CheckAllocation(malloc(tableBytes), tableBytes));
  for (size_t i = 0; i < nBuffers; ++i)
    buffers[i] = static_cast<double*>(CheckAllocation(aligned_alloc(64, kLineBytes), kLineBytes));
#pragma omp parallel
  {
    double* const* lines = buffers + size_t(kLines) * omp_get_thread_num();
    double* __restrict lz = lines[0] + kLineFront;
    double* __restrict ly = lines[1] + kLineFront;
    double* __restrict lx = lines[2] + kLineFront;
    double* __restrict lrho = lines[3] + kLineFront;
    double* __restrict lr = lines[4] + kLineFront;
    ForEachRow<G>([&](long row) {
      for (int x = 1; x <= G::kXEnd; x += kLanes) {
        const long c = row + x;
        VecD p[19];
        const Moments<VecD> m = PullCells<G>(src, c, p);
        StoreA(lz + x, m.jz);
        StoreA(ly + x, m.jy);
        StoreA(lx + x, m.jx);
        StoreA(lrho + x, m.rho);
        StoreA(lr + x, m.r);
        StoreOut(dst + c, CollideRest(p[0], m.r));
      }
      ForEachPair([&]<int K, int KBAR, bool kAxis>() {
        for (int x = 1; x <= G::kXEnd; x += kLanes) {
          const long c = row + x;
          const Moments<VecD> m = {LoadA(lrho + x), LoadA(lx + x), LoadA(ly + x), LoadA(lz + x), LoadA(lr + x)};
          VecD ok, okbar;
          CollidePair<K, kAxis>(LoadU(src + c + G::Pull(K)), LoadU(src + c + G::Pull(KBAR)), m, ok, okbar);
          StoreOut(dst + K * G::kDir + c, ok);
          StoreOut(dst + KBAR * G::kDir + c, okbar);
        }
      });
    });
  }
  for (size_t i = 0; i < nBuffers; ++i) free(buffers[i]);
  free(buffers);
}

#endif

}  // namespace microbench
