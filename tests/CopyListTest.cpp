/*
 * Checks the copy lists that carry PDFs across periodic boundaries and back from obstacles, then
 * the byte-size text and the blocking parameters. The list tests build a small lattice, run the
 * builder once to count and once to fill, and compare the resulting slot pairs with slots worked
 * out by hand. Inputs that end the program run in death-test children.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "kernels/Blocking.h"
#include "kernels/FullArray.h"

namespace {

// ld.nodeTypes points into types, so the vector must not be resized, and a copied Lattice would
// still point at the original's nodes.
struct Lattice {
  std::vector<int32_t> types;
  LatticeInfo ld{};
  Lattice(int32_t nX, int32_t nY, int32_t nZ, int px, int py, int pz) : types((size_t)nX * nY * nZ, LatNodeFluid) {
    ld.dims[0] = nX;
    ld.dims[1] = nY;
    ld.dims[2] = nZ;
    ld.nodeTypes = types.data();
    ld.periodicX = px;
    ld.periodicY = py;
    ld.periodicZ = pz;
  }
};

// Null arrays make the first call a pure count; the second fills arrays of exactly that size and
// must return the same number. The grid g has one extra layer on each side, so node (x, y, z) lies
// in cell (x+1, y+1, z+1).
template <typename Layout>
std::pair<std::vector<int32_t>, std::vector<int32_t>> Build(const Lattice& l, Streaming kind) {
  const int32_t g[3] = {l.ld.dims[0] + 2, l.ld.dims[1] + 2, l.ld.dims[2] + 2};
  const int32_t o[3] = {1, 1, 1};
  const int32_t n = BuildCopyList<Layout>(&l.ld, g, o, kind, nullptr, nullptr, 0, "Test");
  std::vector<int32_t> src(n), dst(n);
  EXPECT_EQ(BuildCopyList<Layout>(&l.ld, g, o, kind, src.data(), dst.data(), n, "Test"), n);
  return {src, dst};
}

}  // namespace

// A fill pass that finds more entries than the count pass fails the capacity check; with both
// streams into one file its red line follows what standard output printed before it.
TEST(CopyListDeathTest, CapacityCheckFollowsTheReport) {
  const char* path = "copy-list-both-streams.txt";
  const Lattice l(3, 3, 3, 1, 0, 0);
  // Capacity 1 is too small for the 90 entries of this lattice. Both streams share one open file
  // and so one file offset, which puts their writes in the order they are made: "# report" must
  // leave the buffer before the error line is written.
  auto fill = [&] {
    if (freopen(path, "w", stdout) == nullptr) _exit(2);  // a file: fully buffered
    dup2(fileno(stdout), 2);
    printf("# report\n");
    const int32_t g[3] = {5, 5, 5}, o[3] = {1, 1, 1};
    int32_t src[1], dst[1];
    BuildCopyList<LayoutSoA>(&l.ld, g, o, Streaming::Pull, src, dst, 1, "Test");
  };
  EXPECT_EXIT(fill(), testing::ExitedWithCode(255), "");
  std::ifstream in(path);
  std::stringstream both;
  both << in.rdbuf();
  unlink(path);
  // A match of rfind at position 0 tests the prefix only.
  EXPECT_EQ(both.str().rfind("# report\n\033[0;31mERROR: nBBPdfs 1 < kd->nBBPdfs 1  xyz: ", 0), 0u) << both.str();
}

// With x periodic, ten directions have an x component and each crosses a face of 9 nodes: 90.
// Fully periodic, 6 axis directions give 9 each and 12 diagonals 27 - 2*2*3 = 15 each: 54 + 180 =
// 234. The central obstacle has one link for each of the 18 moving directions.
TEST(CopyList, EntryCountsOnASmallFluidLattice) {
  struct Case {
    int px, py, pz;
    bool obstacleInMiddle;
    size_t entries;
  } cases[] = {{0, 0, 0, false, 0}, {1, 0, 0, false, 90}, {1, 1, 1, false, 234}, {0, 0, 0, true, 18}};
  for (const auto& c : cases) {
    Lattice l(3, 3, 3, c.px, c.py, c.pz);
    if (c.obstacleInMiddle) l.types[LatIndex(&l.ld, 1, 1, 1)] = LatNodeObstacle;
    for (Streaming kind : {Streaming::Pull, Streaming::Push}) {
      EXPECT_EQ(Build<LayoutSoA>(l, kind).first.size(), c.entries);
      EXPECT_EQ(Build<LayoutAoS>(l, kind).first.size(), c.entries);
    }
  }
}

// Only x is periodic, yet an entry that leaves through x has its outside y wrapped too: cell (-1,
// -1, z) is filled from node (2, 2, z).
TEST(CopyList, PullEntryWrapsEveryOutsideCoordinate) {
  Lattice l(3, 3, 3, 1, 0, 0);
  auto [src, dst] = Build<LayoutSoA>(l, Streaming::Pull);
  const int32_t g[3] = {5, 5, 5};
  for (int32_t z = 0; z < 3; ++z) {
    const int32_t want_src = LayoutSoA::Slot(g, 3, 3, z + 1, D3Q19_NE);  // node (2, 2, z)
    const int32_t want_dst = LayoutSoA::Slot(g, 0, 0, z + 1, D3Q19_NE);  // cell of (-1, -1, z)
    bool found = false;
    for (size_t m = 0; m < src.size(); ++m) found = found || (src[m] == want_src && dst[m] == want_dst);
    EXPECT_TRUE(found) << "z " << z;
  }
}

TEST(CopyList, ObstacleEntriesBounceBackInBothDirections) {
  Lattice l(3, 3, 3, 0, 0, 0);
  l.types[LatIndex(&l.ld, 1, 1, 1)] = LatNodeObstacle;
  const int32_t g[3] = {5, 5, 5};
  auto pull = Build<LayoutAoS>(l, Streaming::Pull);
  auto push = Build<LayoutAoS>(l, Streaming::Push);
  // Node (1, 1, 0) sees the obstacle along T (+z): pull reads it from s = p - c_d along B.
  const int32_t pushSrc = LayoutAoS::Slot(g, 2, 2, 2, D3Q19_T), pushDst = LayoutAoS::Slot(g, 2, 2, 1, D3Q19_B);
  // Pull copies the node's own T into the obstacle's B slot, where the node's pull along B reads
  // it; push copies the T that landed in the obstacle back to the node's B.
  const int32_t pullSrc = LayoutAoS::Slot(g, 2, 2, 1, D3Q19_T), pullDst = LayoutAoS::Slot(g, 2, 2, 2, D3Q19_B);
  bool inPush = false, inPull = false;
  for (size_t m = 0; m < push.first.size(); ++m) inPush = inPush || (push.first[m] == pushSrc && push.second[m] == pushDst);
  for (size_t m = 0; m < pull.first.size(); ++m) inPull = inPull || (pull.first[m] == pullSrc && pull.second[m] == pullDst);
  EXPECT_TRUE(inPush);
  EXPECT_TRUE(inPull);
}

// GiB is the largest unit: 2^42 bytes stay 4096 GiB.
TEST(CopyList, SizeText) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 b"}, {720, "720 b"}, {1023, "1023 b"}, {1872, " 1.83e+00 KiB"}, {1048576, " 1.00e+00 MiB"},
               {(uint64_t)1 << 30, " 1.00e+00 GiB"}, {(uint64_t)1 << 42, " 4.10e+03 GiB"}};
  char buf[256];
  for (const auto& c : cases) EXPECT_STREQ(FormatByteSize(buf, sizeof buf, c.bytes), c.text);
}

namespace {
// The argument pointers refer to the strings in words, which is taken by value and so lives until
// the parser returns.
void Parse(std::vector<std::string> words, int32_t blk[3]) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  CliParams cli{0, nullptr, (int32_t)argv.size(), argv.data()};
  ParseBlockingParameters(&cli, blk);
}
}  // namespace

// Numbers follow C prefixes, so 010 is 8, and a later word overrides an earlier one. 2^32 ends up
// as 0 in 32 bits, and -h after -blk is consumed as its value.
TEST(BlockingParameters, AcceptedWords) {
  struct Case {
    std::vector<std::string> words;
    int32_t x, y, z;
  } cases[] = {
      {{}, 0, 0, 0},
      {{"-blk", "3"}, 3, 3, 3},
      {{"--blk", "0x10"}, 16, 16, 16},
      {{"-blk-x", "7", "-blk-z", "010"}, 7, 0, 8},
      {{"-blk", "4", "-blk-x", "2"}, 2, 4, 4},
      {{"-blk-x", "2", "-blk", "4"}, 4, 4, 4},
      {{"-blk", "abc"}, 0, 0, 0},
      {{"-blk", "12abc"}, 12, 12, 12},
      {{"-blk", "4294967296"}, 0, 0, 0},
      {{"-blk", "-h"}, 0, 0, 0},
      {{"--blk-y", "5"}, 0, 5, 0},
  };
  for (auto& c : cases) {
    // Nonzero start values show that the parser itself writes the zero defaults.
    int32_t blk[3] = {9, 9, 9};
    Parse(c.words, blk);
    EXPECT_EQ(blk[0], c.x);
    EXPECT_EQ(blk[1], c.y);
    EXPECT_EQ(blk[2], c.z);
  }
}

// 4294967295 becomes -1 in 32 bits and is refused as negative. Help also ends with status 1, while
// words that were accepted would reach exit(0) and fail the test.
TEST(BlockingParameters, RefusedWords) {
  const std::string usage = "Kernel parameters:\n  \\[-blk <n>\\] \\[-blk-\\[xyz\\] <n>\\]\n";
  struct Case {
    std::vector<std::string> words;
    std::string output;
  } cases[] = {
      {{"-blk", "4294967295"}, "ERROR: blocking parameter must be >= 0.\n"},
      {{"-blk", "-1"}, "ERROR: blocking parameter must be >= 0.\n"},
      {{"-blk", "2", "-h"}, "^" + usage + "$"},
      {{"--help"}, "^" + usage + "$"},
      {{"-blk", "5", "junk"}, "^ERROR: unknown kernel parameter.\n" + usage + "$"},
      {{"-blk-y"}, "^ERROR: argument -blk-y requires a parameter.\n$"},
  };
  for (auto& c : cases) {
    int32_t blk[3];
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the parser prints on stdout; death tests match stderr
          Parse(c.words, blk);
          exit(0);
        },
        testing::ExitedWithCode(1), c.output)
        << c.words[0];
  }
}
