// Pieces shared by the full-array families (two-lattice and AA): the slot formulas of the
// ghost-layered lattice and the copy lists that carry walls and periodic faces.
#pragma once

#include <algorithm>
#include <cstdio>

#include "driver/D3Q19.h"
#include "driver/Kernel.h"
#include "driver/Memory.h"

// Slot of direction d in cell (X, Y, Z) of a lattice with extents (gx, gy, gz), 32-bit.
struct LayoutSoA {
  static constexpr int32_t kStrideZ = 1;  // slot distance of consecutive Z
  static inline int32_t Slot(const int32_t g[3], int32_t X, int32_t Y, int32_t Z, int32_t d) {
    return ((d * g[0] + X) * g[1] + Y) * g[2] + Z;
  }
};

struct LayoutAoS {
  static constexpr int32_t kStrideZ = N_D3Q19;
  static inline int32_t Slot(const int32_t g[3], int32_t X, int32_t Y, int32_t Z, int32_t d) {
    return ((X * g[1] + Y) * g[2] + Z) * N_D3Q19 + d;
  }
};

// Thread t of nThreads owns the slab of inner x planes of its share of nX. Its cells are walked
// block by block (x blocks from the slab's first plane, then y and z blocks from the first
// inner cell, each cut at the range end; inside a block x, then y ascending), and
// column(x, y, z0, z1) gets the z range of each (x, y) of a block, in cell coordinates.
// 64-bit counters: a block size up to 2^31 - 1 never wraps a bound.
template <typename Column>
inline __attribute__((always_inline)) void ForEachSlabBlockColumn(const KernelData* kd, const int32_t blk[3],
                                                                  int nThreads, int t, Column&& column) {
  const ThreadRange slab = ThreadShare(kd->dims[0], nThreads, t);
  const int64_t xs = kd->offsets[0] + slab.begin, xe = kd->offsets[0] + slab.end;
  const int64_t ys = kd->offsets[1], ye = ys + kd->dims[1];
  const int64_t zs = kd->offsets[2], ze = zs + kd->dims[2];
  for (int64_t bx = xs; bx < xe; bx += blk[0]) {
    const int64_t ex = std::min(bx + blk[0], xe);
    for (int64_t by = ys; by < ye; by += blk[1]) {
      const int64_t ey = std::min(by + blk[1], ye);
      for (int64_t bz = zs; bz < ze; bz += blk[2]) {
        const int64_t ez = std::min(bz + blk[2], ze);
        for (int64_t x = bx; x < ex; ++x)
          for (int64_t y = by; y < ey; ++y) column(x, y, bz, ez);
      }
    }
  }
}

// Streaming direction of a layout, which also decides how its copy lists connect a node p with
// its neighbour s along direction d. Pull reads the neighbours and writes the node's own cell:
// s = p - c_d, and an entry copies from the node's side into the slot p pulls from. Push reads
// the own cell and writes the neighbours': s = p + c_d, and an entry copies from the slot p
// pushed into, to where it belongs.
enum class Streaming { Pull, Push };

// Builds the copy list of a full-array lattice, or only counts its entries when src is null.
// Loop over the inner non-obstacle nodes (x outermost, z innermost) and the 19 directions;
// for a neighbour s = p -/+ c_d:
//  - outside along a periodic axis: w = s with every outside coordinate wrapped; the entry
//    links S(s, d) with S(w, d), or with S(p, inv d) when w is an obstacle;
//  - outside along non-periodic axes only, or an inner fluid node: no entry;
//  - an inner obstacle node: the entry links S(s, d) with S(p, inv d).
// Pull entries are (node side, S(s, d)); push entries (S(s, d), node side). unit names the
// set-up unit in the capacity check's report. Returns the number of entries.
template <typename Layout>
int32_t BuildCopyList(const LatticeInfo* ld, const int32_t globalDims[3], const int32_t offsets[3], Streaming kind,
                      int32_t* src, int32_t* dst, int32_t capacity, const char* unit) {
  const int32_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  const int32_t ext[3] = {nX, nY, nZ};
  const int32_t periodic[3] = {ld->periodicX, ld->periodicY, ld->periodicZ};
  const int32_t sign = kind == Streaming::Pull ? -1 : 1;
  int32_t n = 0;

  auto isObstacle = [&](const int32_t q[3]) { return ld->nodeTypes[LatIndex(ld, q[0], q[1], q[2])] == LatNodeObstacle; };
  auto slot = [&](const int32_t q[3], int32_t d) {
    return Layout::Slot(globalDims, q[0] + offsets[0], q[1] + offsets[1], q[2] + offsets[2], d);
  };

  for (int32_t x = 0; x < nX; ++x)
    for (int32_t y = 0; y < nY; ++y)
      for (int32_t z = 0; z < nZ; ++z) {
        const int32_t p[3] = {x, y, z};
        if (isObstacle(p)) continue;
        for (int32_t d = 0; d < N_D3Q19; ++d) {
          const int32_t c[3] = {D3Q19_X[d], D3Q19_Y[d], D3Q19_Z[d]};
          int32_t s[3], w[3];
          bool outside = false, outsidePeriodic = false;
          for (int a = 0; a < 3; ++a) {
            s[a] = p[a] + sign * c[a];
            w[a] = s[a];
            if (s[a] < 0 || s[a] >= ext[a]) {
              outside = true;
              outsidePeriodic = outsidePeriodic || periodic[a] != 0;
              w[a] = s[a] < 0 ? ext[a] - 1 : 0;
            }
          }
          int32_t nodeSide;
          if (outside) {
            if (!outsidePeriodic) continue;
            nodeSide = isObstacle(w) ? slot(p, D3Q19_INV[d]) : slot(w, d);
          } else if (isObstacle(s)) {
            nodeSide = slot(p, D3Q19_INV[d]);
          } else {
            continue;
          }
          if (src != nullptr) {
            if (!(n < capacity)) {
              ErrorPrintf("\033[0;31mERROR: nBBPdfs %d < kd->nBBPdfs %d  xyz: %d %d %d d: %d\n\033[0m", n, capacity,
                          x, y, z, d);
              VerifyFailed(unit, __LINE__, "nBounceBackPdfs < kd->nBounceBackPdfs", 0);
            }
            const int32_t boundary = slot(s, d);
            src[n] = kind == Streaming::Pull ? nodeSide : boundary;
            dst[n] = kind == Streaming::Pull ? boundary : nodeSide;
          }
          ++n;
        }
      }
  return n;
}

// Size text of the set-up reports: "%lu b" below 1024 bytes, else the first of KiB, MiB, GiB
// whose value is below 1024 (GiB for anything larger), as "%9.2e <unit>".
inline const char* FormatByteSize(char* buf, size_t bufSize, uint64_t bytes) {
  if (bytes < 1024) {
    snprintf(buf, bufSize, "%lu b", (unsigned long)bytes);
    return buf;
  }
  static const char* const units[] = {"KiB", "MiB", "GiB"};
  double v = (double)bytes / 1024.0;
  int u = 0;
  while (u < 2 && v >= 1024.0) {
    v /= 1024.0;
    ++u;
  }
  snprintf(buf, bufSize, "%9.2e %s", v, units[u]);
  return buf;
}

// The copy lists of a set-up: counted, reported, allocated (4n + 100 bytes each) and filled,
// with kd->nBounceBackPdfs = n.
template <typename Layout>
void SetUpCopyLists(const LatticeInfo* ld, KernelData* kd, Streaming kind, const char* unit) {
  const int32_t n = BuildCopyList<Layout>(ld, kd->globalDims, kd->offsets, kind, nullptr, nullptr, 0, unit);
  char sizeText[256];
  printf("# allocating %d indices for bounce back pdfs (%s for source and destination array)\n", n,
         FormatByteSize(sizeText, sizeof sizeText, (uint64_t)n * 2 * sizeof(int32_t)));
  MemAlloc(&kd->bounceBackPdfsSrc, (size_t)n * sizeof(int32_t) + 100);
  MemAlloc(&kd->bounceBackPdfsDst, (size_t)n * sizeof(int32_t) + 100);
  kd->nBounceBackPdfs = n;
  BuildCopyList<Layout>(ld, kd->globalDims, kd->offsets, kind, kd->bounceBackPdfsSrc, kd->bounceBackPdfsDst, n,
                        unit);
}
