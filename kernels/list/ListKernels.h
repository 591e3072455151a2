// Node updates and sweeps of the fluid-node list kernels, templated over the slot layout: the
// two-lattice push and pull steps and the two steps of the AA pattern. Every sweep is a static
// worksharing loop over the fluid nodes, to be called by all threads of a parallel region; the
// static split is the one of the set-up's first touch.
#pragma once

#include <type_traits>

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
// compiler does not vectorise; the loop stays scalar.
template <typename Layout, ListForm Form>
inline void TwoLatticeSweep(const PdfT* __restrict src, PdfT* __restrict dst, const int32_t* __restrict adj,
                            int32_t nCells, int32_t nFluid, const TrtConstants<PdfT>& rates) {
  const Rows<Layout> rows(nCells);
  const TrtConstants<PdfT> c = rates;
#pragma omp for schedule(static)
  for (int32_t k = 0; k < nFluid; ++k) TwoLatticeNode<Layout, Form>(src, dst, adj, rows, k, c);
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

// In either AA step the slots a node reads are exactly the slots it writes and no other node
// touches them, so the nodes of a step are independent: the even step, with unit-stride rows in
// SoA, vectorises; the odd step goes through the adjacency entries and stays scalar.
template <typename Layout>
inline void AaEvenSweep(PdfT* lat, int32_t nCells, int32_t nFluid, const TrtConstants<PdfT>& rates) {
  const Rows<Layout> rows(nCells);
  const TrtConstants<PdfT> c = rates;
#pragma omp for simd schedule(static)
  for (int32_t k = 0; k < nFluid; ++k) AaEvenNode<Layout>(lat, rows, k, c);
}

template <typename Layout>
inline void AaOddSweep(PdfT* lat, const int32_t* __restrict adj, int32_t nCells, int32_t nFluid,
                       const TrtConstants<PdfT>& rates) {
  const Rows<Layout> rows(nCells);
  const TrtConstants<PdfT> c = rates;
#pragma omp for schedule(static)
  for (int32_t k = 0; k < nFluid; ++k) {
    const int32_t* a = adj + kListAdjPerNode * (int64_t)k;
    AaOddNode(lat, [a](int32_t d) __attribute__((always_inline)) { return (int64_t)a[d]; }, rows.Own(k, D3Q19_C), c);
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
