// Set-up of list-aa-pv-soa: the set-up, runs, accessors and deinit of list-aa-ria-soa, with the
// report of how many node updates whole vectors can take.
#include "kernels/list-pv/SondrikD3Q19ListAaPvCommon.h"

#include <cstdint>
#include <cstdio>

#include "driver/Registry.h"
#include "kernels/list/SondrikD3Q19ListAaRiaCommon.h"

namespace {

// Vector widths of the report, whatever VSIZE is.
constexpr int32_t vwidth[] = {2, 4, 8, 16, 32};

// For each width: the nodes that lie in whole vectors when every run is cut into vectors from
// its first node.
void ReportVectorizableFraction(const KernelDataListAaRia* kr) {
  const uint32_t nFluid = (uint32_t)kr->kdla.kdl.nFluid;
  printf("# vectorizable fraction of fluid node updates:\n");
  for (int32_t w : vwidth) {
    uint32_t count = 0;
    for (int32_t r = 0; r < kr->nConsecNodes; ++r) count += (uint32_t)kr->consecNodes[r] / (uint32_t)w;
    const uint32_t nodes = (uint32_t)w * count;
    printf("#  vector width: %2d     %6.2f %% (%u/%u fluid nodes)\n", w, (double)count * w / nFluid * 100.0, nodes,
           nFluid);
  }
}

}  // namespace

void D3Q19ListAaPvInit_PushSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  KernelDataListAaRia* kr = ListAaRiaSetup(ld, kd, cli, "SondrikD3Q19ListAaPvCommon", 658);
  ReportVectorizableFraction(kr);
  // Runs per node first, then the bytes per run.
  const double odd = 304.0 + 76.0 * ((double)kr->nConsecNodes / (double)kr->kdla.kdl.nFluid);
  ListAaRiaInstall(kr, D3Q19ListAaPvKernel_PushSoA, ListAaRiaReportLoopBalance(odd));
}

void D3Q19ListAaPvDeinit_PushSoA(LatticeInfo*, KernelData** kd) { ListAaRiaDeinit(kd); }
