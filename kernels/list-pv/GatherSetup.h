// What the three gather families share: the lattice layouts (SoA, AoSoA), the adjacency list
// stored blocked by groups of eight nodes, the set-up (x-innermost numbering, lattice, blocked
// list), the element analysis of similar groups, the hybrid family's segment list, the thread
// start table, the parity-aware accessors with their value checks, and the deinit.
#pragma once

#include <cmath>
#include <cstdint>

#include "driver/D3Q19.h"
#include "driver/Kernel.h"
#include "kernels/list/ListSetup.h"

// Nodes of a group: the lanes of one vector.
inline constexpr int32_t kGatherGroup = 8;
// Adjacency entries of a group: 18 rows of 8.
inline constexpr int32_t kGatherGroupEntries = kGatherGroup * kListAdjPerNode;
// The lattice, the blocked list and the element and segment lists are aligned to this.
inline constexpr int32_t kGatherAlignment = 4096;

inline KernelDataListAaPvGather* AsGather(KernelData* kd) { return reinterpret_cast<KernelDataListAaPvGather*>(kd); }
inline const KernelDataListAaPvGather* AsGather(const KernelData* kd) {
  return reinterpret_cast<const KernelDataListAaPvGather*>(kd);
}

// Blocked adjacency index of node n and direction d (0..17): row d of n's group, lane n mod 8.
inline int64_t GatherAdjIndex(int32_t n, int32_t d) {
  const int32_t lane = n % kGatherGroup;
  return (int64_t)kListAdjPerNode * (n - lane) + kGatherGroup * d + lane;
}

// SoA: PDF d of node n at d * nCells + n (nCells = nFluid). The index rows of a group are 8
// above those of the group before when the neighbours are shifted by one group.
struct GatherSoA {
  static constexpr int32_t kGroupStep = kGatherGroup;
  static int64_t Cells(int32_t nFluid) { return nFluid; }
  static inline int32_t Slot(int32_t nCells, int32_t n, int32_t d) { return d * nCells + n; }
};

// AoSoA: blocks of 8 nodes, inside a block one row of 8 lanes per direction; whole blocks are
// allocated. A group's rows are one block (152 PDFs) above those of the group before.
struct GatherAoSoA {
  static constexpr int32_t kGroupStep = N_D3Q19 * kGatherGroup;
  static int64_t Cells(int32_t nFluid) { return ((int64_t)nFluid + kGatherGroup - 1) / kGatherGroup * kGatherGroup; }
  static inline int32_t Slot(int32_t, int32_t n, int32_t d) {
    const int32_t lane = n % kGatherGroup;
    return N_D3Q19 * (n - lane) + kGatherGroup * d + lane;
  }
};

struct GatherSetupVariant {
  const char* name;  // registry name, named when a lattice is too small for the team
  const char* unit;  // set-up unit and line named by the numbering check
  int verifyLine;
  bool markPaddingLanes;  // entries of the lanes at or beyond nFluid get kGatherPaddingEntry
};

// Adjacency entry of the lanes beyond the last fluid node in the hybrid family.
inline constexpr int32_t kGatherPaddingEntry = -10000000;

// Record, parameters, blocking, lattice with first touch and zeroing, numbering (x innermost),
// blocked adjacency list in the slots of Layout; iteration = -1. The caller adds the element
// or segment list and installs the function members. Refuses a lattice with fewer than 8
// fluid nodes per thread.
template <typename Layout>
KernelDataListAaPvGather* GatherSetup(LatticeInfo* ld, KernelData** kd, CliParams* cli,
                                      const GatherSetupVariant& variant);

// First node of thread t of nThreads (t = nThreads: nFluid).
inline int32_t GatherThreadStart(int32_t nFluid, int nThreads, int t) {
  return t >= nThreads ? nFluid : (int32_t)ThreadShare(nFluid, nThreads, t).begin;
}

// The nThreads + 1 thread starts, from plain heap allocation through MemAlloc, which ends the
// program with its report when the allocation fails.
int32_t* GatherThreadTable(int32_t nFluid, int nThreads);

// Elements of similar groups, whose index rows lie groupStep above those of the group before,
// split at the thread starts; stores the four element members and loopBalance, prints the
// element report and the loop balance.
void GatherSetupElements(KernelDataListAaPvGather* kg, int nThreads, int32_t groupStep);

// The hybrid family's segments (scalar head, vload and gather segments alternating, scalar
// tail per thread); stores the four segment members and loopBalance, prints the report.
void GatherSetupSegments(KernelDataListAaPvGather* kg, int nThreads);

// Frees the element (or segment) list and the thread table, then the list arrays and the
// record (*kd becomes null).
void GatherDeinit(KernelData** kd);

// ---------------------------------------------------------------------------------------------
// Accessors: an odd iteration (or -1) keeps PDF d of node n in its own slot; an even one in
// the slot named by the blocked entry (n, inv d), the rest PDF in its own slot.

namespace gather_detail {

template <typename Layout>
inline int32_t PdfSlot(const KernelDataListAaPvGather* kg, int32_t n, int32_t d, bool own) {
  if (own || d == D3Q19_C) return Layout::Slot(kg->kdla.kdl.nCells, n, d);
  return kg->kdla.kdl.adjList[GatherAdjIndex(n, D3Q19_INV[d])];
}

inline bool OwnSlotsHold(const KernelDataListAaPvGather* kg) { return kg->kdla.iteration % 2 != 0; }

// "nan! get node" with the 19 values, then the end of the program.
[[noreturn]] void BadNode(int32_t x, int32_t y, int32_t z, int32_t i, const PdfT* pdfs);

}  // namespace gather_detail

template <typename Layout>
void GatherBcGetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT* out) {
  const KernelDataListAaPvGather* kg = AsGather(kd);
  const int32_t n = list_detail::NodeNumber(kd, x, y, z);
  *out = kd->currentPdfs[gather_detail::PdfSlot<Layout>(kg, n, d, gather_detail::OwnSlotsHold(kg))];
}

template <typename Layout>
void GatherBcSetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT value) {
  if (std::isnan(value)) list_detail::NanSet(x, y, z, d);
  const KernelDataListAaPvGather* kg = AsGather(kd);
  const int32_t n = list_detail::NodeNumber(kd, x, y, z);
  kd->currentPdfs[gather_detail::PdfSlot<Layout>(kg, n, d, gather_detail::OwnSlotsHold(kg))] = value;
}

// Ends the program at the first NaN or infinite value read.
template <typename Layout>
void GatherGetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, PdfT* pdfs) {
  const KernelDataListAaPvGather* kg = AsGather(kd);
  const int32_t n = list_detail::NodeNumber(kd, x, y, z);
  const bool own = gather_detail::OwnSlotsHold(kg);
  for (int32_t d = 0; d < N_D3Q19; ++d) pdfs[d] = kd->currentPdfs[gather_detail::PdfSlot<Layout>(kg, n, d, own)];
  for (int32_t d = 0; d < N_D3Q19; ++d)
    if (std::isnan(pdfs[d]) || std::isinf(pdfs[d])) gather_detail::BadNode(x, y, z, d, pdfs);
}

// Ends the program at the first NaN given, before anything is written; infinite values pass.
template <typename Layout>
void GatherSetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, const PdfT* pdfs) {
  for (int32_t d = 0; d < N_D3Q19; ++d)
    if (std::isnan(pdfs[d])) gather_detail::BadNode(x, y, z, d, pdfs);
  const KernelDataListAaPvGather* kg = AsGather(kd);
  const int32_t n = list_detail::NodeNumber(kd, x, y, z);
  const bool own = gather_detail::OwnSlotsHold(kg);
  for (int32_t d = 0; d < N_D3Q19; ++d) kd->currentPdfs[gather_detail::PdfSlot<Layout>(kg, n, d, own)] = pdfs[d];
}

// Installs the accessors of Layout and the kernel, sets currentPdfs = pdfs[0].
template <typename Layout>
void GatherInstall(KernelData* kd, KernelFn kernel) {
  KernelInstall(kd, GatherBcGetPdf<Layout>, GatherBcSetPdf<Layout>, GatherGetNode<Layout>, GatherSetNode<Layout>, kernel,
              kd->loopBalance);
}
