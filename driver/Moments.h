// Moments of the 19 PDFs of one node: density and momentum, not divided by the density.
#pragma once

#include "driver/D3Q19.h"

inline double NodeDensity(const PdfT* f) {
  double rho = 0.0;
  for (int d = 0; d < N_D3Q19; ++d) rho += f[d];
  return rho;
}

// Momentum along the axis whose direction components are c (D3Q19_X, D3Q19_Y or D3Q19_Z):
// the PDFs of the directions with a positive component minus those with a negative one,
// each summed in direction order.
inline double NodeMomentum(const PdfT* f, const int32_t* c) {
  double pos = 0.0, neg = 0.0;
  for (int d = 0; d < N_D3Q19; ++d) {
    if (c[d] > 0) pos += f[d];
    if (c[d] < 0) neg += f[d];
  }
  return pos - neg;
}
