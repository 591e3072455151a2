// The fluid-node list shared by every list family: slot layouts, blocked numbering of the
// non-obstacle nodes, the adjacency list in its push and pull forms, first touch, the lattice
// limit, the parity-aware accessors, and the set-up of the two-lattice and AA list families
// composed from these pieces.
#pragma once

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "driver/D3Q19.h"
#include "driver/Kernel.h"
#include "driver/Padding.h"

// ---------------------------------------------------------------------------------------------
// Slot of direction d of fluid node k in a lattice whose direction rows are nCells apart.

struct ListSoA {
  static constexpr bool kPadded = true;  // nCells is the padded node count
  static inline int32_t Slot(int32_t nCells, int32_t k, int32_t d) { return d * nCells + k; }
};

struct ListAoS {
  static constexpr bool kPadded = false;  // nCells = nFluid
  static inline int32_t Slot(int32_t, int32_t k, int32_t d) { return N_D3Q19 * k + d; }
};

// Which node an adjacency entry names: push entries the node a PDF streams to (k + c_d), pull
// entries the node it comes from (k - c_d).
enum class ListForm { Push, Pull };

// Adjacency entries per fluid node: one per direction but the rest direction.
inline constexpr int32_t kListAdjPerNode = N_D3Q19 - 1;

inline KernelDataList* AsList(KernelData* kd) { return reinterpret_cast<KernelDataList*>(kd); }
inline const KernelDataList* AsList(const KernelData* kd) { return reinterpret_cast<const KernelDataList*>(kd); }
inline KernelDataListAa* AsListAa(KernelData* kd) { return reinterpret_cast<KernelDataListAa*>(kd); }
inline const KernelDataListAa* AsListAa(const KernelData* kd) {
  return reinterpret_cast<const KernelDataListAa*>(kd);
}

// ---------------------------------------------------------------------------------------------
// Set-up pieces, in the order an init uses them.

// Allocates a record of the given size (cleared), stores its head in *kd and returns it.
KernelDataList* ListAllocRecord(KernelData** kd, size_t recordBytes);

// Copies nX, nY, nZ into dims and globalDims and nFluid into the record.
void ListCopyDims(KernelDataList* kdl, const LatticeInfo* ld);

// nCells of an SoA lattice: the padded count (with the padding report), the description freed.
int32_t ListPaddedCells(int32_t nFluid, PadInfo* pad);

// Replaces a blocking size of 0 by the extent of its axis and prints the blocking line.
void ListResolveBlocking(int32_t blk[3], const int32_t dims[3]);

// First touch of the fluid nodes' slots of every lattice (1.0 in a static loop over the nodes,
// split as the kernels split them), then 0.0 serially. Padding cells stay untouched.
template <typename Layout>
void ListFirstTouchAndZero(PdfT* const* lattices, int nLattices, int32_t nFluid, int32_t nCells) {
  FlushBeforeThreads();
  if (nFluid >= 1) {
#pragma omp parallel for schedule(static)
    for (int32_t k = 0; k < nFluid; ++k)
      for (int l = 0; l < nLattices; ++l)
        for (int32_t d = 0; d < N_D3Q19; ++d) lattices[l][Layout::Slot(nCells, k, d)] = 1.0;
  }
  for (int l = 0; l < nLattices; ++l)
    for (int32_t k = 0; k < nFluid; ++k)
      for (int32_t d = 0; d < N_D3Q19; ++d) lattices[l][Layout::Slot(nCells, k, d)] = 0.0;
}

// Order of the numbering: blocks in x, y, z order with z innermost inside a block, or blocks
// in z, y, x order with x innermost.
enum class ListOrder { ZInnermost, XInnermost };

// Allocates grid and coords and numbers the non-obstacle nodes block by block; then the check
// "counter == nFluid", reported with the given unit and line.
void ListNumberNodes(KernelDataList* kdl, const LatticeInfo* ld, const int32_t blk[3], ListOrder order,
                     const char* unit, int line);

// The adjacency entry of fluid node k and direction d (0..17): slot d of the neighbour where
// it is a link, node k's own slot inv(d) where it is a bounce-back. Beyond the lattice every
// crossed coordinate wraps when one of the crossed axes is periodic.
template <typename Layout>
int32_t ListAdjacencyEntry(const LatticeInfo* ld, const KernelDataList* kdl, ListForm form, int32_t k, int32_t d) {
  const int32_t sign = form == ListForm::Push ? 1 : -1;
  const int32_t ext[3] = {ld->dims[0], ld->dims[1], ld->dims[2]};
  const int32_t periodic[3] = {ld->periodicX, ld->periodicY, ld->periodicZ};
  const int32_t c[3] = {D3Q19_X[d], D3Q19_Y[d], D3Q19_Z[d]};
  int32_t n[3];
  bool crossed = false, crossedPeriodic = false;
  for (int a = 0; a < 3; ++a) {
    n[a] = kdl->coords[3 * (int64_t)k + a] + sign * c[a];
    if (n[a] < 0 || n[a] >= ext[a]) {
      crossed = true;
      crossedPeriodic = crossedPeriodic || periodic[a] != 0;
    }
  }
  bool link;
  if (crossedPeriodic) {
    for (int a = 0; a < 3; ++a) {
      if (n[a] < 0) n[a] = ext[a] - 1;
      else if (n[a] >= ext[a]) n[a] = 0;
    }
    link = true;
  } else {
    link = !crossed;
  }
  const int64_t index = link ? LatIndex(ld, n[0], n[1], n[2]) : 0;
  if (link && ld->nodeTypes[index] == LatNodeObstacle) link = false;
  return link ? Layout::Slot(kdl->nCells, kdl->grid[index], d) : Layout::Slot(kdl->nCells, k, D3Q19_INV[d]);
}

// Allocates adjList, first touches it (-1 in a static loop over the nodes) and fills it
// serially, 18 entries per node at 18 * k + d.
template <typename Layout>
void ListBuildAdjacency(KernelDataList* kdl, const LatticeInfo* ld, ListForm form);

// ---------------------------------------------------------------------------------------------
// Set-up of the list families of the push, pull and AA kinds.

enum class ListSizeReport {
  BothLattices,   // one line with nCells * 304 bytes "for both lattices"
  LatticeDetail,  // lattice, fluid lattice and padding size, alignment, then the index size
  LatticeDetailTotal,  // LatticeDetail, each size also for both lattices
};

// The steps in which a family adds to the list set-up, each null for none.
struct ListFamilySteps {
  // Reads the kernel parameters into the record, the blocking sizes and the padding description
  // (SoA layouts), in place of the list options alone.
  void (*parseParameters)(CliParams* cli, KernelDataList* kdl, int32_t blk[3], PadInfo** pad);
  // nCells of the padded node count.
  int64_t (*cells)(int64_t padded);
  // Report lines after the blocking line.
  void (*reportAfterBlocking)(const KernelDataList* kdl);
};

struct ListSetupVariant {
  size_t recordBytes;
  int nLattices;     // 2: pdfs[0] and pdfs[1]; 1: pdfs[0] only, pdfs[1] null
  size_t alignment;  // 0: MemAlloc; else MemAllocAligned with this alignment
  ListForm form;
  ListSizeReport report;
  const char* unit;  // set-up unit and line named by the numbering check
  int verifyLine;
  const ListFamilySteps* familySteps = nullptr;
};

// Steps shared by the inits: record, parameters (-pad for SoA), dims, padding, blocking, size
// report, lattices with first touch and zeroing, numbering, adjacency list, with the family's
// own steps among them. The caller then adds its own members and installs the accessors, the
// kernel and loopBalance.
template <typename Layout>
KernelDataList* ListSetup(LatticeInfo* ld, KernelData** kd, CliParams* cli, const ListSetupVariant& variant);

// Frees the lattices, adjList, coords, grid, then the record (*kd becomes null).
void ListDeinit(KernelData** kd);

// ---------------------------------------------------------------------------------------------
// Accessors. Own: PDF d of a node lies in its own slot d. Pull: single PDFs are addressed at
// the slot the next pull step takes them from (own slot for the rest direction), whole nodes
// at their own slots. AaParity: an odd iteration (or -1) means own slots, an even one the slot
// entry(i, inv d) where the upstream node's even step left the PDF (own slot for C).

enum class ListAccess { Own, Pull, AaParity };

namespace list_detail {

inline int32_t NodeNumber(const KernelData* kd, int32_t x, int32_t y, int32_t z) {
  return AsList(kd)->grid[((int64_t)z * kd->dims[1] + y) * kd->dims[0] + x];
}

inline bool OwnSlotsHold(const KernelData* kd) { return AsListAa(kd)->iteration % 2 != 0; }

// Where PDF d of node i lies: its own slot d; the slot entry(i, d), from which the next pull
// step takes it; or the slot entry(i, inv d), where the upstream node's AA even step left it.
// The rest PDF always lies in its own slot.
enum class ListSlot { Own, Pulled, Streamed };

template <typename Layout>
inline int32_t PdfSlot(const KernelDataList* kdl, int32_t i, int32_t d, ListSlot where) {
  if (where == ListSlot::Own || d == D3Q19_C) return Layout::Slot(kdl->nCells, i, d);
  return kdl->adjList[(int64_t)kListAdjPerNode * i + (where == ListSlot::Streamed ? D3Q19_INV[d] : d)];
}

// The slot kind of whole nodes: own slots, except after an AA even step.
template <ListAccess A>
inline ListSlot NodeSlots(const KernelData* kd) {
  return A == ListAccess::AaParity && !OwnSlotsHold(kd) ? ListSlot::Streamed : ListSlot::Own;
}

// The slot kind of single PDFs: pull families address the slot the next step pulls from.
template <ListAccess A>
inline ListSlot SingleSlots(const KernelData* kd) {
  return A == ListAccess::Pull ? ListSlot::Pulled : NodeSlots<A>(kd);
}

[[noreturn]] void NanSet(int32_t x, int32_t y, int32_t z, int32_t d);

}  // namespace list_detail

template <typename Layout, ListAccess A>
void ListBcGetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT* out) {
  const int32_t i = list_detail::NodeNumber(kd, x, y, z);
  *out = kd->currentPdfs[list_detail::PdfSlot<Layout>(AsList(kd), i, d, list_detail::SingleSlots<A>(kd))];
}

// With NanCheck a NaN value ends the program before anything is written.
template <typename Layout, ListAccess A, bool NanCheck>
void ListBcSetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT value) {
  if (NanCheck && std::isnan(value)) list_detail::NanSet(x, y, z, d);
  const int32_t i = list_detail::NodeNumber(kd, x, y, z);
  kd->currentPdfs[list_detail::PdfSlot<Layout>(AsList(kd), i, d, list_detail::SingleSlots<A>(kd))] = value;
}

template <typename Layout, ListAccess A>
void ListGetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, PdfT* pdfs) {
  const KernelDataList* kdl = AsList(kd);
  const int32_t i = list_detail::NodeNumber(kd, x, y, z);
  const auto where = list_detail::NodeSlots<A>(kd);
  for (int32_t d = 0; d < N_D3Q19; ++d) pdfs[d] = kd->currentPdfs[list_detail::PdfSlot<Layout>(kdl, i, d, where)];
}

template <typename Layout, ListAccess A>
void ListSetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, const PdfT* pdfs) {
  const KernelDataList* kdl = AsList(kd);
  const int32_t i = list_detail::NodeNumber(kd, x, y, z);
  const auto where = list_detail::NodeSlots<A>(kd);
  for (int32_t d = 0; d < N_D3Q19; ++d) kd->currentPdfs[list_detail::PdfSlot<Layout>(kdl, i, d, where)] = pdfs[d];
}

// ---------------------------------------------------------------------------------------------
// Loop balances (bytes of memory traffic per fluid-node update).

// Two-lattice list steps: 19 PDF loads, 19 stores with their write-allocate reads, and the 18
// adjacency entries of the node.
inline constexpr double kListTwoLatticeLoopBalance = 3.0 * N_D3Q19 * sizeof(PdfT) + kListAdjPerNode * sizeof(int32_t);

// AA list steps, in place: 19 loads and 19 stores per step, no write-allocate; the odd step
// also reads the 18 adjacency entries, so a pair averages half of them per update.
inline constexpr double kListAaEvenLoopBalance = 2.0 * N_D3Q19 * sizeof(PdfT);
inline constexpr double kListAaLoopBalance = kListAaEvenLoopBalance + 0.5 * kListAdjPerNode * sizeof(int32_t);
