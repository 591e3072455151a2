// The fluid-node list set-up: numbering and adjacency entries, the kernel parameters with
// -pad, the set-up report and padding through the program, the lattice limit and the
// numbering check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/Registry.h"
#include "driver/Memory.h"
#include "kernels/Blocking.h"
#include "kernels/LatticeLimit.h"
#include "kernels/list/ListSetup.h"
#include "tests/KernelTestSupport.h"
#include "tests/Support.h"

namespace {

// Adds single obstacles to a generated test lattice. Changes to it have to come before a list
// state is built from it, since the numbering is made from nodeTypes during set-up.
struct Lattice : TestLattice {
  Lattice(const char* geometry, int32_t nX, int32_t nY, int32_t nZ, int32_t px, int32_t py, int32_t pz)
      : TestLattice({geometry, {nX, nY, nZ}, {px, py, pz}}) {}
  // nFluid drops only if the node was not an obstacle before, so marking a wall node or the same
  // node twice keeps the count right. The set-up compares the number of nodes it has numbered with
  // nFluid and ends the program on a mismatch.
  void SetObstacle(int32_t x, int32_t y, int32_t z) {
    int32_t& t = ld.nodeTypes[LatIndex(&ld, x, y, z)];
    if (t != LatNodeObstacle) --ld.nFluid;
    t = LatNodeObstacle;
  }
};

// A list state built by one of the registry inits, its output captured.
struct Built : TestKernel {
  // The init builds grid, coords and adjList from l as it stands at this moment. The lattice has
  // to stay alive as long as this object, because Number still computes its index through it.
  Built(KernelInitFn i, KernelDeinitFn d, LatticeInfo* l, std::vector<std::string> words = {})
      : TestKernel(i, d, l, std::move(words)) {}
  KernelDataList* List() const { return AsList(kd); }
  // Fluid-node number of a lattice position, read from grid. The tests compare it for fluid
  // positions only; what grid holds for an obstacle is left open.
  int32_t Number(int32_t x, int32_t y, int32_t z) const { return List()->grid[LatIndex(ld, x, y, z)]; }
  // adjList has 18 entries per node, one for each moving direction, so d runs from 0 to 17 and the
  // resting PDF has no link. This stride is the same for SoA and AoS; the layouts differ in the
  // slot indices that the entries hold.
  int32_t Entry(int32_t k, int32_t d) const { return List()->adjList[18 * k + d]; }
};

// The SoA kernels accept -pad and are subject to the padded lattice limit; the AoS kernels below
// refuse -pad as an unknown parameter.
const char* const kSoAKernels[] = {"list-push-soa", "list-pull-soa", "list-aa-soa", "list-aa-ria-soa",
                                   "list-aa-pv-soa"};
const char* const kAoSKernels[] = {"list-push-aos", "list-pull-aos", "list-aa-aos"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Numbering and adjacency.

TEST(ListNumbering, BlocksRunInXYZOrderWithZInnermost) {
  Lattice l("fluid", 8, 8, 8, 1, 1, 1);
  // "-pad no" matters here: a SoA kernel pads by default, and nCells would then exceed the 512
  // fluid nodes.
  Built b(D3Q19ListInit_PushSoA, D3Q19ListDeinit_PushSoA, &l.ld, {"-blk", "4", "-pad", "no"});
  EXPECT_EQ(b.List()->nCells, 512);
  int32_t k = 0;
  for (int32_t x = 0; x < 4; ++x)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t z = 0; z < 4; ++z) EXPECT_EQ(b.Number(x, y, z), k++);
  // A full block holds 4 * 4 * 4 = 64 nodes. The next block in z therefore starts at 64, the next
  // in y after two z blocks at 128, and the next in x after four blocks at 256.
  EXPECT_EQ(b.Number(0, 0, 4), 64);
  EXPECT_EQ(b.Number(0, 4, 0), 128);
  EXPECT_EQ(b.Number(4, 0, 0), 256);
  // coords is the inverse of grid: three integers per node, which must lead back to the same
  // number.
  for (int32_t n = 0; n < 512; ++n) {
    const int32_t* c = &b.List()->coords[3 * n];
    EXPECT_EQ(b.Number(c[0], c[1], c[2]), n);
  }
}

// Calls ListNumberNodes directly on a bare state. With one obstacle among 16 nodes the numbers run
// from 0 to 14, and the obstacle takes none: (0, 1, 1) is 10 and the first node of the next block
// is 11.
TEST(ListNumbering, XInnermostOrderRunsTheBlocksInZYXOrder) {
  Lattice l("fluid", 4, 2, 2, 1, 1, 1);
  l.SetObstacle(1, 1, 1);
  // Everything but nFluid starts as zero; grid and coords are filled in by the call below.
  KernelDataList kdl{};
  kdl.nFluid = l.ld.nFluid;
  const int32_t blk[3] = {2, 2, 1};
  ListNumberNodes(&kdl, &l.ld, blk, ListOrder::XInnermost, "test", 1);
  // z = 0: x block 0 (x 0..1, y 0..1), then x block 1; z = 1 likewise, (1, 1, 1) an obstacle.
  const int32_t want[2][2][4] = {{{0, 1, 4, 5}, {2, 3, 6, 7}}, {{8, 9, 11, 12}, {10, -1, 13, 14}}};
  for (int32_t z = 0; z < 2; ++z)
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 4; ++x)
        if (want[z][y][x] >= 0) {
          // The obstacle's -1 in the table only marks a position to leave out, not a value
          // expected in grid.
          EXPECT_EQ(kdl.grid[LatIndex(&l.ld, x, y, z)], want[z][y][x]) << x << y << z;
        }
  // No deinit function runs for this bare state, so the two arrays are released by hand.
  MemFree(&kdl.grid);
  MemFree(&kdl.coords);
}

// No blocking, a block of the largest 32-bit integer and blocks at or above the extents must all
// give the plain x, y, z loop order. The value 600 for an extent of 6 also shows that a block may
// reach past the lattice.
TEST(ListNumbering, DefaultAndOversizedBlocksNumberAlongZFirst) {
  Lattice l("channel", 5, 6, 7, 1, 0, 0);
  l.SetObstacle(2, 3, 3);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"-blk", "0x7fffffff"}, {"-blk-x", "5", "-blk-y", "600", "-blk-z", "7"}}) {
    Built b(D3Q19ListInit_PushAoS, D3Q19ListDeinit_PushAoS, &l.ld, words);
    int32_t k = 0;
    for (int32_t x = 0; x < 5; ++x)
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t z = 0; z < 7; ++z)
          if (l.ld.nodeTypes[LatIndex(&l.ld, x, y, z)] != LatNodeObstacle) {
            // k advances only at fluid nodes, so walls and the inner obstacle leave no gaps in the
            // numbering.
            ASSERT_EQ(b.Number(x, y, z), k++);
          }
    // Catches a count that differs from nFluid even if the order was right.
    EXPECT_EQ(k, l.ld.nFluid);
  }
}

// Checks chosen links by hand-made neighbours. For a push kernel an entry names the slot a PDF is
// written to, for a pull kernel the slot it is read from, so the same direction leads to opposite
// neighbours.
TEST(ListAdjacency, LinksWrapsAndBounceBacks) {
  // 4 x 3 x 5, periodic in x only, one inner obstacle; no walls, so nodes sit on the y and z
  // faces.
  Lattice l("fluid", 4, 3, 5, 1, 0, 0);
  // The expected links rest on x alone being periodic, so the flags are set explicitly before the
  // kernels are built.
  l.ld.periodicX = 1;
  l.ld.periodicY = l.ld.periodicZ = 0;
  l.SetObstacle(1, 1, 2);
  // A link is given by its start node, direction and form. Only to[0] is tested for the
  // bounce-back mark; the other two elements are then zero and unused.
  struct Case {
    int32_t node[3];
    int32_t d;
    bool push;
    int32_t to[3];  // {-1} for a bounce-back
  } cases[] = {
      {{3, 1, 1}, D3Q19_E, true, {0, 1, 1}},   // across the periodic x face
      {{0, 1, 1}, D3Q19_E, false, {3, 1, 1}},  // pull: from the node beyond the face
      {{3, 0, 1}, D3Q19_SE, true, {0, 2, 1}},  // y crossed too: wrapped although not periodic
      {{1, 0, 1}, D3Q19_S, true, {-1}},        // non-periodic face
      {{1, 1, 1}, D3Q19_T, true, {-1}},        // towards the obstacle
      {{1, 1, 3}, D3Q19_T, false, {-1}},       // pull from the obstacle
      {{1, 2, 3}, D3Q19_BS, true, {-1}},       // diagonal into the obstacle
      {{2, 1, 2}, D3Q19_W, true, {-1}},
      {{2, 1, 2}, D3Q19_E, true, {3, 1, 2}},
      {{0, 2, 4}, D3Q19_TW, true, {3, 2, 0}},  // x and z crossed, x periodic: both wrap
  };
  for (bool soa : {true, false}) {
    // One push and one pull state per layout serve all cases, since the lattice does not change
    // between them.
    Built push(soa ? D3Q19ListInit_PushSoA : D3Q19ListInit_PushAoS, soa ? D3Q19ListDeinit_PushSoA : D3Q19ListDeinit_PushAoS,
               &l.ld, {});
    Built pull(soa ? D3Q19ListInit_PullSoA : D3Q19ListInit_PullAoS, soa ? D3Q19ListDeinit_PullSoA : D3Q19ListDeinit_PullAoS,
               &l.ld, {});
    for (const Case& c : cases) {
      const Built& b = c.push ? push : pull;
      const int32_t nCells = b.List()->nCells;
      // SoA stores one direction after another with a stride of nCells, which includes padding;
      // nFluid would be the wrong stride here because these SoA states use the default padding.
      // AoS stores 19 PDFs per node. With nCells = 100, node 2 and direction 3 give slot 302 in
      // SoA and 41 in AoS.
      auto slot = [&](int32_t k, int32_t d) { return soa ? d * nCells + k : 19 * k + d; };
      const int32_t k = b.Number(c.node[0], c.node[1], c.node[2]);
      // A real link keeps the direction and changes the node; a bounce-back keeps the node and
      // takes the opposite direction. Pushing E from (3, 1, 1) thus expects the E slot of (0, 1,
      // 1), while pushing T from (1, 1, 1) into the obstacle expects the B slot of (1, 1, 1)
      // itself.
      const int32_t want =
          c.to[0] < 0 ? slot(k, D3Q19_INV[c.d]) : slot(b.Number(c.to[0], c.to[1], c.to[2]), c.d);
      EXPECT_EQ(b.Entry(k, c.d), want) << (soa ? "SoA " : "AoS ") << c.node[0] << c.node[1] << c.node[2] << " "
                                       << D3Q19_NAMES[c.d] << (c.push ? " push" : " pull");
    }
  }
}

// A slot written twice would lose a PDF and make the result depend on thread order; a slot never
// written would keep a stale value. Counting the targets of all entries finds both.
TEST(ListAdjacency, EveryEntryLinksBackOrBouncesBack) {
  // In the push form the slots that a step writes are every fluid node's 18 own slots, each once.
  for (int32_t p : {0, 1}) {
    // The second periodic axis alternates: z for p = 0, y for p = 1.
    Lattice l("blocks-2", 9, 8, 7, 1, p, 1 - p);
    Built b(D3Q19ListInit_PushSoA, D3Q19ListDeinit_PushSoA, &l.ld, {"-pad", "4096"});
    const KernelDataList* kdl = b.List();
    // Sized by nCells because the entries index the padded array.
    std::vector<int> writes((size_t)kdl->nCells * 19, 0);
    for (int32_t k = 0; k < kdl->nFluid; ++k)
      for (int32_t d = 0; d < 18; ++d) ++writes[b.Entry(k, d)];
    // There are as many entries as slots checked here, 18 * nFluid. If each slot is hit exactly
    // once, no entry is left over that could point into the padding or at the resting PDFs.
    for (int32_t k = 0; k < kdl->nFluid; ++k)
      for (int32_t d = 0; d < 18; ++d) ASSERT_EQ(writes[d * kdl->nCells + k], 1) << k << " " << d;
  }
}

// Gives the inits a lattice with more fluid nodes than nFluid says and expects the check's message
// and exit code 255. The threadsafe style starts the child by running the test binary anew, which
// avoids forking a process that already has OpenMP threads.
TEST(ListNumberingDeathTest, MoreNodesThanNFluidFailTheCheckWithoutOverrunningCoords) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    KernelInitFn init;
    const char* message;
  } cases[] = {
      {D3Q19ListInit_PullAoS, "SondrikD3Q19ListCommon:475"},
      {D3Q19ListInit_PushSoA, "SondrikD3Q19ListCommon:475"},
      {D3Q19ListInit_PushAoS, "SondrikD3Q19ListCommon:475"},
      {D3Q19ListAaInit_PushSoA, "SondrikD3Q19ListAaCommon:493"},
      {D3Q19ListAaInit_PushAoS, "SondrikD3Q19ListAaCommon:493"},
      {D3Q19ListAaRiaInit_PushSoA, "SondrikD3Q19ListAaRiaCommon:640"},
      {D3Q19ListAaPvInit_PushSoA, "SondrikD3Q19ListAaPvCommon:658"},
  };
  for (const Case& c : cases) {
    Lattice l("fluid", 4, 4, 4, 1, 1, 1);
    l.ld.nFluid = 10;  // the grid holds 64
    // Runs in the child process, which is expected to end inside the init, so kd is never handed
    // to a deinit function.
    auto init = [&] {
      KernelData* kd = nullptr;
      CliParams cli{0, nullptr, 0, nullptr};
      // Silences the set-up report. The death test matches standard error, where the check's
      // message is expected.
      if (freopen("/dev/null", "w", stdout) == nullptr) abort();
      c.init(&l.ld, &kd, &cli);
    };
    EXPECT_EXIT(init(), testing::ExitedWithCode(255),
                std::string("ERROR: ") + c.message + " verify \"counter == nFluid\" failed with code 0")
        << c.message;
  }
}

// ---------------------------------------------------------------------------------------------
// Kernel parameters.

TEST(ListParameters, BlockingAndPadding) {
  // Words apply from left to right and later ones win: "-blk 8 -blk-z 2" gives 8, 8, 2, but the
  // reverse order gives 8, 8, 8. Numbers follow the C prefixes, so 0x10 is 16 and 010 is 8, and
  // text without digits counts as 0. In "-blk -h" the -h is consumed as the value, hence 0 and no
  // help.
  struct Case {
    std::vector<std::string> words;
    int32_t blk[3];
    // Tells two unpadded outcomes apart: -1 means no -pad was given and the pointer is null, 0
    // means "no" was given and an empty description exists.
    int32_t padEntries;  // -1: no description
    int32_t firstModulus;
  } cases[] = {
      {{}, {0, 0, 0}, -1, 0},
      {{"-blk", "8", "-blk-z", "2"}, {8, 8, 2}, -1, 0},
      {{"-blk-z", "2", "-blk", "8"}, {8, 8, 8}, -1, 0},
      {{"--blk", "0x10", "-blk-y", "010", "-blk-x", "abc"}, {0, 8, 16}, -1, 0},
      {{"-blk", "-h"}, {0, 0, 0}, -1, 0},
      {{"-pad", "4096+64"}, {0, 0, 0}, 1, 4096},
      {{"--pad", "auto", "-blk", "3"}, {3, 3, 3}, 2, 16777216},
      {{"-pad", "auto", "-pad", "no"}, {0, 0, 0}, 0, 0},
      {{"-pad", "no", "-pad", "100,200+8"}, {0, 0, 0}, 2, 100},
  };
  for (const Case& c : cases) {
    // A copy, because argv needs writable character pointers. It must not change while argv is in
    // use, as the pointers lead into its strings.
    std::vector<std::string> words = c.words;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    CliParams cli{0, nullptr, (int32_t)argv.size(), argv.empty() ? nullptr : argv.data()};
    // No case expects -9, so the zeros compared below must have been written by the parser.
    int32_t blk[3] = {-9, -9, -9};
    PadInfo sentinel{};
    PadInfo* pad = &sentinel;  // set on entry
    ParseBlockingParameters(&cli, blk, &pad);
    // Reading words[1] relies on every case that is not empty having at least two words.
    const std::string what = c.words.empty() ? "(none)" : c.words[0] + " " + c.words[1];
    for (int a = 0; a < 3; ++a) EXPECT_EQ(blk[a], c.blk[a]) << what << " axis " << a;
    if (c.padEntries < 0) {
      EXPECT_EQ(pad, nullptr) << what;
    } else {
      ASSERT_NE(pad, nullptr) << what;
      EXPECT_EQ(pad->nEntries, c.padEntries) << what;
      // An empty description has no first modulus to read.
      if (c.padEntries > 0) {
        EXPECT_EQ(pad->modulus[0], c.firstModulus) << what;
      }
    }
    // The description belongs to the caller. Cases without -pad pass null here.
    PadInfoFree(pad);
  }
}

// Bad kernel words must end the program with status 1 and a fixed last piece of standard output.
// The first group runs for the SoA kernels, the second for the AoS kernels, whose usage text lacks
// the -pad line. 4294967295 is refused as negative: cut to 32 bits it is -1.
TEST(ListParameters, ThroughTheProgram) {
  const std::string usage2 = "Kernel parameters:\n  [-blk <n>] [-blk-[xyz] <n>]\n";
  const std::string usage3 = usage2 + "  [-pad auto|modulus_1+offset_1(,modulus_n+offset_n)*]\n";
  struct Case {
    bool soa;
    std::vector<std::string> words;
    int status;
    std::string tail;  // the end of standard output
  } cases[] = {
      {true, {"-h"}, 1, "#\n" + usage3},
      {true, {"-blk", "2", "--help"}, 1, "#\n" + usage3},
      {true, {"-x"}, 1, "#\nERROR: unknown kernel parameter.\n" + usage3},
      {true, {"-pad"}, 1, "#\nERROR: argument -pad requires a parameter.\n"},
      {true, {"-blk", "-1"}, 1, "#\nERROR: blocking parameter must be >= 0.\n"},
      {true, {"-blk-z"}, 1, "#\nERROR: argument -blk-z requires a parameter.\n"},
      {false, {"-pad", "auto"}, 1, "#\nERROR: unknown kernel parameter.\n" + usage2},
      {false, {"-help"}, 1, "#\n" + usage2},
      {false, {"-blk", "4294967295"}, 1, "#\nERROR: blocking parameter must be >= 0.\n"},
  };
  for (const auto& c : cases)
    for (const char* kernel : c.soa ? std::vector<const char*>(std::begin(kSoAKernels), std::end(kSoAKernels))
                                    : std::vector<const char*>(std::begin(kAoSKernels), std::end(kAoSKernels))) {
      // Words after "--" go to the kernel, so they have to stand last.
      ProcessResult r = RunCalmora(With({"-dims", "6x6x6", "-iterations", "1", "-kernel", kernel, "--"}, c.words));
      const std::string what = std::string(kernel) + " " + c.words[0];
      EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
      // Keeps the subtraction below from wrapping around when the output is shorter than the
      // expected tail.
      ASSERT_GE(r.out.size(), c.tail.size()) << what;
      EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << what;
    }
}

// A section may hold one "+", and sections are separated by commas. Unlike the other parameter
// errors, this message is expected on standard error.
TEST(ListParameters, PaddingTextErrorsGoToStandardError) {
  ProcessResult r = RunCalmora({"-dims", "6x6x6", "-kernel", "list-aa-soa", "--", "-pad", "10+5+3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: offset is only allowed to be specified once per section in padding string.\n");
}

// ---------------------------------------------------------------------------------------------
// Set-up report through the program.

TEST(ListSetupReport, Lines) {
  // The 128 nodes take 1024 bytes per direction. Raising that to 2097664 meets the first entry,
  // and raising it further to 2113664 = 129 * 16384 + 128 meets the second. This makes 264208
  // nodes, 264080 of them padding.
  const std::vector<std::string> autoPadding = {
      "# padding info:",
      "#                        m:   16777216 b  o:    2097664 b   m: 16384.000000 KiB  o: 2048.500000 KiB   m: "
      "16.000000 MiB  o: 2.000488 MiB",
      "#                        m:      16384 b  o:        128 b   m: 16.000000 KiB  o: 0.125000 KiB   m: 0.015625 "
      "MiB  o: 0.000122 MiB",
      "# padding 128 nodes with 264080 nodes, 2.014771 MiB per direction, 38.280640 MiB in total"};
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A node takes 2 * 19 * 8 = 304 bytes in the allocation line, so 128 nodes give 38912. With
  // "4096+64" the 1024 bytes per direction grow to 4160, which is 520 nodes. The odd step costs
  // 304 bytes plus 76 per run: 48 runs give 304 + 76 * 48 / 128 = 332.50, and the loop balance is
  // the mean of even and odd. Three threads cut two runs, hence 50 runs and 333.69.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-kernel", "list-push-soa"},
       then(autoPadding,
            {"# blocking               x:   4 y:   4 z:   8",
             "# allocating data for 264208 fluid LB nodes with padding (80319232 bytes = 76.598389 MiB for both "
             "lattices)"})},
      {{"-kernel", "list-aa-soa", "--", "-pad", "no", "-blk-y", "2"},
       {"# padding info:          no padding used", "# blocking               x:   4 y:   2 z:   8",
        "# allocating data for 128 fluid LB nodes with padding (38912 bytes = 0.037109 MiB for both lattices)"}},
      {{"-kernel", "list-pull-aos", "--", "-blk", "3"},
       {"# blocking               x:   3 y:   3 z:   3",
        "# allocating data for 128 fluid LB nodes with padding (38912 bytes = 0.037109 MiB for both lattices)"}},
      {{"-kernel", "list-aa-aos"},
       {"# blocking               x:   4 y:   4 z:   8",
        "# allocating data for 128 fluid LB nodes with padding (38912 bytes = 0.037109 MiB for both lattices)"}},
      {{"-kernel", "list-pull-soa", "--", "-pad", "4096+64"},
       {"# padding info:",
        "#                        m:       4096 b  o:         64 b   m: 4.000000 KiB  o: 0.062500 KiB   m: 0.003906 "
        "MiB  o: 0.000061 MiB",
        "# padding 128 nodes with 392 nodes, 0.002991 MiB per direction, 0.056824 MiB in total",
        "# blocking               x:   4 y:   4 z:   8",
        "# allocating data for 520 fluid LB nodes with padding (158080 bytes = 0.150757 MiB for both lattices)"}},
      {{"-kernel", "list-aa-ria-soa", "--", "-pad", "off"},
       {"# padding info:          no padding used", "# blocking               x:   4 y:   4 z:   8",
        "# lattice size:          1.855469e-02 MiB", "# fluid lattice size:    1.855469e-02 MiB",
        "# lattice padding:       0.000000e+00 MiB", "# aligning lattices to:  4096 b",
        "# index size:            8.789062e-03 MiB", "# total fluid nodes: 128   consecutive blocks: 48",
        "# loop balance:          318.25 B/FLUP  even: 304.00 B/FLUP  odd 332.50 B/FLUP"}},
      {{"-kernel", "list-aa-ria-soa", "-t", "3", "--", "-pad", "no"},
       {"# padding info:          no padding used", "# blocking               x:   4 y:   4 z:   8",
        "# lattice size:          1.855469e-02 MiB", "# fluid lattice size:    1.855469e-02 MiB",
        "# lattice padding:       0.000000e+00 MiB", "# aligning lattices to:  4096 b",
        "# index size:            8.789062e-03 MiB", "# total fluid nodes: 128   consecutive blocks: 50",
        "# loop balance:          318.84 B/FLUP  even: 304.00 B/FLUP  odd 333.69 B/FLUP"}},
  };
  for (const auto& c : cases) {
    // c.args comes last because it may contain "--".
    ProcessResult r = RunCalmora(With({"-dims", "4x4x8", "-geometry", "fluid", "-iterations", "2"}, c.args));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Compares the whole report, so an extra, missing or reordered line fails as well.
    EXPECT_EQ(SetupLines(r), c.lines) << r.out;
  }
}

TEST(ListSetupReport, VectorizableFractionOfThePartialVectorKernel) {
  // The report's widths do not depend on VSIZE; every run is cut into whole vectors from its
  // first node.
  struct Case {
    std::vector<std::string> args;
    // For each width a run counts with its length rounded down to a multiple of the width. In the
    // first case each of the 16 columns has one run of 6: width 2 covers all 6 nodes, 96 in total,
    // width 4 covers 4, 64 in total, and width 8 none. The runs of one node never count.
    std::vector<std::string> tail;  // from the run line to the loop balance line
  } cases[] = {
      // Columns of 1, 6 and 1 nodes.
      {{"-dims", "4x4x8"},
       {"# total fluid nodes: 128   consecutive blocks: 48", "# vectorizable fraction of fluid node updates:",
        "#  vector width:  2      75.00 % (96/128 fluid nodes)", "#  vector width:  4      50.00 % (64/128 fluid nodes)",
        "#  vector width:  8       0.00 % (0/128 fluid nodes)", "#  vector width: 16       0.00 % (0/128 fluid nodes)",
        "#  vector width: 32       0.00 % (0/128 fluid nodes)",
        "# loop balance:          318.25 B/FLUP  even: 304.00 B/FLUP  odd 332.50 B/FLUP"}},
      // Runs of 1, 33 and 1 nodes: 16, 8, 4, 2 and 1 whole vectors, 32 nodes each time.
      {{"-dims", "1x1x35", "-periodic-x", "-periodic-y", "-periodic-z"},
       {"# total fluid nodes: 35   consecutive blocks: 3", "# vectorizable fraction of fluid node updates:",
        "#  vector width:  2      91.43 % (32/35 fluid nodes)", "#  vector width:  4      91.43 % (32/35 fluid nodes)",
        "#  vector width:  8      91.43 % (32/35 fluid nodes)", "#  vector width: 16      91.43 % (32/35 fluid nodes)",
        "#  vector width: 32      91.43 % (32/35 fluid nodes)",
        "# loop balance:          307.26 B/FLUP  even: 304.00 B/FLUP  odd 310.51 B/FLUP"}},
      // One run per four nodes.
      {{"-dims", "4x4x12", "-t", "1"},
       {"# total fluid nodes: 192   consecutive blocks: 48", "# vectorizable fraction of fluid node updates:",
        "#  vector width:  2      83.33 % (160/192 fluid nodes)",
        "#  vector width:  4      66.67 % (128/192 fluid nodes)",
        "#  vector width:  8      66.67 % (128/192 fluid nodes)",
        "#  vector width: 16       0.00 % (0/192 fluid nodes)", "#  vector width: 32       0.00 % (0/192 fluid nodes)",
        "# loop balance:          313.50 B/FLUP  even: 304.00 B/FLUP  odd 323.00 B/FLUP"}},
      // A single node: one run of one node.
      {{"-dims", "1x1x1"},
       {"# total fluid nodes: 1   consecutive blocks: 1", "# vectorizable fraction of fluid node updates:",
        "#  vector width:  2       0.00 % (0/1 fluid nodes)", "#  vector width:  4       0.00 % (0/1 fluid nodes)",
        "#  vector width:  8       0.00 % (0/1 fluid nodes)", "#  vector width: 16       0.00 % (0/1 fluid nodes)",
        "#  vector width: 32       0.00 % (0/1 fluid nodes)",
        "# loop balance:          342.00 B/FLUP  even: 304.00 B/FLUP  odd 380.00 B/FLUP"}},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunCalmora(
        With(With({"-geometry", "fluid", "-iterations", "3", "-kernel", "list-aa-pv-soa"}, c.args), {"--", "-pad", "no"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto lines = SetupLines(r);
    // Ensures that the iterator arithmetic below stays within the lines.
    ASSERT_GE(lines.size(), c.tail.size()) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.tail.size(), lines.end()), c.tail) << r.out;
  }
  // The rest of the report is that of the run-compressed kernel.
  ProcessResult pv = RunCalmora({"-dims", "5x4x9", "-geometry", "pipe", "-t", "3", "-kernel", "list-aa-pv-soa"});
  // Both programs get the same geometry and thread count, since the number of runs depends on
  // where the thread shares cut them.
  ProcessResult ria = RunCalmora({"-dims", "5x4x9", "-geometry", "pipe", "-t", "3", "-kernel", "list-aa-ria-soa"});
  auto pvLines = SetupLines(pv), riaLines = SetupLines(ria);
  // The six extra lines are the heading and the five widths. They stand just before the last line,
  // so the erase below keeps the loop balance line; it needs this size to hold, hence the
  // assertion.
  ASSERT_EQ(pvLines.size(), riaLines.size() + 6);
  pvLines.erase(pvLines.end() - 7, pvLines.end() - 1);
  EXPECT_EQ(pvLines, riaLines);
}

// In a 2x2x2 box every node is wall, so the runs per fluid node are 0 / 0. The program must still
// finish with status 0.
TEST(ListSetupReport, EmptyLatticeRunsWithANotANumberRunBalance) {
  ProcessResult r = RunCalmora({"-dims", "2x2x2", "-geometry", "box", "-kernel", "list-aa-ria-soa", "--", "-pad", "no"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = SetupLines(r);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[lines.size() - 2], "# total fluid nodes: 0   consecutive blocks: 0");
  // Matching from "nan" on also accepts a printed "-nan", and the odd value is left unchecked. The
  // even balance does not depend on the runs and stays 304.
  EXPECT_NE(lines.back().find("nan B/FLUP  even: 304.00 B/FLUP  odd "), std::string::npos) << lines.back();
  for (const char* kernel : {"list-push-soa", "list-pull-aos", "list-aa-soa"})
    EXPECT_EQ(RunCalmora({"-dims", "2x2x2", "-geometry", "box", "-kernel", kernel}).status, 0) << kernel;
}

// A million updates at 528 bytes are 528000000 bytes, which is 0.49 in units of 2^30 bytes; at 340
// bytes they give 0.32. Units of 10^9 would print 0.53 and 0.34.
TEST(ListSetupReport, DataVolumeUsesTheLoopBalance) {
  // 1000 fluid nodes, 1000 steps: 528 and 340 bytes per update.
  struct Case {
    const char* kernel;
    const char* volume;
  } cases[] = {{"list-push-aos", "0.49"}, {"list-pull-soa", "0.49"}, {"list-aa-aos", "0.32"}};
  for (const auto& c : cases) {
    ProcessResult r =
        RunCalmora({"-dims", "10x10x10", "-geometry", "fluid", "-iterations", "1000", "-kernel", c.kernel});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("MEM data vol.:     \t") + c.volume + " GByte"), std::string::npos) << r.out;
  }
}

// ---------------------------------------------------------------------------------------------
// The lattice limit: a padded SoA lattice whose slots do not all have 32-bit indices.

TEST(ListSetup, PaddedLatticeBeyond2To31PdfsIsRefused) {
  for (const char* kernel : kSoAKernels) {
    // The padding asks for 1073741816 bytes per direction, that is 134217727 cells or 2550136813
    // PDFs, although the lattice itself has at most 64 fluid nodes.
    ProcessResult r = RunCalmora({"-dims", "4x4x4", "-kernel", kernel, "--", "-pad", "1073741824+1073741816"});
    EXPECT_EQ(r.status, 1) << kernel << r.err;
    const auto lines = r.OutLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR: number of PDFs exceed 2^31.") << kernel;
    // The refusal is reported on standard output alone.
    EXPECT_EQ(r.err, "") << kernel;
  }
  // 113025455 cells hold 2147483645 PDFs, the largest lattice in range.
  testing::internal::CaptureStdout();
  // An accepted size returns without printing; a refused one would end the test program here.
  CheckLatticeLimit(113025455);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// One cell more than the largest accepted lattice: 113025456 * 19 = 2147483664, which is 16 above
// 2^31.
TEST(ListSetupDeathTest, LatticeLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    // The message goes to standard output, but a death test looks at standard error only, so the
    // child sends the first to the second. The anchored pattern then also requires that nothing
    // else is printed.
    dup2(2, 1);
    CheckLatticeLimit(113025456);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(1), "^ERROR: number of PDFs exceed 2\\^31.\n$");
}
