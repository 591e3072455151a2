/*
 * Writes the node types to standard output as one character map per z plane, each with y pointing
 * up and x to the right.
 */
#include "driver/Lattice.h"

#include <algorithm>
#include <cstdio>

void LatDumpAscii(LatticeInfo* ld, int32_t zFirst, int32_t zLast) {
  const int32_t nX = ld->dims[0], nY = ld->dims[1], nZ = ld->dims[2];
  static const char kSymbols[] = "X.IxO";
  if (zLast == -1) zLast = nZ - 1;
  if (zFirst == -1) zFirst = 0;
  // After clamping, zFirst > zLast leaves the loop empty and prints nothing.
  zFirst = std::max(zFirst, 0);
  zLast = std::min(zLast, nZ - 1);
  for (int32_t z = zLast; z >= zFirst; --z) {
    printf("plane % 2d\n", z);
    for (int32_t y = nY - 1; y >= 0; --y) {
      printf(" %2d  ", y);
      for (int32_t x = 0; x < nX; ++x) {
        const int32_t type = ld->nodeTypes[LatIndex(ld, x, y, z)];
        putchar(type >= 0 && type <= 4 ? kSymbols[type] : '?');
      }
      printf("\n");
    }
  }
}
