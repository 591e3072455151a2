// A deliberately plain D3Q19 TRT stepper for the kernel tests, written from the physics and
// independent of every kernel family: nX*nY*nZ nodes of 19 PDFs each, no ghost layer, inner
// coordinates, the node types and periodic flags of a LatticeInfo.
//
// A step in the pull formulation collides every non-obstacle node, then streams: PDF d of node
// p comes from p - c_d, wrapped along the periodic axes; where that is an obstacle node the
// PDF bounces back halfway (p's own post-collision PDF of the opposite direction); where it
// lies beyond a face that is not periodic 0.0 comes in. Between two pull steps the state is
// the post-stream, pre-collision one, which is what the two-lattice accessors address.
// Collide() and Stream() are public so that a family whose state sits at another point of the
// step can compose its own sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "driver/Kernel.h"
#include "kernels/Trt.h"

class ReferenceLbm {
 public:
  explicit ReferenceLbm(const LatticeInfo& ld);

  int32_t Dim(int axis) const { return dims_[axis]; }
  bool IsObstacle(int32_t x, int32_t y, int32_t z) const;

  void SetNode(int32_t x, int32_t y, int32_t z, const double f[19]);
  void GetNode(int32_t x, int32_t y, int32_t z, double f[19]) const;

  // Pseudo-random state near rest at density about 1 with small velocities, on every
  // non-obstacle node (obstacle nodes hold 0).
  void SetRandomState(uint32_t seed);

  // TRT collision of every non-obstacle node with the given rates.
  void Collide(TrtRates rates);
  // Pull streaming with halfway bounce-back and periodic wrap, as described above.
  void Stream();
  // One pull-formulation step: Collide, then Stream.
  void PullStep(TrtRates rates);
  // Runs steps pull steps; rates(i) gives the rates of step i (counted from 0).
  void RunPullSteps(int32_t steps, const std::function<TrtRates(int32_t)>& rates);

  // Writes the state of every non-obstacle node into a kernel state through setNode.
  void CopyTo(KernelData* kd) const;
  // The largest |kernel - reference| / max(|reference|, floor) over every non-obstacle node and
  // direction, read through getNode.
  double MaxRelativeDifference(KernelData* kd, double floor = 1e-3) const;

 private:
  size_t Index(int32_t x, int32_t y, int32_t z) const;

  int32_t dims_[3];
  int32_t periodic_[3];
  std::vector<int32_t> types_;
  std::vector<double> f_;  // 19 per node, node index (z*nY + y)*nX + x
};
