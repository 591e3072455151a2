// Steps of the gather kernels: the time loop with its two hand-split regions per pair, the
// node-local even step (SoA in vectors from the thread start, AoSoA by whole blocks), and the
// odd step over the elements of similar groups with gathers and scatters, or node by node.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "kernels/Trt.h"
#include "kernels/aa/SondrikD3Q19AaCommon.h"
#include "kernels/list-pv/GatherSetup.h"
#include "kernels/list/ListKernels.h"
#include "platform/Vector.h"

static_assert(kVecLanes == kGatherGroup, "the gather kernels move one group of 8 nodes per vector");

namespace gather_kernels {

// The time loop: the header lines, the thread start table of this call, then the steps in
// pairs, each step a parallel region of the nThreads threads the set-up split its lists for,
// every thread calling step(kd, params, table) once.
template <typename EvenFn, typename OddFn>
void Run(KernelData* kd, RunParams* params, const char* name, int nThreads, EvenFn&& even, OddFn&& odd) {
  printf("\n");
  printf("# Software prefetching disabled.\n");
  printf("\n");
  KernelDataListAaPvGather* kg = AsGather(kd);
  int32_t* table = GatherThreadTable(kg->kdla.kdl.nFluid, omp_get_max_threads());
  const int32_t* threadStarts = table;
  AaRunPairs(kd, params, [&](int32_t step) {
    if (step % 2 == 0) {
#pragma omp parallel
      {
        CheckTeamSize(nThreads, name);
        even(kd, params, threadStarts);
      }
    } else {
#pragma omp parallel
      {
        CheckTeamSize(nThreads, name);
        odd(kd, params, threadStarts);
      }
    }
    kg->kdla.iteration = step;
  });
  free(table);
}

// ---------------------------------------------------------------------------------------------
// Node updates.

// Even step of one node: its own 19 slots, each post-collision PDF into the opposite one.
template <typename Layout>
inline __attribute__((always_inline)) void EvenNode(PdfT* lat, int32_t nCells, int32_t n,
                                                    const TrtConstants<PdfT>& c) {
  PdfT f[N_D3Q19], out[N_D3Q19];
#pragma GCC unroll 19
  for (int32_t d = 0; d < N_D3Q19; ++d) f[d] = lat[Layout::Slot(nCells, n, d)];
  TrtCollide(f, out, c);
#pragma GCC unroll 19
  for (int32_t d = 0; d < N_D3Q19; ++d) lat[Layout::Slot(nCells, n, D3Q19_INV[d])] = out[d];
}

// Odd step of one node through its 18 blocked entries; the rest PDF in its own slot.
template <typename Layout>
inline __attribute__((always_inline)) void OddNode(PdfT* lat, const int32_t* __restrict adj, int32_t nCells,
                                                   int32_t n, const TrtConstants<PdfT>& c) {
  const int32_t* a = adj + GatherAdjIndex(n, 0);
  list_kernels::AaOddNode(
      lat, [a](int32_t d) __attribute__((always_inline)) { return (int64_t)a[kGatherGroup * d]; },
      Layout::Slot(nCells, n, D3Q19_C), c);
}

// Odd step of one group through its 18 index rows: gather the incoming PDF d through the row
// of inv d, scatter the outgoing one through the row of d; the 8 rest PDFs are contiguous.
inline __attribute__((always_inline)) void OddGroup(PdfT* lat, const VecI* rows, PdfT* rest,
                                                    const TrtConstants<VecD>& c) {
  VecD f[N_D3Q19], out[N_D3Q19];
#pragma GCC unroll 18
  for (int32_t d = 0; d < kListAdjPerNode; ++d) f[d] = Gather(lat, rows[D3Q19_INV[d]]);
  f[D3Q19_C] = LoadU(rest);
  TrtCollide(f, out, c);
#pragma GCC unroll 18
  for (int32_t d = 0; d < kListAdjPerNode; ++d) Scatter(lat, rows[d], out[d]);
  StoreU(rest, out[D3Q19_C]);
}

inline void LoadRows(const int32_t* __restrict adj, int32_t g, VecI* rows) {
  for (int32_t d = 0; d < kListAdjPerNode; ++d) rows[d] = LoadIdxA(adj + GatherAdjIndex(g, d));
}

// ---------------------------------------------------------------------------------------------
// Step functions, called once by every thread of a region with the thread start table.

// SoA even step: vectors of 8 nodes from the thread's start, the rest node by node.
inline void EvenSoA(KernelData* kd, RunParams*, const int32_t* table) {
  const KernelDataList& kdl = AsGather(kd)->kdla.kdl;
  const int32_t nCells = kdl.nCells;
  PdfT* lat = kd->pdfs[0];
  const int t = omp_get_thread_num();
  const int32_t start = table[t], end = table[t + 1];
  const int32_t vectorEnd = end - (end - start) % kGatherGroup;
  const TrtConstants<VecD> cv(TrtFixedRates());
  int32_t n = start;
  for (; n < vectorEnd; n += kGatherGroup) {
    VecD f[N_D3Q19], out[N_D3Q19];
#pragma GCC unroll 19
    for (int32_t d = 0; d < N_D3Q19; ++d) f[d] = LoadU(lat + (int64_t)d * nCells + n);
    TrtCollide(f, out, cv);
#pragma GCC unroll 19
    for (int32_t d = 0; d < N_D3Q19; ++d) StoreU(lat + (int64_t)D3Q19_INV[d] * nCells + n, out[d]);
  }
  const TrtConstants<PdfT> c(TrtFixedRates());
  for (; n < end; ++n) EvenNode<GatherSoA>(lat, nCells, n, c);
}

// AoSoA even step: the lanes of the thread's first and last block that belong to it node by
// node, the whole blocks in between with one vector per direction row.
inline void EvenAoSoA(KernelData* kd, RunParams*, const int32_t* table) {
  PdfT* lat = kd->pdfs[0];
  const int t = omp_get_thread_num();
  const int32_t start = table[t], end = table[t + 1];
  const int32_t blocksBegin = std::min(end, (start + kGatherGroup - 1) / kGatherGroup * kGatherGroup);
  const int32_t blocksEnd = std::max(blocksBegin, end / kGatherGroup * kGatherGroup);
  const TrtConstants<PdfT> c(TrtFixedRates());
  for (int32_t n = start; n < blocksBegin; ++n) EvenNode<GatherAoSoA>(lat, 0, n, c);
  const TrtConstants<VecD> cv(TrtFixedRates());
  for (int32_t n = blocksBegin; n < blocksEnd; n += kGatherGroup) {
    PdfT* block = lat + (int64_t)N_D3Q19 * n;
    VecD f[N_D3Q19], out[N_D3Q19];
#pragma GCC unroll 19
    for (int32_t d = 0; d < N_D3Q19; ++d) f[d] = LoadA(block + kGatherGroup * d);
    TrtCollide(f, out, cv);
#pragma GCC unroll 19
    for (int32_t d = 0; d < N_D3Q19; ++d) StoreA(block + kGatherGroup * D3Q19_INV[d], out[d]);
  }
  for (int32_t n = blocksEnd; n < end; ++n) EvenNode<GatherAoSoA>(lat, 0, n, c);
}

// Odd step over the thread's elements: an element of whole groups in vector steps, its index
// rows loaded at its first group and advanced by the layout's group step for each further
// group; an element of fewer than 8 nodes (part of a group split at a thread start) node by
// node. Elements of length 0 are passed over.
template <typename Layout>
void OddElements(KernelData* kd, RunParams* params, const int32_t* table) {
  const KernelDataListAaPvGather* kg = AsGather(kd);
  const KernelDataList& kdl = kg->kdla.kdl;
  const int32_t nCells = kdl.nCells;
  const int32_t* __restrict adj = kdl.adjList;
  const int32_t* __restrict elements = kg->consecNodes;
  PdfT* lat = kd->pdfs[0];
  const TrtRates rates = TrtDerivedRates(params);
  const TrtConstants<VecD> cv(rates);
  const TrtConstants<PdfT> c(rates);
  const VecI step(Layout::kGroupStep);

  const int t = omp_get_thread_num();
  int32_t n = table[t];
  const int32_t end = table[t + 1];
  int32_t e = kg->consecThreadIndices[t];
  while (n < end) {
    int32_t remaining = elements[e++];
    bool rowsLoaded = false;
    VecI rows[kListAdjPerNode];
    while (remaining > 0 && n < end) {
      if (remaining >= kGatherGroup && end - n >= kGatherGroup) {
        if (rowsLoaded) {
          for (int32_t d = 0; d < kListAdjPerNode; ++d) rows[d] = rows[d] + step;
        } else {
          LoadRows(adj, n, rows);
          rowsLoaded = true;
        }
        OddGroup(lat, rows, lat + Layout::Slot(nCells, n, D3Q19_C), cv);
        n += kGatherGroup;
        remaining -= kGatherGroup;
      } else {
        OddNode<Layout>(lat, adj, nCells, n, c);
        ++n;
        --remaining;
      }
    }
  }
}

}  // namespace gather_kernels
