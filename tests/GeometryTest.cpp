/*
 * Checks the geometry builder through its two entry points, by text and by type, comparing node
 * counts, type names, periodic flags and refusals with expected numbers. Accepted lattices are
 * built inside a Built, which frees the node types at the end of the scope, and Build hands back
 * the flags the builder wrote over its input. Refused input ends the process, so those builds run
 * in death-test children and are matched by exit code and message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "driver/Geometry.h"
#include "driver/Memory.h"

namespace {

// Owns the node type array that the builder puts into ld; pass it by reference, since a copy would
// free the same array again. The forced array holds the periodic flags as the builder left them,
// which can differ from those kept in ld.
struct Built {
  LatticeInfo ld{};
  int32_t forced[3];
  ~Built() { MemFree(&ld.nodeTypes); }
};

void Build(Built& b, const char* text, int32_t n[3], int px = 0, int py = 0, int pz = 0) {
  int32_t periodic[3] = {px, py, pz};
  // The builder writes into periodic, so a local array is passed and copied out afterwards; px, py
  // and pz would not show the change.
  GeoCreateByStr(text, n, periodic, &b.ld);
  for (int a = 0; a < 3; ++a) b.forced[a] = periodic[a];
}

}  // namespace

TEST(Geometry, NodeCountsTypeNameAndFlags) {
  // The counts can be worked out: a 20x20x20 channel has 20 * 18 * 18 = 6480 fluid nodes, the box
  // 18 * 18 * 18 = 5832, and blocks loses one 8x8x8 cube from the channel, 6480 - 512 = 5968. Case
  // is ignored and trailing letters are tolerated, so CHANNEL and boxes are accepted.
  struct Case {
    const char* text;
    int32_t dims[3];
    int px, py, pz;
    int32_t fluid, obstacles;
    const char* name;
  } cases[] = {
      {"channel", {20, 20, 20}, 0, 0, 0, 6480, 1520, "channel"},
      {"box", {20, 20, 20}, 0, 0, 0, 5832, 2168, "box"},
      {"pipe", {20, 20, 20}, 0, 0, 0, 5120, 2880, "pipe"},
      {"blocks", {20, 20, 20}, 0, 0, 0, 5968, 2032, "blocks"},
      {"fluid", {20, 20, 20}, 0, 0, 0, 8000, 0, "fluid"},
      {"box", {20, 20, 20}, 0, 1, 0, 6552, 1448, "box"},
      {"CHANNEL", {20, 20, 20}, 0, 0, 0, 6480, 1520, "channel"},
      {"boxes", {20, 20, 20}, 0, 0, 0, 5832, 2168, "box"},
      {"Fluidic", {4, 5, 6}, 0, 0, 0, 120, 0, "fluid"},
      {"blocks-4", {10, 10, 10}, 0, 0, 0, 576, 424, "blocks"},
      {"blocks-5", {11, 11, 11}, 0, 0, 0, 766, 565, "blocks"},
      // The periodic z pass turns the y-wall nodes of the z faces back to fluid.
      {"channel", {7, 3, 5}, 1, 0, 1, 63, 42, "channel"},
      {"box", {1, 1, 1}, 0, 0, 0, 0, 1, "box"},
  };
  for (auto& c : cases) {
    Built b;
    int32_t dims[3] = {c.dims[0], c.dims[1], c.dims[2]};
    Build(b, c.text, dims, c.px, c.py, c.pz);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(b.ld.nFluid, c.fluid);
    EXPECT_EQ(b.ld.nObstacles, c.obstacles);
    EXPECT_EQ(b.ld.nNodes, c.dims[0] * c.dims[1] * c.dims[2]);
    EXPECT_EQ(b.ld.nFluid + b.ld.nObstacles, b.ld.nNodes);
    EXPECT_EQ(b.ld.nInlet, 0);
    EXPECT_EQ(b.ld.nOutlet, 0);
    EXPECT_STREQ(b.ld.geometryName, c.name);
    // The lattice keeps the caller's flags; the builder forces its own into the caller's array.
    EXPECT_EQ(b.ld.periodicX, c.px);
    EXPECT_EQ(b.ld.periodicY, c.py);
    EXPECT_EQ(b.ld.periodicZ, c.pz);
    const std::string name = c.name;
    // A box hands back the caller's flags, the other types force x to periodic, and fluid forces y
    // and z as well.
    const int fx = (name == "box") ? c.px : 1;
    const int fyz = (name == "fluid") ? 1 : 0;
    EXPECT_EQ(b.forced[0], fx);
    EXPECT_EQ(b.forced[1], fyz ? 1 : c.py);
    EXPECT_EQ(b.forced[2], fyz ? 1 : c.pz);
  }
}

TEST(Geometry, ChannelWallsAndOpenXFaces) {
  Built b;
  int32_t dims[3] = {4, 5, 6};
  Build(b, "channel", dims);
  for (int32_t z = 0; z < 6; ++z)
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        // Walls lie on the y and z faces alone, so the nodes at x = 0 and x = 3 are fluid away
        // from those edges.
        const bool wall = y == 0 || y == 4 || z == 0 || z == 5;
        EXPECT_EQ(b.ld.nodeTypes[LatIndex(&b.ld, x, y, z)], wall ? LatNodeObstacle : LatNodeFluid) << x << y << z;
      }
}

TEST(Geometry, BadTextsAndBlockSizesFailTheVerifyCheck) {
  const char* const kBlockSize =
      "ERROR: block size for geometry must be > 0 and smaller than half of the smalest dimension.";
  struct Case {
    const char* text;
    int32_t dims[3];
    const char* message;
  } cases[] = {
      {"sphere", {20, 20, 20}, "ERROR: unknown geometry specified."},
      // The default size 8 needs a smallest dimension above 16.
      {"blocks", {10, 10, 10}, kBlockSize},
      {"blocks", {30, 16, 30}, kBlockSize},
      {"blocks-5", {10, 10, 10}, kBlockSize},
      {"blocks-6", {11, 11, 11}, kBlockSize},
      {"blocks-1", {2, 5, 5}, kBlockSize},
      {"blocks-5", {30, 9, 40}, kBlockSize},
      {"blocks-0", {10, 10, 10}, kBlockSize},
      {"blocks--1", {10, 10, 10}, kBlockSize},
      {"blocks--4", {10, 10, 10}, kBlockSize},
      {"blocks-1500000000", {20, 20, 20}, kBlockSize},
      {"blocks-3000000000", {20, 20, 20}, kBlockSize},
      // Sizes that wrap to a small one in 32 bits, or whose double overflows 64 bits.
      {"blocks-2147483652", {20, 20, 20}, kBlockSize},
      {"blocks-4294967300", {20, 20, 20}, kBlockSize},
      {"blocks-4611686018427387904", {10, 10, 10}, kBlockSize},
      {"blocks-4611686018427387908", {10, 10, 10}, kBlockSize},
      {"blocks-9223372036854775807", {10, 10, 10}, kBlockSize},
      {"blocks-9223372036854775808", {10, 10, 10}, kBlockSize},
      {"blocks-99999999999999999999", {10, 10, 10}, kBlockSize},
      {"blocks--9223372036854775808", {10, 10, 10}, kBlockSize},
      {"blocks--99999999999999999999", {10, 10, 10}, kBlockSize},
  };
  for (const auto& c : cases) {
    auto build = [&] {
      // Death tests match stderr, so the child points stdout there before it builds; the geometry
      // message and the verify report then arrive in one stream.
      dup2(2, 1);
      Built b;
      int32_t dims[3] = {c.dims[0], c.dims[1], c.dims[2]};
      Build(b, c.text, dims);
    };
    EXPECT_EXIT(build(),
        testing::ExitedWithCode(255), std::string(c.message) + "(.|\n)*verify \"0\" failed with code 0")
        << c.text;
  }
}

// The rule is 2 * size < smallest dimension: size 4 passes for 9 because 8 < 9, whereas 5 gives 10
// and is refused above.
TEST(Geometry, BlockSizesJustBelowHalfTheSmallestDimensionPass) {
  struct Case {
    const char* text;
    int32_t dims[3];
    int32_t fluid, obstacles;
  } cases[] = {
      {"blocks-1", {3, 3, 3}, 2, 25},
      {"blocks-4", {30, 9, 40}, 6916, 3884},
      {"blocks", {17, 17, 17}, 3313, 1600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Built b;
    int32_t dims[3] = {c.dims[0], c.dims[1], c.dims[2]};
    Build(b, c.text, dims);
    EXPECT_EQ(b.ld.nFluid, c.fluid);
    EXPECT_EQ(b.ld.nObstacles, c.obstacles);
  }
}

TEST(Geometry, BuildByTypeRefusesBadBlockSizes) {
  // Size 5 is the exact limit for these dimensions, as 2 * 5 equals 10 and is not below it. The
  // two extremes must be refused without the doubling wrapping round.
  for (const int32_t size : {0, -1, 5, INT32_MAX, INT32_MIN}) {
    auto build = [&] {
      dup2(2, 1);
      LatticeInfo ld{};
      int32_t dims[3] = {10, 10, 10};
      int32_t periodic[3] = {0, 0, 0};
      GeoCreateByType(GeoBlocks, &size, dims, periodic, &ld);
    };
    EXPECT_EXIT(build(), testing::ExitedWithCode(255), "smalest dimension(.|\n)*verify \"0\" failed with code 0")
        << size;
  }
}

// INT32_MAX squared is 2^62 - 2^32 + 1, which leaves 1 in 32 bits, and the doubled case leaves 2.
// A check on the wrapped product would accept both, so the limit has to hold for the true product.
TEST(Geometry, BuildByTypeRefusesLatticesBeyondTheInt32NodeCount) {
  // Products past 2^31 nodes that wrap to a small count, and axes without a node.
  const int32_t cases[][3] = {{0, 5, 5}, {5, 5, -3}, {INT32_MAX, INT32_MAX, 1}, {INT32_MAX, INT32_MAX, 2}};
  for (const auto& n : cases) {
    auto build = [&] {
      LatticeInfo ld{};
      int32_t dims[3] = {n[0], n[1], n[2]};
      int32_t periodic[3] = {0, 0, 0};
      GeoCreateByType(GeoBox, nullptr, dims, periodic, &ld);
    };
    EXPECT_EXIT(build(), testing::ExitedWithCode(255),
                "Geometry:[0-9]+ verify \"nX > 0 .*INT32_MAX\" failed with code 0")
        << n[0] << " x " << n[1] << " x " << n[2];
  }
}
