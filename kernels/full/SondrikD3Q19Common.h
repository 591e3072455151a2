// Full-array two-lattice family (push/pull x SoA/AoS, plain and blocked): what the set-up and
// the kernels share.
#pragma once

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

// Cell offset, along c_d, of the slot that holds PDF d of a node between two steps: the
// upstream neighbour in pull layouts, the node itself in push layouts.
template <Streaming S>
constexpr int32_t kPdfCellShift = S == Streaming::Pull ? -1 : 0;
