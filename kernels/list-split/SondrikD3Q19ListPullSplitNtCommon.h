// Split non-temporal list pull family (list-pull-split-nt-1s-soa, list-pull-split-nt-2s-soa):
// the kernels its inits install.
#pragma once

#include "driver/D3Q19.h"
#include "driver/Kernel.h"
#include "kernels/list/ListSetup.h"

// Split list steps, whose destination stores are non-temporal (no write-allocate reads): 19
// PDF loads, 19 stores and the 18 adjacency entries.
inline constexpr double kListSplitLoopBalance = 2.0 * N_D3Q19 * sizeof(PdfT) + kListAdjPerNode * sizeof(int32_t);

// Arrays of a thread's temporaries: the 18 pulled PDFs, ux, uy, uz and the axis and diagonal
// weights times rho - 1.5 u.u, one value per node of a chunk each.
inline constexpr int32_t kListChunkArrays = kListAdjPerNode + 5;

// One store per pair loop, the second direction of the pair moved by a copy loop; rates from
// -omega.
void KernelPullSplitNt1S_PullSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
// Both directions of a pair stored by the pair loop; the fixed rates.
void KernelPullSplitNt2S_PullSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);

// Every thread's temporary arrays of nTmpArray nodes (kListChunkArrays arrays each), allocated
// by the calling thread before the kernels' parallel region, so that a failed allocation is
// reported once; each thread's arrays on cache lines of their own. Each thread writes its own
// first.
PdfT** ListSplitAllocTmpArrays(int nThreads, int64_t nTmpArray);
void ListSplitFreeTmpArrays(PdfT** arrays, int nThreads);
