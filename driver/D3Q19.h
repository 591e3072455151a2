// The D3Q19 velocity set: direction order, components, opposite directions and weights.
#pragma once

#include "driver/Base.h"

// The enumerator values index all the tables below, so a change of order here has to be repeated
// in the names, the three component tables and D3Q19_INV.
enum D3Q19Dir : int32_t {
  D3Q19_N = 0, D3Q19_S, D3Q19_E, D3Q19_W, D3Q19_NE, D3Q19_SE, D3Q19_NW, D3Q19_SW,
  D3Q19_T, D3Q19_TN, D3Q19_TE, D3Q19_TW, D3Q19_TS,
  D3Q19_B, D3Q19_BS, D3Q19_BN, D3Q19_BW, D3Q19_BE, D3Q19_C
};

constexpr int N_D3Q19 = 19;

inline constexpr const char* D3Q19_NAMES[N_D3Q19] = {
    "N", "S", "E", "W", "NE", "SE", "NW", "SW", "T", "TN",
    "TE", "TW", "TS", "B", "BS", "BN", "BW", "BE", "C"};

inline constexpr int32_t D3Q19_X[N_D3Q19] = {0, 0, 1, -1, 1, 1, -1, -1, 0, 0, 1, -1, 0, 0, 0, 0, -1, 1, 0};
inline constexpr int32_t D3Q19_Y[N_D3Q19] = {1, -1, 0, 0, 1, -1, 1, -1, 0, 1, 0, 0, -1, 0, -1, 1, 0, 0, 0};
inline constexpr int32_t D3Q19_Z[N_D3Q19] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, 0};
// Entry d has all three components of d negated: TN (9) is (0, 1, 1) and maps to BS (14), which is
// (0, -1, -1). C maps to itself.
inline constexpr int32_t D3Q19_INV[N_D3Q19] = {1, 0, 3, 2, 7, 6, 5, 4, 13, 14, 16, 17, 15, 8, 9, 12, 10, 11, 18};

// Equilibrium weights: 1/3 for the rest direction, 1/18 axis, 1/36 diagonal.
inline constexpr double D3Q19_W_C = 1.0 / 3.0;
inline constexpr double D3Q19_W_AXIS = 1.0 / 18.0;
inline constexpr double D3Q19_W_DIAG = 1.0 / 36.0;

// Picks the weight by the squared length n of the direction: 0 for rest, 1 for the six axis
// directions, 2 for the twelve diagonals.
constexpr double D3Q19Weight(int d) {
  const int n = D3Q19_X[d] * D3Q19_X[d] + D3Q19_Y[d] * D3Q19_Y[d] + D3Q19_Z[d] * D3Q19_Z[d];
  return n == 0 ? D3Q19_W_C : (n == 1 ? D3Q19_W_AXIS : D3Q19_W_DIAG);
}
