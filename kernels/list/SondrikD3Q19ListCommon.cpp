// Set-up and accessors of the two-lattice list family: push families address every PDF at the
// node's own slots; pull families address single PDFs at the slot the next step pulls them
// from and whole nodes at their own slots.
#include "kernels/list/SondrikD3Q19ListCommon.h"

#include "driver/Registry.h"
#include "kernels/list/ListSetup.h"

namespace {

template <typename Layout, ListForm Form>
void Init(LatticeInfo* ld, KernelData** kd, CliParams* cli, KernelFn kernel) {
  constexpr ListAccess kSingle = Form == ListForm::Push ? ListAccess::Own : ListAccess::Pull;
  const ListSetupVariant variant{.recordBytes = sizeof(KernelDataList),
                                 .nLattices = 2,
                                 .alignment = 0,
                                 .form = Form,
                                 .report = ListSizeReport::BothLattices,
                                 .unit = "SondrikD3Q19ListCommon",
                                 .verifyLine = 475};
  ListSetup<Layout>(ld, kd, cli, variant);
  KernelInstall(*kd, ListBcGetPdf<Layout, kSingle>, ListBcSetPdf<Layout, kSingle, false>,
              ListGetNode<Layout, ListAccess::Own>, ListSetNode<Layout, ListAccess::Own>, kernel,
              kListTwoLatticeLoopBalance);
}

}  // namespace

void D3Q19ListInit_PushSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init<ListSoA, ListForm::Push>(ld, kd, cli, D3Q19ListKernel_PushSoA);
}
void D3Q19ListInit_PushAoS(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init<ListAoS, ListForm::Push>(ld, kd, cli, D3Q19ListKernel_PushAoS);
}
void D3Q19ListInit_PullSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init<ListSoA, ListForm::Pull>(ld, kd, cli, D3Q19ListKernel_PullSoA);
}
void D3Q19ListInit_PullAoS(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init<ListAoS, ListForm::Pull>(ld, kd, cli, D3Q19ListKernel_PullAoS);
}

void D3Q19ListDeinit_PushSoA(LatticeInfo*, KernelData** kd) { ListDeinit(kd); }
void D3Q19ListDeinit_PushAoS(LatticeInfo*, KernelData** kd) { ListDeinit(kd); }
void D3Q19ListDeinit_PullSoA(LatticeInfo*, KernelData** kd) { ListDeinit(kd); }
void D3Q19ListDeinit_PullAoS(LatticeInfo*, KernelData** kd) { ListDeinit(kd); }
