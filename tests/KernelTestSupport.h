// Lattices, thread teams, kernel states and snapshots shared by the kernel family tests.
#pragma once

#include <string>
#include <vector>

#include "driver/Kernel.h"

// A geometry by its name on the command line, with its extents and periodic flags.
struct TestGeometry {
  const char* name;
  int32_t dims[3];
  int32_t periodic[3];
};

std::string Describe(const TestGeometry& g);

// The LatticeInfo the geometry builder makes of a TestGeometry.
struct TestLattice {
  LatticeInfo ld{};
  explicit TestLattice(const TestGeometry& g);
  ~TestLattice();
  TestLattice(const TestLattice&) = delete;
  TestLattice& operator=(const TestLattice&) = delete;
  bool IsObstacle(int32_t x, int32_t y, int32_t z) const;
};

// The OpenMP thread count, as the driver sets it, for the lifetime of the object.
struct TestThreads {
  int saved;
  explicit TestThreads(int n);
  ~TestThreads();
};

// A kernel state built by a family's init with the given kernel words; the set-up report is
// captured in setupOutput. The deinit runs at the end.
struct TestKernel {
  KernelInitFn init;
  KernelDeinitFn deinit;
  LatticeInfo* ld;
  KernelData* kd = nullptr;
  std::string setupOutput;
  TestKernel(KernelInitFn i, KernelDeinitFn d, LatticeInfo* lattice, std::vector<std::string> words = {});
  ~TestKernel();
  TestKernel(const TestKernel&) = delete;
  TestKernel& operator=(const TestKernel&) = delete;
  void Run(int32_t steps, double omega = 1.3);
};

// getNode of every non-obstacle node, in lattice order.
std::vector<double> NodeSnapshot(const TestLattice& l, KernelData* kd);

// The largest |a - b| / max(|b|, 1e-3), NaN if one is, infinite for different sizes.
double MaxRelativeDifference(const std::vector<double>& a, const std::vector<double>& b);
