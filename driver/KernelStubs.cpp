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
