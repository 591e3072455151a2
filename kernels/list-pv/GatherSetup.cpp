/*
 * Builds the data that the AVX-512 gather kernels for fluid-node lists run on, and frees it again.
 * GatherSetup comes first: it allocates and numbers the lattice and fills an adjacency list stored
 * in groups of eight nodes. One of two analyses then reads that list. GatherSetupElements merges
 * groups whose index rows differ by a fixed step, and GatherSetupSegments cuts the nodes into
 * scalar, vload and gather stretches. Both run the same walk twice, first to size the array and
 * then to fill it, and both leave per-thread indices and the loop balance in the record.
 */
#ifdef VECTOR_AVX512_GATHER

#include "kernels/list-pv/GatherSetup.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "driver/Memory.h"
#include "kernels/Blocking.h"
#include "kernels/LatticeLimit.h"

namespace {

double MiB(double bytes) { return bytes / 1048576.0; }

// Entries of whole groups: the list is allocated for ceil(nFluid / 8) groups.
int64_t BlockedEntries(int32_t nFluid) {
  // The sum is widened before adding so that it cannot overflow. With 17 nodes, (17 + 7) / 8 gives
  // 3 groups, hence 432 entries.
  return ((int64_t)nFluid + kGatherGroup - 1) / kGatherGroup * kGatherGroupEntries;
}

// The even step is charged for one load and one store of each PDF and no index data; only the odd
// step's figure depends on the lists.
void PrintLoopBalance(double odd) {
  const double even = 2.0 * N_D3Q19 * sizeof(PdfT);
  printf("# loop balance:\n");
  printf("#   even timestep:  \t\t%.2f B/FLUP\n", even);
  printf("#   odd timestep:   \t\t%.2f B/FLUP\n", odd);
  printf("#   average:        \t\t%.2f B/FLUP\n", (even + odd) * 0.5);
}

double AverageLoopBalance(double odd) { return (2.0 * N_D3Q19 * sizeof(PdfT) + odd) * 0.5; }

}  // namespace

template <typename Layout>
KernelDataListAaPvGather* GatherSetup(LatticeInfo* ld, KernelData** kd, CliParams* cli,
                                      const GatherSetupVariant& variant) {
  KernelDataListAaPvGather* kg =
      reinterpret_cast<KernelDataListAaPvGather*>(ListAllocRecord(kd, sizeof(KernelDataListAaPvGather)));
  KernelDataList* kdl = &kg->kdla.kdl;
  // The accessors test iteration % 2 != 0, and -1 % 2 is -1 in C++, so before the first step each
  // PDF is looked up in its own slot.
  kg->kdla.iteration = -1;
  ListCopyDims(kdl, ld);
  const int32_t nFluid = kdl->nFluid;
  // Padding nodes are not counted here, even for AoSoA. The SoA slot formula uses this value as
  // its row stride, while the AoSoA one ignores it.
  kdl->nCells = nFluid;

  int32_t blk[3];
  ParseBlockingParameters(cli, blk, nullptr, BlockingValues::Positive);
  for (int a = 0; a < 3; ++a)
    if (blk[a] == 0) blk[a] = ld->dims[a];

  // Every thread start must fall into a group of its own, past group 0.
  const int nThreads = omp_get_max_threads();
  // The walks below advance by at most one thread start per group, so two starts in one group
  // would make them miss the second. The check also guarantees at least eight nodes, which makes
  // group 0 a full one.
  if ((int64_t)nFluid < (int64_t)kGatherGroup * nThreads) {
    printf("ERROR: %s needs at least %d fluid nodes per thread: %d fluid nodes for %d threads.\n", variant.name,
           kGatherGroup, nFluid, nThreads);
    Exit(1);
  }

  printf("# blocking:            \t\tx: %3d y: %3d z: %3d\n", blk[0], blk[1], blk[2]);

  constexpr double kNodeBytes = N_D3Q19 * sizeof(PdfT);
  // AoSoA rounds up to whole blocks, so 17 nodes take 24 cells; SoA takes exactly nFluid and
  // reports zero padding.
  const int64_t cells = Layout::Cells(nFluid);
  printf("# Lattice Array Allocation:\n");
  printf("#   lattice size:      \t\t%e MiB\n", MiB((double)cells * kNodeBytes));
  printf("#   fluid lattice size:\t\t%e MiB\n", MiB((double)nFluid * kNodeBytes));
  printf("#   lattice padding:   \t\t%e MiB\n", MiB((double)(cells - nFluid) * kNodeBytes));
  printf("#   alignment:         \t\t%d b\n", kGatherAlignment);
  CheckLatticeLimit(cells);
  MemAllocAligned(&kdl->kd.pdfs[0], (size_t)cells * N_D3Q19 * sizeof(PdfT), kGatherAlignment);
  printf("#   allocator: \t\t\t%s()\n", "MemAllocAligned");
  // Under a first-touch page policy, memory lands near the thread that writes it first, so this
  // must come before anything else writes to the lattice.
  ListFirstTouchAndZero<Layout>(kdl->kd.pdfs, 1, nFluid, kdl->nCells);

  // Numbering along x first gives x neighbours successive numbers, which is what produces the
  // regular index patterns both analyses look for.
  ListNumberNodes(kdl, ld, blk, ListOrder::XInnermost, variant.unit, variant.verifyLine);

  const int64_t entries = BlockedEntries(nFluid);
  printf("# Adjacency List Allocation:\n");
  printf("#   size:              \t\t%e MiB\n", MiB((double)entries * sizeof(int32_t)));
  printf("#   alignment:         \t\t%d b\n", kGatherAlignment);
  MemAllocAligned(&kdl->adjList, (size_t)entries * sizeof(int32_t), kGatherAlignment);
  printf("#   allocator: \t\t\t%s()\n", "MemAllocAligned");

  int32_t* adj = kdl->adjList;
  // Group, direction, lane is the storage order of the blocked list, so the writes run straight
  // through memory. Node 10, direction 3 is lane 2 of the second group: 18 * 8 + 8 * 3 + 2 = 170.
  for (int32_t g = 0; g < nFluid; g += kGatherGroup)
    for (int32_t d = 0; d < kListAdjPerNode; ++d)
      for (int32_t n = g; n < std::min(g + kGatherGroup, nFluid); ++n)
        adj[GatherAdjIndex(n, d)] = ListAdjacencyEntry<Layout>(ld, kdl, ListForm::Push, n, d);
  // Dividing by 18 turns entries back into padded nodes: 17 fluid nodes have 432 entries, so nodes
  // 17 to 23 are marked. Without the flag these lanes stay unwritten here, which is why the
  // analyses stop at nFluid.
  if (variant.markPaddingLanes)
    for (int32_t n = nFluid; n < (int32_t)(entries / kListAdjPerNode); ++n)
      for (int32_t d = 0; d < kListAdjPerNode; ++d) adj[GatherAdjIndex(n, d)] = kGatherPaddingEntry;
  return kg;
}

// The template body lives in this source file, so each layout used elsewhere needs its own
// instantiation here.
template KernelDataListAaPvGather* GatherSetup<GatherSoA>(LatticeInfo*, KernelData**, CliParams*,
                                                          const GatherSetupVariant&);
template KernelDataListAaPvGather* GatherSetup<GatherAoSoA>(LatticeInfo*, KernelData**, CliParams*,
                                                            const GatherSetupVariant&);

// The result holds node numbers at first. Both analyses then store positions in their own list
// over them and hand the table to the record, which GatherDeinit releases.
int32_t* GatherThreadTable(int32_t nFluid, int nThreads) {
  int32_t* table = nullptr;
  MemAlloc(&table, ((size_t)nThreads + 1) * sizeof(int32_t));
  for (int t = 0; t <= nThreads; ++t) table[t] = GatherThreadStart(nFluid, nThreads, t);
  return table;
}

// ---------------------------------------------------------------------------------------------
// Elements.

void GatherSetupElements(KernelDataListAaPvGather* kg, int nThreads, int32_t groupStep) {
  const KernelDataList& kdl = kg->kdla.kdl;
  const int32_t nFluid = kdl.nFluid;
  const int32_t* adj = kdl.adjList;
  int32_t* table = GatherThreadTable(nFluid, nThreads);

  // Compares each fluid lane with the same lane one group earlier, so j must be at least 8. With a
  // step of 8 an entry of 100 must be followed by 108, with 152 by 252. The 64-bit sum cannot
  // overflow.
  auto similar = [&](int32_t j) {
    for (int32_t d = 0; d < kListAdjPerNode; ++d)
      for (int32_t m = j; m < std::min(j + kGatherGroup, nFluid); ++m)
        if ((int64_t)adj[GatherAdjIndex(m, d)] != (int64_t)adj[GatherAdjIndex(m - kGatherGroup, d)] + groupStep)
          return false;
    return true;
  };
  // Walks the groups after group 0; split(j, s) for a group holding the next thread start s
  // (k: its thread), extend() for a similar group after an unsplit one, single() otherwise.
  auto walk = [&](auto&& split, auto&& extend, auto&& single) {
    // A group after a split is never merged, because the last element then covers only the part of
    // a group from s onwards, and adding 8 would mix partial and whole groups.
    int k = 1;
    bool afterSplit = false;
    for (int32_t j = kGatherGroup; j < nFluid; j += kGatherGroup) {
      const int32_t s = GatherThreadStart(nFluid, nThreads, k);
      if (k <= nThreads && j <= s && s - j < kGatherGroup) {
        split(j, s, k++);
        afterSplit = true;
      } else {
        if (!afterSplit && similar(j))
          extend();
        else
          single();
        afterSplit = false;
      }
    }
  };

  // Starts at 1 for group 0, which the walk skips because it has no predecessor to compare with.
  int32_t nElements = 1, nSimilar = 0;
  walk([&](int32_t, int32_t, int) { nElements += 2; }, [&] { ++nSimilar; }, [&] { ++nElements; });

  MemAllocAligned(&kg->consecNodes, (size_t)nElements * sizeof(int32_t), kGatherAlignment);
  printf("# Consec. Nodes Array Allocation:\n");
  printf("#   similar patterns\t\t%d\n", nSimilar);
  printf("#   elements:      \t\t%d\n", nElements);
  printf("#   size:          \t\t%e MiB\n", MiB((double)nElements * sizeof(int32_t)));
  printf("#   alignment:     \t\t%d b\n", kGatherAlignment);
  printf("#   allocator: \t\t\tMemAllocAligned()\n");

  int32_t* el = kg->consecNodes;
  int32_t n = 0;
  table[0] = 0;
  el[n++] = kGatherGroup;
  // For 40 nodes, two threads and a start at 20, with all groups similar, the list becomes 16, 4,
  // 4, 16. Group 16 is split at 20, and group 24 opens a new element that group 32 extends.
  walk(
      [&](int32_t j, int32_t s, int k) {
        // This length is 0 when the thread starts exactly on a group boundary. The pair is written
        // all the same, since the counting pass reserved two elements.
        el[n++] = s - j;
        el[n++] = j + kGatherGroup - s;
        table[k] = n - 1;
      },
      [&] { el[n - 1] += kGatherGroup; }, [&] { el[n++] = kGatherGroup; });

  kg->nConsecNodes = nElements;
  kg->consecThreadIndices = table;
  // This is the thread count, one less than the number of entries in the table.
  kg->nConsecThreadIndices = nThreads;

  // Each element costs one block of 144 indices plus its own length. Four elements for 40 nodes
  // add 4 * 145 / 40 = 14.5 integers, or 58 bytes, per node.
  const double odd = 2.0 * N_D3Q19 * sizeof(PdfT) +
                     sizeof(int32_t) * ((kGatherGroupEntries + 1) * (double)nElements / (double)nFluid);
  kg->kdla.kdl.kd.loopBalance = AverageLoopBalance(odd);
  PrintLoopBalance(odd);
}

// ---------------------------------------------------------------------------------------------
// Segments of the hybrid family.

namespace {

struct SegmentCounts {
  int32_t vloadNodes = 0, gatherNodes = 0, scalarNodes = 0, vloadStartNodes = 0;
};

// One pass over the groups: stores the boundaries into L and the thread indices into table
// unless they are null, counts into counts; returns the index of the last boundary.
int32_t WalkSegments(const KernelDataList& kdl, int nThreads, int32_t* L, int32_t* table, SegmentCounts& counts) {
  // For each thread, L holds its start, the end of its scalar head, then alternating vload and
  // gather ends; the next thread's start also ends its scalar tail. Thread blocks begin at even
  // indices, so parity alone tells the segment kind, and empty segments are stored to keep it so.
  // One thread with 16 nodes in a single vload run gives 0, 0, 16, 16, 16.
  const int32_t nFluid = kdl.nFluid;
  const int32_t* adj = kdl.adjList;
  auto set = [&](int32_t i, int32_t v) {
    if (L != nullptr) L[i] = v;
  };
  auto setThread = [&](int k, int32_t v) {
    if (table != nullptr) table[k] = v;
  };
  // Every entry of node m is one above that of node m - 1.
  auto follows = [&](int32_t m) {
    for (int32_t d = 0; d < kListAdjPerNode; ++d)
      if ((int64_t)adj[GatherAdjIndex(m, d)] != (int64_t)adj[GatherAdjIndex(m - 1, d)] + 1) return false;
    return true;
  };
  auto consecutive = [&](int32_t g) {
    for (int32_t m = g + 1; m < std::min(g + kGatherGroup, nFluid); ++m)
      if (!follows(m)) return false;
    return true;
  };

  setThread(0, 0);
  set(0, 0);
  set(1, 0);
  set(2, 0);
  // L[w] ends the open segment: a vload segment when w is even, a gather segment when odd.
  int32_t w = 2, c = 0;
  int k = 1;
  for (int32_t g = 0; g < nFluid; g += kGatherGroup) {
    const int32_t s = GatherThreadStart(nFluid, nThreads, k);
    if (k <= nThreads && g <= s && s - g < kGatherGroup) {
      // Closes the previous thread at c, the end of its last whole group. An open vload segment
      // also needs an empty gather segment after it, so that w is even again for the new thread.
      if (w % 2 == 0) set(w++, c);
      set(w++, c);
      setThread(k, w);
      set(w, s);
      if (k < nThreads) {
        set(w + 1, (s + kGatherGroup - 1) / kGatherGroup * kGatherGroup);
        // A start on a group boundary has an empty head, and the group goes straight to a vload or
        // gather segment. Otherwise the group is shared: with a start at 20, nodes 16 to 19 are
        // the old thread's tail and 20 to 23 the new one's head.
        if (s == g && consecutive(g)) {
          set(w + 2, g + kGatherGroup);
          w += 2;
          counts.vloadStartNodes += kGatherGroup;
        } else if (s == g) {
          set(w + 2, g);
          set(w + 3, g + kGatherGroup);
          w += 3;
          counts.gatherNodes += kGatherGroup;
        } else {
          set(w + 2, g + kGatherGroup);
          w += 2;
          counts.scalarNodes += kGatherGroup;
        }
        c = g + kGatherGroup;
      }
      ++k;
    } else if (consecutive(g)) {
      counts.vloadNodes += kGatherGroup;
      // A consecutive group extends the open vload segment only if its first node also follows the
      // last node of the group before. If not, an empty gather segment separates the two runs.
      // Testing g == 0 first keeps follows from reading node -1.
      if (w % 2 == 0 && (g == 0 || follows(g))) {
        set(w, c + kGatherGroup);
      } else if (w % 2 == 0) {
        set(w + 1, c);
        set(w + 2, c + kGatherGroup);
        w += 2;
        counts.vloadStartNodes += kGatherGroup;
      } else {
        set(w + 1, c + kGatherGroup);
        w += 1;
        counts.vloadStartNodes += kGatherGroup;
      }
      c += kGatherGroup;
    } else {
      counts.gatherNodes += kGatherGroup;
      if (w % 2 == 1) {
        set(w, c + kGatherGroup);
      } else {
        set(w + 1, c + kGatherGroup);
        w += 1;
      }
      c += kGatherGroup;
    }
    // Only node counts divisible by 8 get here. Otherwise nFluid lies inside the last group, and
    // the thread-start branch above has already closed the last thread.
    if (g + kGatherGroup == nFluid) {
      // An empty gather segment and an empty tail close the last thread.
      if (w % 2 == 1) set(++w, c);
      set(w + 1, c);
      w += 2;
      setThread(k, w);
      set(w, c);
    }
  }
  return w;
}

}  // namespace

void GatherSetupSegments(KernelDataListAaPvGather* kg, int nThreads) {
  const KernelDataList& kdl = kg->kdla.kdl;
  const int32_t nFluid = kdl.nFluid;
  int32_t* table = GatherThreadTable(nFluid, nThreads);

  SegmentCounts counts;
  const int32_t nLast = WalkSegments(kdl, nThreads, nullptr, nullptr, counts);
  printf("# Loop Start Index Array Allocation:\n");
  printf("#   elements:      \t\t%d\n", nLast + 1);
  printf("#   size:          \t\t%e MiB\n", MiB(((double)nLast + 1) * sizeof(int32_t)));
  printf("#   alignment:     \t\t%d b\n", kGatherAlignment);
  MemAllocAligned(&kg->loopStartIndices, ((size_t)nLast + 1) * sizeof(int32_t), kGatherAlignment);
  printf("#   allocator: \t\t\tMemAllocAligned()\n");

  // The second pass counts everything again, so without this reset the reported figures would
  // double.
  counts = SegmentCounts{};
  const int32_t w = WalkSegments(kdl, nThreads, kg->loopStartIndices, table, counts);
  // Both passes are the same walk, so they agree: a difference is an internal error.
  if (w != nLast) {
    printf("ERROR: nLoopStartIndices unequal loopStartIndex!\n");
    VerifyFailed(__FILE__, __LINE__, "nLoopStartIndices == loopStartIndex", 0);
  }

  // Stores the index of the last boundary; the array itself has one entry more.
  kg->nLoopStartIndices = nLast;
  kg->loopThreadIndices = table;
  kg->nLoopThreadIndices = nThreads;

  const double N = nFluid;
  printf("#   vload/vstore nodes:  \t% 10d   \t(%3.4f %% of total fluid nodes)\n", counts.vloadNodes,
         100.0 * counts.vloadNodes / N);
  printf("#   gather/scatter nodes:\t% 10d   \t(%3.4f %% of total fluid nodes)\n", counts.gatherNodes,
         100.0 * counts.gatherNodes / N);
  printf("#   vload/vstore lookups:\t% 10d \n", kListAdjPerNode * counts.vloadStartNodes);
  printf("#   gather/scatter lookups:\t% 10d \n", kListAdjPerNode * counts.gatherNodes);
  printf("#   scalar lookups:      \t% 10d \n", kListAdjPerNode * counts.scalarNodes);

  // Vload groups that continue a run add no lookups, since their entries follow from the run's
  // first ones. Only gather, scalar and run-opening nodes are charged 18 indices each, plus the
  // boundary list spread over all nodes.
  const double odd =
      2.0 * N_D3Q19 * sizeof(PdfT) + sizeof(int32_t) * (double)nLast / N +
      kListAdjPerNode * sizeof(int32_t) * (double)(counts.gatherNodes + counts.scalarNodes + counts.vloadStartNodes) / N;
  kg->kdla.kdl.kd.loopBalance = AverageLoopBalance(odd);
  PrintLoopBalance(odd);
}

// kg points into the record that ListDeinit releases, so its own arrays have to go first.
void GatherDeinit(KernelData** kd) {
  KernelDataListAaPvGather* kg = AsGather(*kd);
  MemFree(&kg->consecNodes);
  if (kg->consecThreadIndices != nullptr) MemFree(&kg->consecThreadIndices);
  ListDeinit(kd);
}

namespace gather_detail {
// The driver's utilities call the accessors from parallel loops too: the first thread to meet
// a bad value reports it and ends the program, and any other thread that meets one waits at
// the entry until the program has ended.
void BadNode(int32_t x, int32_t y, int32_t z, int32_t i, const PdfT* pdfs) {
#pragma omp critical(GatherBadNode)
  {
    printf("%d %d %d %d nan! get node\n", x, y, z, i);
    // Prints all 19 values, so callers must pass a completely filled array; GatherGetNode
    // therefore reads every PDF before it checks the first.
    for (int32_t j = 0; j < N_D3Q19; ++j) printf("%d: %e\n", j, pdfs[j]);
    Exit(1);
  }
  // The function is declared noreturn, and this tells the compiler that control does not come back
  // from Exit.
  __builtin_unreachable();
}
}  // namespace gather_detail

#endif  // VECTOR_AVX512_GATHER
