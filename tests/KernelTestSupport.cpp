/*
 * Implements the fixtures of the kernel tests, which tie set-up and tear-down to object lifetime.
 * A TestLattice is built first, a TestKernel then runs a family's init on it, and NodeSnapshot
 * reads the resulting PDFs for MaxRelativeDifference to compare. The kernel keeps a plain pointer
 * to the lattice and uses it again in deinit, so the lattice must outlive it.
 */
#include "tests/KernelTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "driver/D3Q19.h"
#include "driver/Geometry.h"
#include "driver/Memory.h"

std::string Describe(const TestGeometry& g) {
  return std::string(g.name) + " " + std::to_string(g.dims[0]) + "x" + std::to_string(g.dims[1]) + "x" +
         std::to_string(g.dims[2]) + " periodic " + std::to_string(g.periodic[0]) + std::to_string(g.periodic[1]) +
         std::to_string(g.periodic[2]);
}

TestLattice::TestLattice(const TestGeometry& g) {
  // Both arrays are copied because g is const and the builder writes its forced flags into the
  // periodic array it is given.
  int32_t dims[3] = {g.dims[0], g.dims[1], g.dims[2]};
  int32_t periodic[3] = {g.periodic[0], g.periodic[1], g.periodic[2]};
  GeoCreateByStr(g.name, dims, periodic, &ld);
}

TestLattice::~TestLattice() { MemFree(&ld.nodeTypes); }

bool TestLattice::IsObstacle(int32_t x, int32_t y, int32_t z) const {
  return ld.nodeTypes[LatIndex(&ld, x, y, z)] == LatNodeObstacle;
}

TestThreads::TestThreads(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
TestThreads::~TestThreads() { omp_set_num_threads(saved); }

TestKernel::TestKernel(KernelInitFn i, KernelDeinitFn d, LatticeInfo* lattice, std::vector<std::string> words)
    : init(i), deinit(d), ld(lattice) {
  // The pointers refer to the by-value words, so they are valid only until the constructor
  // returns.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  CliParams cli{0, nullptr, (int32_t)argv.size(), argv.empty() ? nullptr : argv.data()};
  testing::internal::CaptureStdout();
  init(ld, &kd, &cli);
  setupOutput = testing::internal::GetCapturedStdout();
}

TestKernel::~TestKernel() {
  deinit(ld, &kd);
  EXPECT_EQ(kd, nullptr);
}

void TestKernel::Run(int32_t steps, double omega) {
  RunParams params{omega, 1.0, 1.0, 1e-5, steps, 100};
  kd->kernel(ld, kd, &params);
}

std::vector<double> NodeSnapshot(const TestLattice& l, KernelData* kd) {
  std::vector<double> all;
  double f[N_D3Q19];
  for (int32_t z = 0; z < l.ld.dims[2]; ++z)
    for (int32_t y = 0; y < l.ld.dims[1]; ++y)
      for (int32_t x = 0; x < l.ld.dims[0]; ++x) {
        // Obstacles add nothing, so entries of two snapshots line up only if their lattices have
        // the same obstacles. A 20x20x20 channel gives 6480 * 19 = 123120 values.
        if (l.IsObstacle(x, y, z)) continue;
        kd->getNode(kd, x, y, z, f);
        all.insert(all.end(), f, f + N_D3Q19);
      }
  return all;
}

double MaxRelativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = a.size() == b.size() ? 0.0 : INFINITY;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // The floor of 1e-3 keeps tiny references from inflating the result: a = 1e-5 against b = 0
    // counts as 0.01.
    const double diff = std::abs(a[i] - b[i]) / std::max(std::abs(b[i]), 1e-3);
    // Returned at once because std::max(worst, NaN) would keep worst and hide the NaN.
    if (std::isnan(diff)) return diff;
    worst = std::max(worst, diff);
  }
  return worst;
}
