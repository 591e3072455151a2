/*
 * A plain lattice Boltzmann solver with 19 directions and two relaxation rates, against which a
 * kernel's results can be measured. All PDFs sit in one array, 19 in a row for each node. A step
 * collides the fluid nodes in place, then pulls values from the neighbours into a second array and
 * swaps it in. For a comparison, a state is set here and copied into a kernel, both are advanced,
 * and the largest relative difference is taken.
 */
#include "tests/ReferenceLbm.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr int kQ = 19;

// This order is also the layout of the 19 values passed to and from a kernel's setNode and
// getNode.
const int kC[kQ][3] = {{0, 1, 0},  {0, -1, 0}, {1, 0, 0},   {-1, 0, 0}, {1, 1, 0},  {1, -1, 0}, {-1, 1, 0},
                       {-1, -1, 0}, {0, 0, 1},  {0, 1, 1},   {1, 0, 1},  {-1, 0, 1}, {0, -1, 1}, {0, 0, -1},
                       {0, -1, -1}, {0, 1, -1}, {-1, 0, -1}, {1, 0, -1}, {0, 0, 0}};

// The set is symmetric, so the search succeeds for all 19: direction 4, (1,1,0), gives 7, and the
// rest direction gives itself.
int Opposite(int d) {
  for (int e = 0; e < kQ; ++e)
    if (kC[e][0] == -kC[d][0] && kC[e][1] == -kC[d][1] && kC[e][2] == -kC[d][2]) return e;
  return -1;
}

double Weight(int d) {
  const int n = std::abs(kC[d][0]) + std::abs(kC[d][1]) + std::abs(kC[d][2]);
  return n == 0 ? 1.0 / 3.0 : (n == 1 ? 1.0 / 18.0 : 1.0 / 36.0);
}

}  // namespace

// f_ is sized from types_, so types_ has to be declared before it in the class.
ReferenceLbm::ReferenceLbm(const LatticeInfo& ld)
    : dims_{ld.dims[0], ld.dims[1], ld.dims[2]},
      periodic_{ld.periodicX, ld.periodicY, ld.periodicZ},
      types_(ld.nodeTypes, ld.nodeTypes + (size_t)ld.dims[0] * ld.dims[1] * ld.dims[2]),
      f_(types_.size() * kQ, 0.0) {}

size_t ReferenceLbm::Index(int32_t x, int32_t y, int32_t z) const {
  return ((size_t)z * dims_[1] + y) * dims_[0] + x;
}

bool ReferenceLbm::IsObstacle(int32_t x, int32_t y, int32_t z) const {
  return types_[Index(x, y, z)] == LatNodeObstacle;
}

void ReferenceLbm::SetNode(int32_t x, int32_t y, int32_t z, const double f[19]) {
  std::copy(f, f + kQ, &f_[Index(x, y, z) * kQ]);
}

void ReferenceLbm::GetNode(int32_t x, int32_t y, int32_t z, double f[19]) const {
  std::copy(&f_[Index(x, y, z) * kQ], &f_[Index(x, y, z) * kQ] + kQ, f);
}

void ReferenceLbm::SetRandomState(uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (size_t n = 0; n < types_.size(); ++n) {
    double* f = &f_[n * kQ];
    if (types_[n] == LatNodeObstacle) {
      std::fill(f, f + kQ, 0.0);
      continue;
    }
    const double rho = 1.0 + 0.05 * u(gen);
    const double v[3] = {0.02 * u(gen), 0.02 * u(gen), 0.02 * u(gen)};
    for (int d = 0; d < kQ; ++d) {
      const double cu = kC[d][0] * v[0] + kC[d][1] * v[1] + kC[d][2] * v[2];
      // The noise of up to 2 % per direction moves the node off equilibrium, so that both rates
      // have something to relax; all factors stay positive.
      f[d] = Weight(d) * rho * (1.0 + 3.0 * cu) * (1.0 + 0.02 * u(gen));
    }
  }
}

void ReferenceLbm::Collide(TrtRates rates) {
  for (size_t n = 0; n < types_.size(); ++n) {
    if (types_[n] == LatNodeObstacle) continue;
    double* f = &f_[n * kQ];
    double rho = 0.0, u[3] = {0.0, 0.0, 0.0};
    for (int d = 0; d < kQ; ++d) {
      rho += f[d];
      for (int a = 0; a < 3; ++a) u[a] += f[d] * kC[d][a];
    }
    const double usq = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    double feq[kQ];
    for (int d = 0; d < kQ; ++d) {
      const double cu = kC[d][0] * u[0] + kC[d][1] * u[1] + kC[d][2] * u[2];
      // u was not divided by rho, so it is momentum, and rho does not multiply the velocity terms.
      feq[d] = Weight(d) * (rho + 3.0 * cu + 4.5 * cu * cu - 1.5 * usq);
    }
    // A separate output is needed because both directions of a pair read each other's old value.
    double out[kQ];
    for (int d = 0; d < kQ; ++d) {
      const int e = Opposite(d);  // the rest direction is its own partner: no odd part
      const double even = 0.5 * (f[d] + f[e]) - 0.5 * (feq[d] + feq[e]);
      const double odd = 0.5 * (f[d] - f[e]) - 0.5 * (feq[d] - feq[e]);
      // With equal rates this is the single-rate collision, as even + odd is f - feq.
      out[d] = f[d] - rates.omegaEven * even - rates.omegaOdd * odd;
    }
    std::copy(out, out + kQ, f);
  }
}

void ReferenceLbm::Stream() {
  std::vector<double> next(f_.size(), 0.0);
  for (int32_t z = 0; z < dims_[2]; ++z)
    for (int32_t y = 0; y < dims_[1]; ++y)
      for (int32_t x = 0; x < dims_[0]; ++x) {
        if (IsObstacle(x, y, z)) continue;
        const int32_t p[3] = {x, y, z};
        for (int d = 0; d < kQ; ++d) {
          int32_t s[3];
          bool open = false;
          for (int a = 0; a < 3; ++a) {
            s[a] = p[a] - kC[d][a];
            if (s[a] < 0 || s[a] >= dims_[a]) {
              if (periodic_[a])
                s[a] = (s[a] + dims_[a]) % dims_[a];
              else
                open = true;
            }
          }
          // A value from beyond an open border is 0. Where the source is an obstacle, the node
          // gets back its own PDF that was heading there. The open case is tested first because s
          // then lies outside the lattice.
          double value = 0.0;
          if (!open) {
            if (IsObstacle(s[0], s[1], s[2]))
              value = f_[Index(x, y, z) * kQ + Opposite(d)];
            else
              value = f_[Index(s[0], s[1], s[2]) * kQ + d];
          }
          next[Index(x, y, z) * kQ + d] = value;
        }
      }
  f_.swap(next);
}

void ReferenceLbm::PullStep(TrtRates rates) {
  Collide(rates);
  Stream();
}

// The rates are asked for anew before each step, counting from 0, so they may change during a run.
void ReferenceLbm::RunPullSteps(int32_t steps, const std::function<TrtRates(int32_t)>& rates) {
  for (int32_t i = 0; i < steps; ++i) PullStep(rates(i));
}

void ReferenceLbm::CopyTo(KernelData* kd) const {
  for (int32_t z = 0; z < dims_[2]; ++z)
    for (int32_t y = 0; y < dims_[1]; ++y)
      for (int32_t x = 0; x < dims_[0]; ++x)
        if (!IsObstacle(x, y, z)) kd->setNode(kd, x, y, z, &f_[Index(x, y, z) * kQ]);
}

double ReferenceLbm::MaxRelativeDifference(KernelData* kd, double floor) const {
  double worst = 0.0;
  double got[kQ];
  for (int32_t z = 0; z < dims_[2]; ++z)
    for (int32_t y = 0; y < dims_[1]; ++y)
      for (int32_t x = 0; x < dims_[0]; ++x) {
        if (IsObstacle(x, y, z)) continue;
        kd->getNode(kd, x, y, z, got);
        const double* want = &f_[Index(x, y, z) * kQ];
        for (int d = 0; d < kQ; ++d) {
          // A positive floor keeps the quotient finite where the expected value is 0, as it can be
          // next to an open border.
          const double diff = std::abs(got[d] - want[d]) / std::max(std::abs(want[d]), floor);
          // std::max(worst, NaN) would keep worst and hide the NaN, so it is returned at once.
          if (std::isnan(diff)) return diff;
          worst = std::max(worst, diff);
        }
      }
  return worst;
}
