// Set-up of the split non-temporal list pull family: the SoA pull list set-up with the chunk
// length, direction rows rounded to a multiple of 8 cells and 4096-byte aligned lattices, so
// that one node offset aligns all 38 rows; the accessors of list-pull-soa with a NaN check.
#include "kernels/list-split/SondrikD3Q19ListPullSplitNtCommon.h"

#include <cstdio>

#include "driver/Memory.h"
#include "driver/Registry.h"
#include "kernels/Blocking.h"
#include "kernels/list/ListSetup.h"
#include "platform/Vector.h"

namespace {

KernelDataListSplitNt* AsSplit(KernelDataList* kdl) { return reinterpret_cast<KernelDataListSplitNt*>(kdl); }

// The list options and the chunk length, which goes straight into the cleared record.
void ParseParameters(CliParams* cli, KernelDataList* kdl, int32_t blk[3], PadInfo** pad) {
  ParseBlockingParameters(cli, blk, pad, BlockingValues::NonNegative, &AsSplit(kdl)->nTmpArray);
}

// Rounded up past the padded count to the next multiple of 8, so that every direction row
// starts on a 64-byte boundary (a padded count that is a multiple gains 8).
int64_t RoundedCells(int64_t padded) { return padded + 8 - padded % 8; }

void ReportTmpArray(const KernelDataList* kdl) {
  const int32_t nTmpArray = reinterpret_cast<const KernelDataListSplitNt*>(kdl)->nTmpArray;
  printf("# temporary array size:  %d PDFs, %lu b\n", nTmpArray,
         (unsigned long)((uint64_t)nTmpArray * kListChunkArrays * sizeof(PdfT)));
}

constexpr ListFamilySteps kSplitSteps{ParseParameters, RoundedCells, ReportTmpArray};

void Init(LatticeInfo* ld, KernelData** kd, CliParams* cli, KernelFn kernel) {
  const ListSetupVariant variant{.recordBytes = sizeof(KernelDataListSplitNt),
                                 .nLattices = 2,
                                 .alignment = 4096,
                                 .form = ListForm::Pull,
                                 .report = ListSizeReport::LatticeDetailTotal,
                                 .unit = "SondrikD3Q19ListPullSplitNtCommon",
                                 .verifyLine = 618,
                                 .familySteps = &kSplitSteps};
  ListSetup<ListSoA>(ld, kd, cli, variant);
  KernelInstall(*kd, ListBcGetPdf<ListSoA, ListAccess::Pull>, ListBcSetPdf<ListSoA, ListAccess::Pull, true>,
              ListGetNode<ListSoA, ListAccess::Own>, ListSetNode<ListSoA, ListAccess::Own>, kernel,
              kListSplitLoopBalance);
  printf("# loop balance:          %.2f B/FLUP\n", kListSplitLoopBalance);
}

}  // namespace

PdfT** ListSplitAllocTmpArrays(int nThreads, int64_t nTmpArray) {
  // They are allocated one after another by one thread: each thread's arrays start on a cache
  // line of their own (a vector boundary too) and fill whole lines, so no line is shared.
  constexpr size_t kLine = 64;
  static_assert(kLine % kVecBytes == 0);
  const size_t bytes = (size_t)nTmpArray * kListChunkArrays * sizeof(PdfT);
  const size_t rounded = (bytes + kLine - 1) / kLine * kLine;
  PdfT** arrays = nullptr;
  MemAlloc(&arrays, (size_t)nThreads * sizeof(PdfT*));
  for (int t = 0; t < nThreads; ++t) MemAllocAligned(&arrays[t], rounded, kLine);
  return arrays;
}

void ListSplitFreeTmpArrays(PdfT** arrays, int nThreads) {
  for (int t = 0; t < nThreads; ++t) MemFree(&arrays[t]);
  MemFree(&arrays);
}

void D3Q19ListPullSplitNt1SInit_PullSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init(ld, kd, cli, KernelPullSplitNt1S_PullSoA);
}
void D3Q19ListPullSplitNt2SInit_PullSoA(LatticeInfo* ld, KernelData** kd, CliParams* cli) {
  Init(ld, kd, cli, KernelPullSplitNt2S_PullSoA);
}

void D3Q19ListPullSplitNtDeinit_PullSoA(LatticeInfo*, KernelData** kd) { ListDeinit(kd); }
