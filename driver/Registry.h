// Entry points of every kernel family, in registry order.
#pragma once

#include "driver/Kernel.h"

// Expands to two prototypes and supplies both semicolons, so the uses below carry none. An init
// also receives the command-line parameters; a deinit gets just the lattice and the kernel data. A
// function without a partner of its own needs a plain declaration, because the macro always
// declares a pair. The #undef at the end keeps the macro from leaking into including files.
#define CALMORA_DECLARE_FAMILY(init, deinit)               \
  void init(LatticeInfo* ld, KernelData** kd, CliParams* cli); \
  void deinit(LatticeInfo* ld, KernelData** kd);

// The gather families further down are declared only under VECTOR_AVX512_GATHER, so code that
// names them needs the same guard to compile.
CALMORA_DECLARE_FAMILY(D3Q19ListAaPvInit_PushSoA, D3Q19ListAaPvDeinit_PushSoA)
CALMORA_DECLARE_FAMILY(D3Q19ListAaRiaInit_PushSoA, D3Q19ListAaRiaDeinit_PushSoA)
CALMORA_DECLARE_FAMILY(D3Q19ListAaInit_PushSoA, D3Q19ListAaDeinit_PushSoA)
CALMORA_DECLARE_FAMILY(D3Q19ListAaInit_PushAoS, D3Q19ListAaDeinit_PushAoS)
#ifdef VECTOR_AVX512_GATHER
CALMORA_DECLARE_FAMILY(D3Q19ListAaPvGatherAoSoAInit_PushAoSoA, D3Q19ListAaPvGatherAoSoADeinit_PushAoSoA)
CALMORA_DECLARE_FAMILY(D3Q19ListAaPvGatherInit_PushSoA, D3Q19ListAaPvGatherDeinit_PushSoA)
CALMORA_DECLARE_FAMILY(D3Q19ListAaPvGatherHybridInit_PushSoA, D3Q19ListAaPvGatherHybridDeinit_PushSoA)
#endif
CALMORA_DECLARE_FAMILY(D3Q19ListPullSplitNt1SInit_PullSoA, D3Q19ListPullSplitNtDeinit_PullSoA)
void D3Q19ListPullSplitNt2SInit_PullSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli);
// From here on the two names of a pair differ only in Init and Deinit, and the suffix gives
// propagation and data layout.
CALMORA_DECLARE_FAMILY(D3Q19ListInit_PushSoA, D3Q19ListDeinit_PushSoA)
CALMORA_DECLARE_FAMILY(D3Q19ListInit_PushAoS, D3Q19ListDeinit_PushAoS)
CALMORA_DECLARE_FAMILY(D3Q19ListInit_PullSoA, D3Q19ListDeinit_PullSoA)
CALMORA_DECLARE_FAMILY(D3Q19ListInit_PullAoS, D3Q19ListDeinit_PullAoS)
CALMORA_DECLARE_FAMILY(D3Q19Init_PushSoA, D3Q19Deinit_PushSoA)
CALMORA_DECLARE_FAMILY(D3Q19Init_PushAoS, D3Q19Deinit_PushAoS)
CALMORA_DECLARE_FAMILY(D3Q19Init_PullSoA, D3Q19Deinit_PullSoA)
CALMORA_DECLARE_FAMILY(D3Q19Init_PullAoS, D3Q19Deinit_PullAoS)
CALMORA_DECLARE_FAMILY(D3Q19BlkInit_PushSoA, D3Q19BlkDeinit_PushSoA)
CALMORA_DECLARE_FAMILY(D3Q19BlkInit_PushAoS, D3Q19BlkDeinit_PushAoS)
CALMORA_DECLARE_FAMILY(D3Q19BlkInit_PullSoA, D3Q19BlkDeinit_PullSoA)
CALMORA_DECLARE_FAMILY(D3Q19BlkInit_PullAoS, D3Q19BlkDeinit_PullAoS)
CALMORA_DECLARE_FAMILY(D3Q19AaInit_AaAoS, D3Q19AaDeinit_AaAoS)
CALMORA_DECLARE_FAMILY(D3Q19AaInit_AaSoA, D3Q19AaDeinit_AaSoA)
CALMORA_DECLARE_FAMILY(D3Q19AaVecInit_AaSoA, D3Q19AaVecDeinit_AaSoA)
CALMORA_DECLARE_FAMILY(D3Q19AaVecSlInit_AaSoA, D3Q19AaVecSlDeinit_AaSoA)

#undef CALMORA_DECLARE_FAMILY
