// The lattice limit of the set-ups: every slot of a lattice has a 32-bit index.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/D3Q19.h"
#include "driver/Kernel.h"

// Ends the program with "ERROR: number of PDFs exceed 2^31." on standard output and status 1
// if nCells cells of 19 PDFs hold more than kMaxLatticePdfs PDFs. Takes the count before any
// narrowing to 32 bits.
inline void CheckLatticeLimit(int64_t nCells) {
  // 19 * nCells > kMaxLatticePdfs, without the product.
  if (nCells > kMaxLatticePdfs / N_D3Q19) {
    printf("ERROR: number of PDFs exceed 2^31.\n");
    Exit(1);
  }
}
