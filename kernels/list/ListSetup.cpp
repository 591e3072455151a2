/*
 * Builds the fluid-node list record and frees it again. ListSetup drives the other functions, and
 * each step reads what earlier ones left in the record: nFluid and nCells fix the array sizes and
 * slots, the blocking fixes the numbering, and the adjacency list is derived from the finished
 * grid and coords. Obstacle nodes get no number, so per-node arrays hold nFluid entries while grid
 * covers the whole lattice. ListDeinit undoes the allocations and releases the record last.
 */
#include "kernels/list/ListSetup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/Memory.h"
#include "kernels/Blocking.h"
#include "kernels/LatticeLimit.h"

// recordBytes may exceed sizeof(KernelDataList) when a family's record begins with the list
// record; the clear then covers the family's members too. AsList casts the head back to the
// record, so kd must stay its first member.
KernelDataList* ListAllocRecord(KernelData** kd, size_t recordBytes) {
  KernelDataList* kdl = nullptr;
  MemAlloc(&kdl, recordBytes);
  memset(static_cast<void*>(kdl), 0, recordBytes);
  *kd = &kdl->kd;
  return kdl;
}

void ListCopyDims(KernelDataList* kdl, const LatticeInfo* ld) {
  for (int a = 0; a < 3; ++a) {
    kdl->kd.dims[a] = ld->dims[a];
    kdl->kd.globalDims[a] = ld->dims[a];
  }
  kdl->nFluid = ld->nFluid;
}

// Takes over the description: it is freed here, so the caller must not use its own copy of the
// pointer afterwards.
int32_t ListPaddedCells(int32_t nFluid, PadInfo* pad) {
  const int32_t nCells = PadCellsAndReport(nFluid, (int32_t)sizeof(PdfT), &pad);
  PadInfoFree(pad);
  return nCells;
}

// No size may stay 0, because end() in ListNumberNodes would then return its own begin and the
// block loop would never advance.
void ListResolveBlocking(int32_t blk[3], const int32_t dims[3]) {
  for (int a = 0; a < 3; ++a)
    if (blk[a] == 0) blk[a] = dims[a];
  printf("# blocking               x: %3d y: %3d z: %3d\n", blk[0], blk[1], blk[2]);
}

void ListNumberNodes(KernelDataList* kdl, const LatticeInfo* ld, const int32_t blk[3], ListOrder order,
                     const char* unit, int line) {
  const int64_t nNodes = (int64_t)ld->dims[0] * ld->dims[1] * ld->dims[2];
  // Only non-obstacle nodes get an entry in grid, which is why ListAdjacencyEntry tests nodeTypes
  // before it reads one.
  MemAlloc(&kdl->grid, (size_t)nNodes * sizeof(int32_t));
  MemAlloc(&kdl->coords, (size_t)kdl->nFluid * 3 * sizeof(int32_t));

  // Loop axes from the outermost to the innermost; 64-bit bounds, so that no block size up to
  // 2^31 - 1 steps past the range.
  const int axes[3] = {order == ListOrder::ZInnermost ? 0 : 2, 1, order == ListOrder::ZInnermost ? 2 : 0};
  const int64_t ext[3] = {ld->dims[axes[0]], ld->dims[axes[1]], ld->dims[axes[2]]};
  const int64_t b[3] = {blk[axes[0]], blk[axes[1]], blk[axes[2]]};
  // Clips a block at the lattice edge: with size 4 and extent 10 the blocks are 0 to 4, 4 to 8 and
  // 8 to 10.
  auto end = [](int64_t begin, int64_t size, int64_t extent) { return size < extent - begin ? begin + size : extent; };

  int32_t counter = 0;
  // Numbers run through one block before the next begins. For extents 2, 1, 4 in x, y, z without
  // obstacles, blocks of 2, 1, 2 and z innermost, nodes (0,0,0), (0,0,1), (1,0,0), (1,0,1) become
  // 0 to 3 and (0,0,2) becomes 4.
  for (int64_t b0 = 0; b0 < ext[0]; b0 = end(b0, b[0], ext[0]))
    for (int64_t b1 = 0; b1 < ext[1]; b1 = end(b1, b[1], ext[1]))
      for (int64_t b2 = 0; b2 < ext[2]; b2 = end(b2, b[2], ext[2]))
        for (int64_t i0 = b0; i0 < end(b0, b[0], ext[0]); ++i0)
          for (int64_t i1 = b1; i1 < end(b1, b[1], ext[1]); ++i1)
            for (int64_t i2 = b2; i2 < end(b2, b[2], ext[2]); ++i2) {
              // Maps the loop indices back to their axes, so coords holds x, y, z in either order.
              int32_t p[3];
              p[axes[0]] = (int32_t)i0;
              p[axes[1]] = (int32_t)i1;
              p[axes[2]] = (int32_t)i2;
              const int64_t index = LatIndex(ld, p[0], p[1], p[2]);
              if (ld->nodeTypes[index] == LatNodeObstacle) continue;
              // A lattice with more non-obstacle nodes than nFluid fails the check below; the
              // surplus nodes are counted but not stored.
              if (counter < kdl->nFluid) {
                kdl->grid[index] = counter;
                for (int a = 0; a < 3; ++a) kdl->coords[3 * (int64_t)counter + a] = p[a];
              }
              ++counter;
            }
  // Too few nodes fail as well: the tail of coords would be unwritten, yet ListBuildAdjacency
  // reads coords for all nFluid nodes.
  if (counter != kdl->nFluid) VerifyFailed(unit, line, "counter == nFluid", 0);
}

template <typename Layout>
void ListBuildAdjacency(KernelDataList* kdl, const LatticeInfo* ld, ListForm form) {
  const int32_t nFluid = kdl->nFluid;
  MemAlloc(&kdl->adjList, (size_t)nFluid * kListAdjPerNode * sizeof(int32_t));
  int32_t* adj = kdl->adjList;
  if (nFluid >= 1) {
#pragma omp parallel for schedule(static)
    for (int32_t k = 0; k < nFluid; ++k)
      for (int32_t d = 0; d < kListAdjPerNode; ++d) adj[(int64_t)kListAdjPerNode * k + d] = -1;
  }
  // Needs the complete grid, since a neighbour may have a higher number than k. The entry of node
  // 2 and direction 5 lies at 18 * 2 + 5 = 41.
  for (int32_t k = 0; k < nFluid; ++k)
    for (int32_t d = 0; d < kListAdjPerNode; ++d)
      adj[(int64_t)kListAdjPerNode * k + d] = ListAdjacencyEntry<Layout>(ld, kdl, form, k, d);
}

// The header only declares these templates, so a further layout needs its own instantiation here
// to link.
template void ListBuildAdjacency<ListSoA>(KernelDataList*, const LatticeInfo*, ListForm);
template void ListBuildAdjacency<ListAoS>(KernelDataList*, const LatticeInfo*, ListForm);

static double MiB(uint64_t bytes) { return (double)bytes / 1048576.0; }

template <typename Layout>
KernelDataList* ListSetup(LatticeInfo* ld, KernelData** kd, CliParams* cli, const ListSetupVariant& variant) {
  KernelDataList* kdl = ListAllocRecord(kd, variant.recordBytes);

  // All steps of this stand-by are null, so the tests below need not check for a missing
  // familySteps.
  const ListFamilySteps none{};
  const ListFamilySteps& family = variant.familySteps != nullptr ? *variant.familySteps : none;

  int32_t blk[3];
  PadInfo* pad = nullptr;
  if (family.parseParameters != nullptr)
    family.parseParameters(cli, kdl, blk, Layout::kPadded ? &pad : nullptr);
  else
    ParseBlockingParameters(cli, blk, Layout::kPadded ? &pad : nullptr, BlockingValues::NonNegative);

  ListCopyDims(kdl, ld);
  const int32_t nFluid = kdl->nFluid;
  // Kept in 64 bits because a family's cells step may return more than an int32_t holds; it is
  // narrowed only after the limit check.
  int64_t cells = Layout::kPadded ? ListPaddedCells(nFluid, pad) : nFluid;
  if (family.cells != nullptr) cells = family.cells(cells);
  // The largest slot of either layout is 19 * nCells - 1.
  CheckLatticeLimit(cells);
  kdl->nCells = (int32_t)cells;
  const int32_t nCells = kdl->nCells;

  ListResolveBlocking(blk, kdl->kd.dims);
  if (family.reportAfterBlocking != nullptr) family.reportAfterBlocking(kdl);

  constexpr uint64_t kNodeBytes = N_D3Q19 * sizeof(PdfT);
  const uint64_t latticeBytes = (uint64_t)nCells * kNodeBytes;
  if (variant.report == ListSizeReport::BothLattices) {
    printf("# allocating data for %d fluid LB nodes with padding (%lu bytes = %f MiB for both lattices)\n", nCells,
           (unsigned long)(2 * latticeBytes), MiB(2 * latticeBytes));
  } else {
    const bool total = variant.report == ListSizeReport::LatticeDetailTotal;
    const auto sizeLine = [total](const char* label, uint64_t bytes) {
      if (total)
        printf("# %s%e MiB total: %e MiB\n", label, MiB(bytes), MiB(2 * bytes));
      else
        printf("# %s%e MiB\n", label, MiB(bytes));
    };
    sizeLine("lattice size:          ", latticeBytes);
    sizeLine("fluid lattice size:    ", (uint64_t)nFluid * kNodeBytes);
    // Prints 0 for an unpadded layout whose family has no cells step, as nCells then equals
    // nFluid.
    sizeLine("lattice padding:       ", (uint64_t)(nCells - nFluid) * kNodeBytes);
    printf("# aligning lattices to:  %d b\n", (int)variant.alignment);
  }

  // With one lattice the loop below leaves pdfs[1] null.
  kdl->kd.pdfs[0] = kdl->kd.pdfs[1] = nullptr;
  for (int l = 0; l < variant.nLattices; ++l) {
    if (variant.alignment == 0)
      MemAlloc(&kdl->kd.pdfs[l], latticeBytes);
    else
      MemAllocAligned(&kdl->kd.pdfs[l], latticeBytes, variant.alignment);
  }
  // Runs before any other write to the lattices here, because where pages are placed at first
  // write, this threaded loop decides their location.
  ListFirstTouchAndZero<Layout>(kdl->kd.pdfs, variant.nLattices, nFluid, nCells);

  ListNumberNodes(kdl, ld, blk, ListOrder::ZInnermost, variant.unit, variant.verifyLine);

  if (variant.report != ListSizeReport::BothLattices)
    printf("# index size:            %e MiB\n", MiB((uint64_t)nFluid * kListAdjPerNode * sizeof(int32_t)));
  ListBuildAdjacency<Layout>(kdl, ld, variant.form);
  return kdl;
}

template KernelDataList* ListSetup<ListSoA>(LatticeInfo*, KernelData**, CliParams*, const ListSetupVariant&);
template KernelDataList* ListSetup<ListAoS>(LatticeInfo*, KernelData**, CliParams*, const ListSetupVariant&);

// The record goes last because the other pointers live in it. A family with arrays of its own must
// free them before calling this.
void ListDeinit(KernelData** kd) {
  KernelDataList* kdl = AsList(*kd);
  MemFree(&kdl->kd.pdfs[0]);
  MemFree(&kdl->kd.pdfs[1]);
  MemFree(&kdl->adjList);
  MemFree(&kdl->coords);
  MemFree(&kdl->grid);
  MemFree(kd);
}

namespace list_detail {
// Declared noreturn, so Exit must not come back; d must be a valid index into D3Q19_NAMES.
void NanSet(int32_t x, int32_t y, int32_t z, int32_t d) {
  printf("ERROR: setting nan %d %d %d %d %s\n", x, y, z, d, D3Q19_NAMES[d]);
  Exit(1);
}
}  // namespace list_detail
