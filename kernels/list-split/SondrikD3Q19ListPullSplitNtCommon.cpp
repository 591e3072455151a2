// Set-up of the split non-temporal list pull family: the SoA pull list set-up with the chunk
// length, direction rows rounded to a multiple of 8 cells and 4096-byte aligned lattices, so
// that one node offset aligns all 38 rows; the accessors of list-pull-soa with a NaN check.
#include "kernels/list-split/SondrikD3Q19ListPullSplitNtCommon.h"

#include <cstdio>

#include "driver/Registry.h"
#include "kernels/list/ListSetup.h"

namespace {

void Init(LatticeInfo* ld, KernelData** kd, CliParams* cli, KernelFn kernel) {
  // The record is cleared and its address stored in *kd before the parser fills nTmpArray.
  KernelDataListSplitNt* ks = nullptr;
  int32_t nTmpArray = 0;
  const ListSetupVariant variant{.recordBytes = sizeof(KernelDataListSplitNt),
                                 .nLattices = 2,
                                 .alignment = 4096,
                                 .form = ListForm::Pull,
                                 .report = ListSizeReport::LatticeDetailTotal,
                                 .unit = "SondrikD3Q19ListPullSplitNtCommon",
                                 .verifyLine = 618,
                                 .nTmpArray = &nTmpArray,
                                 .roundCellsTo8 = true};
  ks = reinterpret_cast<KernelDataListSplitNt*>(ListSetup<ListSoA>(ld, kd, cli, variant));
  ks->nTmpArray = nTmpArray;
  KernelInstall(*kd, ListBcGetPdf<ListSoA, ListAccess::Pull>, ListBcSetPdf<ListSoA, ListAccess::Pull, true>,
              ListGetNode<ListSoA, ListAccess::Own>, ListSetNode<ListSoA, ListAccess::Own>, kernel,
              kListSplitLoopBalance);
  printf("# loop balance:          %.2f B/FLUP\n", kListSplitLoopBalance);
}

}  // namespace

void D3Q19ListPullSplitNt1SInit_PullSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init(ld, kd, cli, KernelPullSplitNt1S_PullSoA);
}
void D3Q19ListPullSplitNt2SInit_PullSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init(ld, kd, cli, KernelPullSplitNt2S_PullSoA);
}

void D3Q19ListPullSplitNtDeinit_PullSoA(LatticeInfo*, KernelData** kd) { ListDeinit(kd); }
