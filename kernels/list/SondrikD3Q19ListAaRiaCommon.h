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

// The list AA set-up of the run-compressed families (SoA push list, lattice aligned to 4096
// bytes, the numbering check reported with unit and line), then the thread shares and runs
// for omp_get_max_threads() threads.
KernelDataListAaRia* ListAaRiaSetup(LatticeInfo* ld, KernelData** kd, CliParams* cli, const char* unit, int line);

// Run-compressed steps move 304 bytes per node update in both steps and, in the odd step, 76
// bytes more per run (18 adjacency entries and the run length). Prints the loop balance line
// of the even step and the given odd step and returns their average.
double ListAaRiaReportLoopBalance(double odd);

// The parity accessors without a NaN check, the kernel and the loop balance; iteration = -1.
void ListAaRiaInstall(KernelDataListAaRia* kr, KernelFn kernel, double loopBalance);

// Frees the run tables, then everything of the list record (*kd becomes null).
void ListAaRiaDeinit(KernelData** kd);
