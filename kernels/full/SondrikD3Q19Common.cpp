// Set-up, accessors and first touch of the full-array two-lattice family, one instance per
// layout (push/pull x SoA/AoS).
#include "kernels/full/SondrikD3Q19Common.h"

#include <omp.h>

#include <cstdio>
#include <cstring>

#include "driver/Memory.h"
#include "driver/Registry.h"
#include "kernels/Blocking.h"
#include "kernels/LatticeLimit.h"

namespace {

// Builds and frees the pair of equally sized lattices that the full-array kernels swap between
// steps, and installs the accessors through which single PDFs and whole nodes are read and
// written. Init fixes the extents first, because blocking, allocation, first touch and copy lists
// all depend on them, then places the pages with threaded writes before anything else stores to
// them. The exported functions only select layout, streaming direction, form and kernel; one
// Deinit serves them all.
constexpr size_t kLatticeAlignment = 2097152;

// Decides in Init whether blocking parameters are parsed or refused, and which walk does the first
// touch.
enum class Form { Plain, Blocked };

// Static members only, so that the accessors can be installed as plain function pointers while
// layout and direction stay compile-time constants.
template <typename Layout, Streaming S>
struct FullArray {
  // Slot of PDF d of inner node (x, y, z) in the array the accessors address.
  static int32_t PdfSlot(const KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d) {
    // In pull layouts the shift is -1: for inner x = 0 and a direction with x component +1 the
    // cell is 0 + 1 - 1 = 0, in the ghost layer. One ghost layer is therefore enough for every
    // inner node.
    constexpr int32_t shift = kPdfCellShift<S>;
    return Layout::Slot(kd->globalDims, x + kd->offsets[0] + shift * D3Q19_X[d], y + kd->offsets[1] + shift * D3Q19_Y[d],
                        z + kd->offsets[2] + shift * D3Q19_Z[d], d);
  }

  static void BcGetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT* out) {
    *out = kd->currentPdfs[PdfSlot(kd, x, y, z, d)];
  }
  static void BcSetPdf(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT value) {
    kd->currentPdfs[PdfSlot(kd, x, y, z, d)] = value;
  }
  // With pull streaming the 19 values come from 19 different cells, with push from the node's own
  // cell; the caller's array is in direction order either way.
  static void GetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, PdfT* pdfs) {
    for (int32_t d = 0; d < N_D3Q19; ++d) pdfs[d] = kd->currentPdfs[PdfSlot(kd, x, y, z, d)];
  }
  static void SetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, const PdfT* pdfs) {
    for (int32_t d = 0; d < N_D3Q19; ++d) kd->currentPdfs[PdfSlot(kd, x, y, z, d)] = pdfs[d];
  }

  // Writes both lattices, since each serves as source and as destination in turn. The value 1.0
  // does not survive: Init zeroes everything afterwards, and only the page placement remains.
  static void TouchCell(PdfT* __restrict p0, PdfT* __restrict p1, const int32_t g[3], int32_t X, int32_t Y, int32_t Z) {
    for (int32_t d = 0; d < N_D3Q19; ++d) {
      const int32_t s = Layout::Slot(g, X, Y, Z, d);
      p0[s] = 1.0;
      p1[s] = 1.0;
    }
  }

  // Every cell, ghost layer included, split like the plain kernels' (x, y) loop: X-major.
  static void FirstTouchPlain(KernelData* kd, int64_t nCells) {
    PdfT* p0 = kd->pdfs[0];
    PdfT* p1 = kd->pdfs[1];
    const int32_t* g = kd->globalDims;
    const int64_t nYZ = (int64_t)g[1] * g[2];
#pragma omp parallel for schedule(static)
    for (int64_t u = 0; u < nCells; ++u) {
      // Splits the flat index into coordinates: with g = 4 x 5 x 6, nYZ is 30, and u = 47 gives X
      // = 1, yz = 17, Y = 2, Z = 5.
      const int64_t yz = u % nYZ;
      TouchCell(p0, p1, g, (int32_t)(u / nYZ), (int32_t)(yz / g[2]), (int32_t)(yz % g[2]));
    }
  }

  // The inner cells, slab by slab and block by block as the blocked kernels walk them.
  static void FirstTouchBlocked(KernelData* kd, const int32_t blk[3]) {
    PdfT* p0 = kd->pdfs[0];
    PdfT* p1 = kd->pdfs[1];
    const int32_t* g = kd->globalDims;
    const int nThreads = omp_get_max_threads();
#pragma omp parallel for schedule(static)
    // One iteration per slab: with a full team the static schedule gives slab t to thread t, the
    // thread that walks it in the blocked kernels. Ghost cells are not visited here; they are
    // first written by the zeroing in Init.
    for (int t = 0; t < nThreads; ++t)
      ForEachSlabBlockColumn(kd, blk, nThreads, t, [&](int64_t x, int64_t y, int64_t z0, int64_t z1) {
        for (int64_t z = z0; z < z1; ++z) TouchCell(p0, p1, g, (int32_t)x, (int32_t)y, (int32_t)z);
      });
  }

  static void Init(LatticeInfo* ld, KernelData** kdOut, CliParams* cli, Form form, KernelFn kernel) {
    KernelDataBlk* kdb = nullptr;
    MemAlloc(&kdb, sizeof(KernelDataBlk));
    // RunBlocked casts this pointer back to KernelDataBlk and Deinit frees the block through it,
    // so kd has to stay the first member.
    KernelData* kd = &kdb->kd;
    *kdOut = kd;

    for (int a = 0; a < 3; ++a) {
      kd->dims[a] = ld->dims[a];
      // One ghost layer on each side: 10 inner nodes give an extent of 12, with the inner cells at
      // 1..10.
      kd->globalDims[a] = ld->dims[a] + 2;
      kd->offsets[a] = 1;
    }
    const int32_t* g = kd->globalDims;

    int32_t blk[3] = {0, 0, 0};
    if (form == Form::Blocked) {
      ParseBlockingParameters(cli, blk);
    } else {
      RefuseKernelParameters(cli);
    }
    // Zero means no blocking along that axis. The full extent exceeds the inner one, so a single
    // block covers it; the plain form gets this on all three axes.
    for (int a = 0; a < 3; ++a)
      if (blk[a] == 0) blk[a] = g[a];
    printf("# blocking x: %3d y: %3d z: %3d\n", blk[0], blk[1], blk[2]);
    kdb->blkX = blk[0];
    kdb->blkY = blk[1];
    kdb->blkZ = blk[2];

    const int64_t nCells = (int64_t)g[0] * g[1] * g[2];
    const uint64_t latticeBytes = (uint64_t)nCells * N_D3Q19 * sizeof(PdfT);
    printf("# allocating data for %d LB nodes with padding (%lu bytes = %f MiB for both lattices)\n", (int32_t)nCells,
           (unsigned long)(2 * latticeBytes), (double)(2 * latticeBytes) / 1048576.0);
    MemAllocAligned(&kd->pdfs[0], latticeBytes, kLatticeAlignment);
    MemAllocAligned(&kd->pdfs[1], latticeBytes, kLatticeAlignment);
    printf("# pdfs[0] = %p\n", (void*)kd->pdfs[0]);
    printf("# pdfs[1] = %p\n", (void*)kd->pdfs[1]);

    // Tested after the allocation, so that the report names both lattices first; no slot has
    // been written yet.
    CheckLatticeLimit(nCells);

    FlushBeforeThreads();
    if (form == Form::Blocked) {
      FirstTouchBlocked(kd, blk);
    } else {
      FirstTouchPlain(kd, nCells);
    }
    // Every slot of both lattices, ghost layer included, in pages the first touch placed.
    MemZero(kd->pdfs[0], latticeBytes);
    MemZero(kd->pdfs[1], latticeBytes);

    SetUpCopyLists<Layout>(ld, kd, S, __FILE__);
    // For an 8-byte PdfT the loop balance passed here is 3 * 19 * 8 = 456 bytes per node update.
    KernelInstall(kd, BcGetPdf, BcSetPdf, GetNode, SetNode, kernel, kFullArrayLoopBalance);
  }
};

// The arrays go first because their pointers live in the struct that the last call frees. *kd must
// point to a set-up kernel, as it is dereferenced unchecked.
void Deinit(KernelData** kd) {
  MemFree(&(*kd)->pdfs[0]);
  MemFree(&(*kd)->pdfs[1]);
  MemFree(&(*kd)->bounceBackPdfsSrc);
  MemFree(&(*kd)->bounceBackPdfsDst);
  MemFree(kd);
}

using PushSoA = FullArray<LayoutSoA, Streaming::Push>;
using PushAoS = FullArray<LayoutAoS, Streaming::Push>;
using PullSoA = FullArray<LayoutSoA, Streaming::Pull>;
using PullAoS = FullArray<LayoutAoS, Streaming::Pull>;

}  // namespace

void D3Q19Init_PushSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  PushSoA::Init(ld, kd, cli, Form::Plain, D3Q19Kernel_PushSoA);
}
void D3Q19Init_PushAoS(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  PushAoS::Init(ld, kd, cli, Form::Plain, D3Q19Kernel_PushAoS);
}
void D3Q19Init_PullSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  PullSoA::Init(ld, kd, cli, Form::Plain, D3Q19Kernel_PullSoA);
}
void D3Q19Init_PullAoS(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  PullAoS::Init(ld, kd, cli, Form::Plain, D3Q19Kernel_PullAoS);
}
// Form and kernel have to agree: the blocked kernels take their block sizes from the struct and
// repeat the slab walk of the blocked first touch.
void D3Q19BlkInit_PushSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  PushSoA::Init(ld, kd, cli, Form::Blocked, D3Q19BlkKernel_PushSoA);
}
void D3Q19BlkInit_PushAoS(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  PushAoS::Init(ld, kd, cli, Form::Blocked, D3Q19BlkKernel_PushAoS);
}
void D3Q19BlkInit_PullSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  PullSoA::Init(ld, kd, cli, Form::Blocked, D3Q19BlkKernel_PullSoA);
}
void D3Q19BlkInit_PullAoS(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  PullAoS::Init(ld, kd, cli, Form::Blocked, D3Q19BlkKernel_PullAoS);
}

void D3Q19Deinit_PushSoA(LatticeInfo*, KernelData** kd) { Deinit(kd); }
void D3Q19Deinit_PushAoS(LatticeInfo*, KernelData** kd) { Deinit(kd); }
void D3Q19Deinit_PullSoA(LatticeInfo*, KernelData** kd) { Deinit(kd); }
void D3Q19Deinit_PullAoS(LatticeInfo*, KernelData** kd) { Deinit(kd); }
void D3Q19BlkDeinit_PushSoA(LatticeInfo*, KernelData** kd) { Deinit(kd); }
void D3Q19BlkDeinit_PushAoS(LatticeInfo*, KernelData** kd) { Deinit(kd); }
void D3Q19BlkDeinit_PullSoA(LatticeInfo*, KernelData** kd) { Deinit(kd); }
void D3Q19BlkDeinit_PullAoS(LatticeInfo*, KernelData** kd) { Deinit(kd); }
