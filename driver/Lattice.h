// Text dump of the node-type grid.
#pragma once

#include "driver/Kernel.h"

// Prints the planes zLast down to zFirst (-1: nZ-1 and 0), rows y from nY-1 down to 0, one
// character per node: X obstacle, . fluid, I inlet, O outlet, ? an unknown type.
void LatDumpAscii(LatticeInfo* ld, int32_t zFirst, int32_t zLast);
