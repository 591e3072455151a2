// Node updates and sweeps of the fluid-node list kernels, templated over the slot layout: the
// two-lattice push and pull steps and the two steps of the AA pattern. Every sweep splits the
// fluid nodes statically over the threads of the parallel region that calls it (the grouped SoA sweeps
// write the runtime's static split out), the split of the set-up's first touch.
#pragma once

#include <omp.h>

#include <type_traits>

#include "kernels/Prefetch.h"
#include "kernels/Trt.h"
#include "kernels/aa/SondrikD3Q19AaCommon.h"
#include "kernels/list/ListSetup.h"

namespace list_kernels {

// The 19 direction rows of a lattice at node 0: own(k, d) = row[d][k * stride].
template <typename Layout>
struct Rows {
  static constexpr int64_t kStride = std::is_same_v<Layout, ListSoA> ? 1 : N_D3Q19;
  int64_t offset[N_D3Q19];
  explicit Rows(int32_t nCells) {
    for (int32_t d = 0; d < N_D3Q19; ++d) offset[d] = Layout::Slot(nCells, 0, d);
  }
  int64_t Own(int64_t k, int32_t d) const { return offset[d] + k * kStride; }
};

// Software prefetch of the SoA list kernels (kernels/Prefetch.h), issued once per group of
// kLineElems nodes: the unit-stride own rows kPrefetchAhead nodes ahead. The linked slots and
// the adjacency list are left to the hardware prefetchers: requesting them as well (the slots
// that the entries of a group ahead name, and the entries further ahead) made the sweeps
// slower, on one core by some 40%.
inline __attribute__((always_inline)) void PrefetchOwnRows(const PdfT* lat, const Rows<ListSoA>& rows, int64_t k,
                                                           int32_t nRows) {
  for (int32_t d = 0; d < nRows; ++d) PrefetchLine(lat + rows.Own(k + kPrefetchAhead, d));
}

// The SoA sweeps walk the thread's share of the static split (the runtime's split, written
// out) in groups of kListGroup nodes: prefetch(k) before every whole group, then group(k, n) for
// its n nodes. In the linked sweeps a group moves the PDFs it reaches through the adjacency entries one by one,
// through a buffer of kListGroup nodes per direction, and collides its nodes in SIMD lanes
// between the buffer and the unit-stride own rows. Ends with a barrier, as a worksharing loop.
inline constexpr int64_t kListGroup = kLineElems;

template <typename Prefetch, typename Group>
inline __attribute__((always_inline)) void ForEachGroup(int32_t nFluid, Prefetch&& prefetch, Group&& group) {
  const ThreadRange share = ThreadShare(nFluid, omp_get_num_threads(), omp_get_thread_num());
  int64_t k = share.begin;
  for (; k + kListGroup <= share.end; k += kListGroup) {
    prefetch(k);
    group(k, kListGroup);
  }
  if (k < share.end) group(k, share.end - k);
#pragma omp barrier
}

// The buffer of a group: PDF d (d < 18) of node k + j at [d][j].
using GroupBuffer = PdfT[kListAdjPerNode][kListGroup];

// buf[d][j] = lat[entry(k + j, d)], or entry(k + j, inv d) with Inverse.
template <bool Inverse>
inline __attribute__((always_inline)) void GatherGroup(GroupBuffer& buf, const PdfT* lat, const int32_t* __restrict adj,
                                                       int64_t k, int64_t n) {
  for (int64_t j = 0; j < n; ++j) {
    const int32_t* a = adj + kListAdjPerNode * (k + j);
#pragma GCC unroll 18
    for (int32_t d = 0; d < kListAdjPerNode; ++d) buf[d][j] = lat[a[Inverse ? D3Q19_INV[d] : d]];
  }
}

// lat[entry(k + j, d)] = buf[d][j].
inline __attribute__((always_inline)) void ScatterGroup(PdfT* lat, const GroupBuffer& buf, const int32_t* __restrict adj,
                                                        int64_t k, int64_t n) {
  for (int64_t j = 0; j < n; ++j) {
    const int32_t* a = adj + kListAdjPerNode * (k + j);
#pragma GCC unroll 18
    for (int32_t d = 0; d < kListAdjPerNode; ++d) lat[a[d]] = buf[d][j];
  }
}

// Collides the n nodes of a group in SIMD lanes: input d of node j from in(d, j), output with
// out(d, j, value); d is a constant in each call.
template <typename In, typename Out>
inline __attribute__((always_inline)) void CollideGroup(int64_t n, In&& in, Out&& out, const TrtConstants<PdfT>& c) {
#pragma omp simd
  for (int64_t j = 0; j < n; ++j)
    TrtCollideWith<PdfT>([&](int d) __attribute__((always_inline)) { return in(d, j); },
                         [&](int d, PdfT v) __attribute__((always_inline)) { out(d, j, v); }, c);
}

// Two-lattice pull group in SoA: gathers through the entries into the buffer and collides into
// the own rows of dst. The rest direction goes straight between the own rows.
inline __attribute__((always_inline)) void PullGroup(const PdfT* __restrict src, PdfT* __restrict dst,
                                                     const int32_t* __restrict adj, const Rows<ListSoA>& rows,
                                                     int64_t k, int64_t n, const TrtConstants<PdfT>& c) {
  alignas(64) GroupBuffer buf;
  GatherGroup<false>(buf, src, adj, k, n);
  CollideGroup(
      n,
      [&](int d, int64_t j) __attribute__((always_inline)) { return d == D3Q19_C ? src[rows.Own(k + j, d)] : buf[d][j]; },
      [&](int d, int64_t j, PdfT v) __attribute__((always_inline)) { dst[rows.Own(k + j, d)] = v; }, c);
}

// Two-lattice node update: push reads the own slots and writes through the adjacency entries,
// pull reads through them and writes the own slots.
template <typename Layout, ListForm Form>
inline __attribute__((always_inline)) void TwoLatticeNode(const PdfT* __restrict src, PdfT* __restrict dst,
                                                          const int32_t* __restrict adj, const Rows<Layout>& rows,
                                                          int64_t k, const TrtConstants<PdfT>& c) {
  const int32_t* a = adj + kListAdjPerNode * k;
  PdfT f[N_D3Q19], out[N_D3Q19];
#pragma GCC unroll 18
  for (int32_t d = 0; d < kListAdjPerNode; ++d) f[d] = src[Form == ListForm::Push ? rows.Own(k, d) : a[d]];
  f[D3Q19_C] = src[rows.Own(k, D3Q19_C)];
  TrtCollide(f, out, c);
#pragma GCC unroll 18
  for (int32_t d = 0; d < kListAdjPerNode; ++d) dst[Form == ListForm::Push ? a[d] : rows.Own(k, d)] = out[d];
  dst[rows.Own(k, D3Q19_C)] = out[D3Q19_C];
}

// Every slot of dst has one writer per step and src is only read, so the nodes are independent.
// The adjacency entries of consecutive nodes lie 18 apart, a gather or scatter index that the
// compiler does not vectorise: the SoA pull sweep goes in groups (ForEachGroup) that gather the
// linked side one by one and collide in SIMD lanes; the push sweep and AoS stay node by node
// (grouped, the SoA push sweep's scatter ran slower at all cores).
template <typename Layout, ListForm Form>
inline void TwoLatticeSweep(const PdfT* __restrict src, PdfT* __restrict dst, const int32_t* __restrict adj,
                            int32_t nCells, int32_t nFluid, const TrtConstants<PdfT>& rates) {
  const Rows<Layout> rows(nCells);
  const TrtConstants<PdfT> c = rates;
  if constexpr (std::is_same_v<Layout, ListSoA> && Form == ListForm::Pull) {
    ForEachGroup(
        nFluid,
        [&](int64_t k) __attribute__((always_inline)) {
          PrefetchOwnRows(dst, rows, k, N_D3Q19);
          PrefetchLine(src + rows.Own(k + kPrefetchAhead, D3Q19_C));
        },
        [&](int64_t k, int64_t n) __attribute__((always_inline)) { PullGroup(src, dst, adj, rows, k, n, c); });
  } else {
#pragma omp for schedule(static)
    for (int32_t k = 0; k < nFluid; ++k) TwoLatticeNode<Layout, Form>(src, dst, adj, rows, k, c);
  }
}

// AA even step: the node's own 19 slots, each post-collision PDF into the slot of the opposite
// direction.
template <typename Layout>
inline __attribute__((always_inline)) void AaEvenNode(PdfT* lat, const Rows<Layout>& rows, int64_t k,
                                                      const TrtConstants<PdfT>& c) {
  PdfT f[N_D3Q19], out[N_D3Q19];
#pragma GCC unroll 19
  for (int32_t d = 0; d < N_D3Q19; ++d) f[d] = lat[rows.Own(k, d)];
  TrtCollide(f, out, c);
#pragma GCC unroll 19
  for (int32_t d = 0; d < N_D3Q19; ++d) lat[rows.Own(k, D3Q19_INV[d])] = out[d];
}

// AA odd step: PDF d from entry(k, inv d), post-collision PDF d to entry(k, d); C in place.
// entry(d) gives the slot of direction d (the node's adjacency entry, or a run's position).
template <typename Entry>
inline __attribute__((always_inline)) void AaOddNode(PdfT* lat, Entry&& entry, int64_t own,
                                                     const TrtConstants<PdfT>& c) {
  PdfT f[N_D3Q19], out[N_D3Q19];
#pragma GCC unroll 18
  for (int32_t d = 0; d < kListAdjPerNode; ++d) f[d] = lat[entry(D3Q19_INV[d])];
  f[D3Q19_C] = lat[own];
  TrtCollide(f, out, c);
#pragma GCC unroll 18
  for (int32_t d = 0; d < kListAdjPerNode; ++d) lat[entry(d)] = out[d];
  lat[own] = out[D3Q19_C];
}

// AA odd group in SoA: gathers through the entries into the buffer, collides there (each output
// overwrites only inputs of its own pair) and scatters the buffer back; C in place.
inline __attribute__((always_inline)) void AaOddGroup(PdfT* lat, const int32_t* __restrict adj,
                                                      const Rows<ListSoA>& rows, int64_t k, int64_t n,
                                                      const TrtConstants<PdfT>& c) {
  alignas(64) GroupBuffer buf;
  GatherGroup<true>(buf, lat, adj, k, n);
  CollideGroup(
      n,
      [&](int d, int64_t j) __attribute__((always_inline)) { return d == D3Q19_C ? lat[rows.Own(k + j, d)] : buf[d][j]; },
      [&](int d, int64_t j, PdfT v) __attribute__((always_inline)) {
        if (d == D3Q19_C) lat[rows.Own(k + j, d)] = v;
        else buf[d][j] = v;
      },
      c);
  ScatterGroup(lat, buf, adj, k, n);
}

// In either AA step the slots a node reads are exactly the slots it writes and no other node
// touches them, so the nodes of a step are independent: the even step, with unit-stride rows in
// SoA, vectorises; the odd step goes through the adjacency entries (in SoA in groups, as the
// two-lattice sweeps). In SoA the even step walks the written-out static split in groups of one
// line per row, with the rows prefetched ahead.
template <typename Layout>
inline void AaEvenSweep(PdfT* lat, int32_t nCells, int32_t nFluid, const TrtConstants<PdfT>& rates) {
  const Rows<Layout> rows(nCells);
  const TrtConstants<PdfT> c = rates;
  if constexpr (std::is_same_v<Layout, ListSoA>) {
    ForEachGroup(
        nFluid, [&](int64_t k) __attribute__((always_inline)) { PrefetchOwnRows(lat, rows, k, N_D3Q19); },
        [&](int64_t k, int64_t n) __attribute__((always_inline)) {
#pragma omp simd
          for (int64_t j = k; j < k + n; ++j) AaEvenNode<Layout>(lat, rows, j, c);
        });
  } else {
#pragma omp for simd schedule(static)
    for (int32_t k = 0; k < nFluid; ++k) AaEvenNode<Layout>(lat, rows, k, c);
  }
}

template <typename Layout>
inline void AaOddSweep(PdfT* lat, const int32_t* __restrict adj, int32_t nCells, int32_t nFluid,
                       const TrtConstants<PdfT>& rates) {
  const Rows<Layout> rows(nCells);
  const TrtConstants<PdfT> c = rates;
  if constexpr (std::is_same_v<Layout, ListSoA>) {
    ForEachGroup(
        nFluid,
        [&](int64_t k) __attribute__((always_inline)) { PrefetchLine(lat + rows.Own(k + kPrefetchAhead, D3Q19_C)); },
        [&](int64_t k, int64_t n) __attribute__((always_inline)) { AaOddGroup(lat, adj, rows, k, n, c); });
  } else {
#pragma omp for schedule(static)
    for (int32_t k = 0; k < nFluid; ++k) {
      const int32_t* a = adj + kListAdjPerNode * (int64_t)k;
      AaOddNode(lat, [a](int32_t d) __attribute__((always_inline)) { return (int64_t)a[d]; }, rows.Own(k, D3Q19_C), c);
    }
  }
}

// One AA step, each its own parallel region, leaving iteration = step: the even step is the
// node-local sweep, odd(c) opens the family's odd-step region.
template <typename Layout, typename OddRegion>
inline void AaStep(KernelData* kd, int32_t step, const TrtConstants<PdfT>& c, OddRegion&& odd) {
  KernelDataListAa* kdla = AsListAa(kd);
  if (step % 2 == 0) {
    PdfT* lat = kd->pdfs[0];
    const int32_t nCells = kdla->kdl.nCells, nFluid = kdla->kdl.nFluid;
#pragma omp parallel
    AaEvenSweep<Layout>(lat, nCells, nFluid, c);
  } else {
    odd(c);
  }
  kdla->iteration = step;
}

// The AA time loop: the requested steps in pairs, even step first, with the fixed rates.
template <typename Layout, typename OddRegion>
inline void AaRun(KernelData* kd, const RunParams* params, OddRegion&& odd) {
  const TrtConstants<PdfT> c(TrtFixedRates());
  AaRunPairs(kd, params, [&](int32_t step) { AaStep<Layout>(kd, step, c, odd); });
}

}  // namespace list_kernels
