// Set-up of the list AA family; its accessors follow the parity of iteration, and bcSetPdf
// refuses a NaN.
#include "kernels/list/SondrikD3Q19ListAaCommon.h"

#include "driver/Registry.h"
#include "kernels/list/ListSetup.h"

namespace {

template <typename Layout>
void Init(LatticeInfo* ld, KernelData** kd, CliParams* cli, KernelFn kernel) {
  // recordBytes must be the size of the extended record, because iteration is written through
  // AsListAa below and would otherwise fall outside the allocation. One lattice is enough since
  // the steps update it in place.
  const ListSetupVariant variant{.recordBytes = sizeof(KernelDataListAa),
                                 .nLattices = 1,
                                 .alignment = 0,
                                 .form = ListForm::Push,
                                 .report = ListSizeReport::BothLattices,
                                 .unit = "SondrikD3Q19ListAaCommon",
                                 .verifyLine = 493};
  ListSetup<Layout>(ld, kd, cli, variant);
  // A step leaves its own number in iteration, so -1 means that none has run and step 0, an even
  // one, comes next. This has to follow ListSetup, which provides the record.
  AsListAa(*kd)->iteration = -1;
  // Single PDFs and whole nodes both go through the parity access, so they agree on where a value
  // lies after either kind of step.
  KernelInstall(*kd, ListBcGetPdf<Layout, ListAccess::AaParity>, ListBcSetPdf<Layout, ListAccess::AaParity, true>,
              ListGetNode<Layout, ListAccess::AaParity>, ListSetNode<Layout, ListAccess::AaParity>, kernel,
              kListAaLoopBalance);
}

}  // namespace

void D3Q19ListAaInit_PushSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init<ListSoA>(ld, kd, cli, D3Q19ListAaKernel_PushSoA);
}
void D3Q19ListAaInit_PushAoS(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init<ListAoS>(ld, kd, cli, D3Q19ListAaKernel_PushAoS);
}

void D3Q19ListAaDeinit_PushSoA(LatticeInfo*, KernelData** kd) { ListDeinit(kd); }
void D3Q19ListAaDeinit_PushAoS(LatticeInfo*, KernelData** kd) { ListDeinit(kd); }
