// Full-array two-lattice family (push/pull x SoA/AoS, plain and blocked): what the set-up and
// the kernels share.
#pragma once

#include <algorithm>

#include "kernels/FullArray.h"

// The kernels the inits install.
void D3Q19Kernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19Kernel_PushAoS(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19Kernel_PullSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19Kernel_PullAoS(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19BlkKernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19BlkKernel_PushAoS(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19BlkKernel_PullSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
void D3Q19BlkKernel_PullAoS(LatticeInfo* ld, KernelData* kd, RunParams* params);

// Memory traffic of one node update: 19 loads, 19 stores and the 19 write-allocate reads of
// the ordinary stores.
inline constexpr double kFullArrayLoopBalance = 3.0 * N_D3Q19 * sizeof(PdfT);

// Streaming direction of a layout: pull reads the neighbours and writes the node's own cell,
// push reads the own cell and writes the neighbours'.
using Streaming = CopyListKind;

// Cell offset, along c_d, of the slot that holds PDF d of a node between two steps: the
// upstream neighbour in pull layouts, the node itself in push layouts.
template <Streaming S>
constexpr int32_t kPdfCellShift = S == Streaming::Pull ? -1 : 0;

// Walks the cells [xs, xe) x [ys, ye) x [zs, ze) block by block (x blocks, then y, then z
// blocks, each cut at the range end; inside a block x, then y ascending) and calls
// column(x, y, z0, z1) for the z range of every (x, y) of a block. 64-bit counters: a block
// size up to 2^31 - 1 never wraps a bound.
template <typename Column>
inline __attribute__((always_inline)) void ForEachBlockColumn(int64_t xs, int64_t xe, int64_t ys, int64_t ye,
                                                              int64_t zs, int64_t ze, const int32_t blk[3],
                                                              Column&& column) {
  for (int64_t bx = xs; bx < xe; bx += blk[0]) {
    const int64_t ex = std::min(bx + blk[0], xe);
    for (int64_t by = ys; by < ye; by += blk[1]) {
      const int64_t ey = std::min(by + blk[1], ye);
      for (int64_t bz = zs; bz < ze; bz += blk[2]) {
        const int64_t ez = std::min(bz + blk[2], ze);
        for (int64_t x = bx; x < ex; ++x)
          for (int64_t y = by; y < ey; ++y) column(x, y, bz, ez);
      }
    }
  }
}
