// Set-up of list-aa-ria-soa: the list AA set-up with a 4096-byte aligned lattice, the thread
// shares and runs, and the parity accessors without a NaN check.
#include "kernels/list/SondrikD3Q19ListAaRiaCommon.h"

#include <omp.h>

#include <cstdio>

#include "driver/Memory.h"
#include "driver/Registry.h"
#include "kernels/list/ListSetup.h"

// The adjacency list must be complete before this call, since the runs are read from it.
void ListAaRiaSetupRuns(KernelDataListAaRia* kr, int nThreads) {
  const KernelDataList& kdl = kr->kdla.kdl;
  const int32_t nFluid = kdl.nFluid;
  const int32_t* adj = kdl.adjList;

  // Both tables have one entry more than there are threads, so that thread t can read its end at
  // threadIndices[t + 1], the last one included.
  MemAlloc(&kr->consecThreadIndices, ((size_t)nThreads + 1) * sizeof(int32_t));
  MemAlloc(&kr->threadIndices, ((size_t)nThreads + 1) * sizeof(int32_t));
  // The run indices hold node numbers only for now; the second walk and the last assignment
  // replace them with positions in consecNodes.
  for (int t = 0; t < nThreads; ++t)
    kr->consecThreadIndices[t] = kr->threadIndices[t] = (int32_t)ThreadShare(nFluid, nThreads, t).begin;
  kr->consecThreadIndices[nThreads] = -1;
  kr->threadIndices[nThreads] = nFluid;
  kr->nConsecThreadIndices = kr->nThreadIndices = nThreads;

  // Needs i >= 1. The sum is formed in 64 bits so that adding one to the largest int32_t cannot
  // overflow. The odd step relies on this property when it loads the entries of a run's first node
  // and adds m for the m-th node after it.
  auto continuesRun = [&](int32_t i) {
    for (int32_t d = 0; d < kListAdjPerNode; ++d)
      if ((int64_t)adj[(int64_t)kListAdjPerNode * i + d] != (int64_t)adj[(int64_t)kListAdjPerNode * (i - 1) + d] + 1)
        return false;
    return true;
  };
  // Walks the nodes 1 .. nFluid - 1 with a cursor over the thread starts 1 .. T - 1 and calls
  // begins(i, thread) for every node that begins a run (thread -1 unless i is a thread start).
  auto forEachRunStart = [&](auto&& begins) {
    int next = 1;
    for (int32_t i = 1; i < nFluid; ++i) {
      while (next < nThreads && kr->threadIndices[next] < i) ++next;
      // The thread start is tested before the adjacency, so a share begins a new run even where
      // the entries continue; a run therefore never spans two shares.
      if (next < nThreads && kr->threadIndices[next] == i)
        begins(i, next++);
      else if (!continuesRun(i))
        begins(i, -1);
    }
  };

  // Node 0 opens the first run without a callback, hence the initial one. The same walk first
  // counts and then fills, so the table has exactly the size needed.
  int32_t nRuns = nFluid > 0 ? 1 : 0;
  forEachRunStart([&](int32_t, int) { ++nRuns; });
  kr->nConsecNodes = nRuns;
  MemAlloc(&kr->consecNodes, (size_t)nRuns * sizeof(int32_t));

  if (nFluid > 0) {
    int32_t run = 0, start = 0;
    forEachRunStart([&](int32_t i, int thread) {
      // A run's length is known only when the next one begins. With 10 nodes, thread starts 0 and
      // 5 and an adjacency break at node 3, the lengths are 3, 2 and 5, and thread 1 gets run
      // index 2.
      kr->consecNodes[run++] = i - start;
      start = i;
      if (thread >= 0) kr->consecThreadIndices[thread] = run;
    });
    // No later start closes the last run, so it is written here.
    kr->consecNodes[run] = nFluid - start;
  }
  kr->consecThreadIndices[0] = 0;

  printf("# total fluid nodes: %d   consecutive blocks: %d\n", nFluid, kr->nConsecNodes);
}

double ListAaRiaReportLoopBalance(double odd) {
  const double even = 304.0;
  const double average = (even + odd) * 0.5;
  printf("# loop balance:          %.2f B/FLUP  even: %.2f B/FLUP  odd %.2f B/FLUP\n", average, even, odd);
  return average;
}

void ListAaRiaDeinit(KernelData** kd) {
  KernelDataListAaRia* kr = reinterpret_cast<KernelDataListAaRia*>(*kd);
  // The run tables go first, because ListDeinit releases the record that holds their pointers.
  MemFree(&kr->consecNodes);
  if (kr->consecThreadIndices != nullptr) MemFree(&kr->consecThreadIndices);
  if (kr->threadIndices != nullptr) MemFree(&kr->threadIndices);
  ListDeinit(kd);
}

KernelDataListAaRia* ListAaRiaSetup(LatticeInfo* ld, KernelData** kd, CliParams* cli, const char* unit, int line) {
  const ListSetupVariant variant{.recordBytes = sizeof(KernelDataListAaRia),
                                 .nLattices = 1,
                                 .alignment = 4096,
                                 .form = ListForm::Push,
                                 .report = ListSizeReport::LatticeDetail,
                                 .unit = unit,
                                 .verifyLine = line};
  KernelDataListAaRia* kr = reinterpret_cast<KernelDataListAaRia*>(ListSetup<ListSoA>(ld, kd, cli, variant));
  // The shares are fixed for the thread count at set-up, and the odd step checks its team against
  // it, so the count must not change before the kernel runs.
  ListAaRiaSetupRuns(kr, omp_get_max_threads());
  return kr;
}

void ListAaRiaInstall(KernelDataListAaRia* kr, KernelFn kernel, double loopBalance) {
  kr->kdla.iteration = -1;
  KernelInstall(&kr->kdla.kdl.kd, ListBcGetPdf<ListSoA, ListAccess::AaParity>,
              ListBcSetPdf<ListSoA, ListAccess::AaParity, false>, ListGetNode<ListSoA, ListAccess::AaParity>,
              ListSetNode<ListSoA, ListAccess::AaParity>, kernel, loopBalance);
}

void D3Q19ListAaRiaInit_PushSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  KernelDataListAaRia* kr = ListAaRiaSetup(ld, kd, cli, "SondrikD3Q19ListAaRiaCommon", 640);
  // Longer runs lower the cost: 1000 nodes in 100 runs give 304 + 7.6 = 311.6 bytes for the odd
  // step and an average of 307.8.
  const double odd = 304.0 + 76.0 * (double)kr->nConsecNodes / (double)kr->kdla.kdl.nFluid;
  ListAaRiaInstall(kr, D3Q19ListAaRiaKernel_PushSoA, ListAaRiaReportLoopBalance(odd));
}

void D3Q19ListAaRiaDeinit_PushSoA(LatticeInfo*, KernelData** kd) { ListAaRiaDeinit(kd); }
