// Registry rows whose kernel family is not part of this build yet.
#include <cstdio>
#include <cstdlib>

#include "driver/Registry.h"

#define CALMORA_NOT_BUILT(init, deinit, name)                              \
  void init(LatticeInfo*, KernelData**, CliParams*) {                      \
    printf("ERROR: kernel %s is not built yet.\n", name);                   \
    exit(1);                                                               \
  }                                                                        \
  void deinit(LatticeInfo*, KernelData** kd) { *kd = nullptr; }

// Fluid-node-list family.
CALMORA_NOT_BUILT(D3Q19ListPullSplitNt1SInit_PullSoA, D3Q19ListPullSplitNtDeinit_PullSoA, "list-pull-split-nt-1s-soa")
void D3Q19ListPullSplitNt2SInit_PullSoA(LatticeInfo*, KernelData**, CliParams*) {
  printf("ERROR: kernel %s is not built yet.\n", "list-pull-split-nt-2s-soa");
  exit(1);
}
