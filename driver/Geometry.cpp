/*
 * Turns a geometry name or type and the lattice dimensions into a filled LatticeInfo with its
 * node-type grid and node counts. A text is first resolved to a type and, for blocks, a block
 * size; both entry points then share one construction path. That path starts from an all-fluid
 * grid, sets the six faces, carves the pipe or block obstacles and counts last, so the counts
 * match the final grid. The caller's periodic array is changed where a geometry demands periodic
 * axes.
 */
#include "driver/Geometry.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "driver/Memory.h"

// Indexed by the GeoType value, so the order must follow that enum.
static const char* g_geoTypeStr[] = {"box", "channel", "pipe", "blocks", "fluid"};

static const char* const kBlockSizeError =
    "ERROR: block size for geometry must be > 0 and smaller than half of the smalest dimension.";

// The block size as int32 when 0 < size and 2*size < min(nX, nY, nZ); any other size prints the
// block-size message and fails the verify check. The bound on size comes first, so that 2*size
// cannot overflow.
static int32_t CheckedBlockSize(int64_t size, const int32_t dims[3]) {
  const int64_t minDim = std::min({dims[0], dims[1], dims[2]});
  // With a smallest dimension of 16, size 7 passes (14 < 16) and size 8 is refused (16 >= 16).
  if (size <= 0 || size >= minDim || 2 * size >= minDim) {
    printf("%s\n", kBlockSizeError);
    VerifyFail();
  }
  return (int32_t)size;
}

void GeoCreateByStr(const char* text, int32_t dims[3], int32_t periodic[3], LatticeInfo* ld) {
  static const struct {
    const char* name;
    GeoType type;
  } names[] = {{"channel", GeoChannel}, {"box", GeoBox}, {"pipe", GeoPipe}, {"blocks", GeoBlocks}, {"fluid", GeoFluid}};

  for (const auto& n : names) {
    // Only the prefix is compared, ignoring case. Text after the name is used for blocks alone.
    if (strncasecmp(text, n.name, strlen(n.name)) != 0) continue;
    if (n.type != GeoBlocks) {
      GeoCreateByType(n.type, nullptr, dims, periodic, ld);
      return;
    }
    // The size starts at the eighth character, after "blocks" and one separator of any kind:
    // "blocks-4" gives 4, while "blocks" keeps the default 8.
    int32_t blockSize = 8;
    // atol's grammar; a text beyond the 64-bit range saturates and is refused with the rest.
    if (strlen(text) > 7) blockSize = CheckedBlockSize(strtoll(text + 7, nullptr, 10), dims);
    GeoCreateByType(GeoBlocks, &blockSize, dims, periodic, ld);
    return;
  }
  printf("ERROR: unknown geometry specified.\n");
  VerifyFail();
}

void GeoCreateByType(GeoType type, const int32_t* param, int32_t dims[3], int32_t periodic[3], LatticeInfo* ld) {
  const int32_t nX = dims[0], nY = dims[1], nZ = dims[2];
  // Every node index and count is an int32, and each wall pass needs at least one node per axis.
  const int64_t nPlane = (int64_t)nX * nY;
  // The plane is tested before the product with nZ, so that this product cannot overflow 64 bits.
  Verify(nX > 0 && nY > 0 && nZ > 0 && nPlane <= INT32_MAX && nPlane * nZ <= INT32_MAX);
  const int32_t nNodes = (int32_t)(nPlane * nZ);

  ld->dims[0] = nX;
  ld->dims[1] = nY;
  ld->dims[2] = nZ;
  ld->periodicX = periodic[0];
  ld->periodicY = periodic[1];
  ld->periodicZ = periodic[2];
  ld->geometryName = g_geoTypeStr[type];
  ld->nNodes = nNodes;

  int32_t* nodes = nullptr;
  MemAlloc(&nodes, sizeof(int32_t) * (size_t)nNodes);
  ld->nodeTypes = nodes;
  std::fill(nodes, nodes + nNodes, (int32_t)LatNodeFluid);

  auto at = [&](int32_t x, int32_t y, int32_t z) -> int32_t& { return nodes[LatIndex(ld, x, y, z)]; };

  // The box keeps the caller's flags on all axes; the other types force theirs before the face
  // passes read them.
  if (type == GeoChannel || type == GeoPipe || type == GeoBlocks) {
    periodic[0] = 1;
  } else if (type == GeoFluid) {
    periodic[0] = periodic[1] = periodic[2] = 1;
  }

  // The face passes overlap on edges and corners, where the later one wins: y overrides x, and z
  // overrides both.
  for (int32_t z = 0; z < nZ; ++z)
    for (int32_t y = 0; y < nY; ++y) {
      const int32_t t = periodic[0] ? LatNodeFluid : LatNodeObstacle;
      at(0, y, z) = t;
      at(nX - 1, y, z) = t;
    }
  for (int32_t z = 0; z < nZ; ++z)
    for (int32_t x = 0; x < nX; ++x) {
      const int32_t t = periodic[1] ? LatNodeFluid : LatNodeObstacle;
      at(x, 0, z) = t;
      at(x, nY - 1, z) = t;
    }
  for (int32_t y = 0; y < nY; ++y)
    for (int32_t x = 0; x < nX; ++x) {
      const int32_t t = periodic[2] ? LatNodeFluid : LatNodeObstacle;
      at(x, y, 0) = t;
      at(x, y, nZ - 1) = t;
    }

  // Obstacles are only added here, so walls set by the face passes stay. For nY = nZ = 10 the
  // centre is 4.5 and r is 4: at z = 4, y = 0 gives 20.5 >= 16 and is solid, y = 1 gives 12.5 and
  // stays open.
  if (type == GeoPipe) {
    const double cy = nY * 0.5 - 0.5;
    const double cz = nZ * 0.5 - 0.5;
    const double r = std::min(nY, nZ) * 0.5 - 1.0;
    for (int32_t z = 0; z < nZ; ++z)
      for (int32_t y = 0; y < nY; ++y) {
        if ((y - cy) * (y - cy) + (z - cz) * (z - cz) >= r * r) {
          for (int32_t x = 0; x < nX; ++x) at(x, y, z) = LatNodeObstacle;
        }
      }
  }

  if (type == GeoBlocks) {
    // Checked here as well, since the default size and direct callers have not passed the check
    // yet.
    const int32_t bs = CheckedBlockSize(param != nullptr ? *param : 8, dims);
    // A node is solid when all three coordinates fall in the upper half of their period: with bs =
    // 2 these are 2, 3, 6, 7 and so on.
    const int32_t period = 2 * bs;
    for (int32_t z = 0; z < nZ; ++z)
      for (int32_t y = 0; y < nY; ++y)
        for (int32_t x = 0; x < nX; ++x)
          if (x % period >= bs && y % period >= bs && z % period >= bs) at(x, y, z) = LatNodeObstacle;
  }

  // Inlet and outlet nodes also count as fluid, so nFluid + nObstacles equals nNodes.
  int32_t nFluid = 0, nObstacles = 0, nInlet = 0, nOutlet = 0;
  for (int32_t z = 0; z < nZ; ++z)
    for (int32_t y = 0; y < nY; ++y)
      for (int32_t x = 0; x < nX; ++x) {
        switch (at(x, y, z)) {
          case LatNodeObstacle: ++nObstacles; break;
          case LatNodeFluid: ++nFluid; break;
          case LatNodeInlet: ++nInlet; ++nFluid; break;
          case LatNodeOutlet: ++nOutlet; ++nFluid; break;
          default: VerifyFail();
        }
      }
  ld->nFluid = nFluid;
  ld->nObstacles = nObstacles;
  ld->nInlet = nInlet;
  ld->nOutlet = nOutlet;
}
