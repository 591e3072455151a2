// Run-compressed list AA family (list-aa-ria-soa): the list AA pattern whose odd step walks
// runs of consecutive fluid nodes, split over the threads by hand. The run set-up also serves
// the partial-vector family.
#pragma once

#include "driver/Kernel.h"

void D3Q19ListAaRiaKernel_PushSoA(LatticeInfo* ld, KernelData* kd, RunParams* params);
// One step with the fixed rates (even or odd by the parity of step), leaving iteration = step.
void D3Q19ListAaRiaStep_PushSoA(KernelData* kd, int32_t step);

// Thread shares of the fluid nodes for nThreads threads and the runs: node i continues the run
// of node i - 1 when each of its 18 adjacency entries is one more than node i - 1's and i does
// not begin a thread's share. Fills the run members of the record and prints the run line.
void ListAaRiaSetupRuns(KernelDataListAaRia* kr, int nThreads);

// Loop balance of the run-compressed odd step: both steps move 304 bytes per node, the odd
// step also 76 bytes per run (18 adjacency entries and the run length). Prints the loop
// balance line and returns the average of the two steps.
double ListAaRiaLoopBalance(const KernelDataListAaRia* kr);

// Frees the run tables, then everything of the list record (*kd becomes null).
void ListAaRiaDeinit(KernelData** kd);
