// The rates the registry states for each kernel against the steps the kernel runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/D3Q19.h"
#include "driver/Main.h"
#include "kernels/Trt.h"
#include "tests/KernelTestSupport.h"
#include "tests/ReferenceLbm.h"

namespace {

std::string Describe(KernelRates r) {
  const auto set = [](TrtRateSet s) { return s == TrtRateSet::Fixed ? std::string("fixed") : std::string("derived"); };
  return set(r.even) + " even, " + set(r.odd) + " odd";
}

// The same PDFs at every node, away from equilibrium in both the symmetric and the
// antisymmetric parts and with a velocity.
void SetUniformState(ReferenceLbm& ref, const TestLattice& l) {
  double f[N_D3Q19];
  for (int d = 0; d < N_D3Q19; ++d) f[d] = D3Q19Weight(d) * (1.0 + 0.1 * std::sin(1.7 * d + 0.3));
  for (int32_t z = 0; z < l.ld.dims[2]; ++z)
    for (int32_t y = 0; y < l.ld.dims[1]; ++y)
      for (int32_t x = 0; x < l.ld.dims[0]; ++x) ref.SetNode(x, y, z, f);
}

}  // namespace

// On a lattice that is fluid and periodic everywhere a uniform state stays uniform and streaming
// leaves it alone, so one pair of steps shows the rates of both, whatever the kernel's layout
// and pattern: its symmetric parts relax by (1 - omegaEven) and its antisymmetric ones by
// (1 - omegaOdd) in each step. At the two -omega values the three schedules give different
// results, and only the one the registry states matches the kernel's. (A pair shows the
// product of its two steps; which step of a pair takes which set the family tests check.)
TEST(KernelRates, TheRegistryStatesTheRatesOfEveryKernelsSteps) {
  const KernelRates schedules[] = {kRatesFixed, kRatesDerived, kRatesFixedEvenDerivedOdd};
  const TestGeometry g{"fluid", {6, 5, 8}, {1, 1, 1}};
  for (int i = 0; i < g_nKernels; ++i) {
    for (const int threads : {1, 3}) {
      for (const double omega : {1.2, 0.7}) {
        SCOPED_TRACE(std::string(g_kernels[i].name) + ", " + std::to_string(threads) + " threads, omega " +
                     std::to_string(omega));
        TestThreads t(threads);
        TestLattice l(g);
        ReferenceLbm start(l.ld);
        SetUniformState(start, l);
        TestKernel k(g_kernels[i].init, g_kernels[i].deinit, &l.ld);
        start.CopyTo(k.kd);
        testing::internal::CaptureStdout();  // the gather kernels print a header at every call
        k.Run(2, omega);
        testing::internal::GetCapturedStdout();

        std::vector<std::string> matching;
        for (const KernelRates s : schedules) {
          ReferenceLbm ref = start;
          ref.RunPullSteps(2, [&](int32_t step) { return TrtRatesOf(step % 2 == 0 ? s.even : s.odd, omega); });
          if (ref.MaxRelativeDifference(k.kd) < 1e-12) matching.push_back(Describe(s));
        }
        EXPECT_EQ(matching, std::vector<std::string>{Describe(g_kernelRates[i])});
      }
    }
  }
}
