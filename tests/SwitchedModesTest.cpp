// -verify, -vtk and -statistics in the builds that switch them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/Main.h"
#include "tests/Support.h"

namespace {

[[maybe_unused]] ProcessResult RunDense(const std::vector<std::string>& args) { return RunProgram(CALMORA_DENSE_BIN, args); }

[[maybe_unused]] bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

[[maybe_unused]] std::vector<std::string> LinesStartingWith(const ProcessResult& r, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& l : r.OutLines())
    if (StartsWith(l, prefix)) found.push_back(l);
  return found;
}

[[maybe_unused]] double ErrorNorm(const ProcessResult& r) {
  const std::string prefix = "# Kernel validation: L2 error norm of relative error: ";
  const auto lines = LinesStartingWith(r, prefix);
  return lines.size() == 1 ? strtod(lines[0].c_str() + prefix.size(), nullptr) : -1.0;
}

#ifdef VERIFICATION

// Every kernel of the registry passes -verify on the default scenario.
TEST(Verify, EveryBuiltKernelPasses) {
  ProcessResult list = RunCalmora({"-list"});
  ASSERT_EQ(list.status, 0);
  const auto lines = list.OutLines();
  ASSERT_FALSE(lines.empty());
  int verified = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!StartsWith(lines[i], "   ")) continue;
    const std::string name = lines[i].substr(3);
    ProcessResult r = RunCalmora({"-verify", "-kernel", name});
    SCOPED_TRACE(name + "\n" + r.out + r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
    ++verified;
  }
  RecordProperty("kernels_verified", verified);
  printf("verified %d kernels of the registry\n", verified);
}

TEST(Verify, DefaultScenarioWithBothRateSets) {
  // The norm of each rate set in its steady state (the wall position of the fixed rates is
  // further off).
  const struct {
    const char* kernel;
    double minNorm, maxNorm;
  } cases[] = {{"dense-fixed", 0.052, 0.062}, {"dense-derived", 0.026, 0.034}};
  for (const auto& c : cases) {
    ProcessResult r = RunDense({"-verify", "-kernel", c.kernel, "-periodic-z"});
    SCOPED_TRACE(std::string(c.kernel) + "\n" + r.out + r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.HasOutLine("# - iterations:        10000"));
    EXPECT_TRUE(r.HasOutLine("#   dimensions:        4 x 16 x 16 (x, y, z)"));
    EXPECT_TRUE(r.HasOutLine("#   periodicity:       x: 1 y: 1 z: 0"));
    EXPECT_TRUE(r.HasOutLine("#   omega:             1.800000"));
    EXPECT_TRUE(r.HasOutLine("# Kernel validation: writing profile to flow-profile.dat"));
    EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
    const double norm = ErrorNorm(r);
    EXPECT_GT(norm, c.minNorm);
    EXPECT_LT(norm, c.maxNorm);
    EXPECT_EQ(SplitLines(r.File("flow-profile.dat")).size(), 4u + 16u);
    // The verdict comes after the final statistics, before the report.
    const auto out = r.OutLines();
    ASSERT_GE(out.size(), 2u);
    const auto at = [&](const std::string& prefix) {
      return std::find_if(out.begin(), out.end(), [&](const std::string& l) { return StartsWith(l, prefix); });
    };
    EXPECT_LT(at("# iter: 10000   avg density: "), at("# Kernel validation: passed"));
    EXPECT_TRUE(StartsWith(out.back(), "P:   "));
    EXPECT_TRUE(r.HasOutLine("#   iterations:        \t10000  "));
  }
}

TEST(Verify, GivenOptionsOverrideTheScenario) {
  // Odd sizes are centred correctly; two threads share the body force.
  ProcessResult r = RunDense({"-verify", "-kernel", "dense-derived", "-dims", "3x15x15", "-omega", "1.6", "-iterations",
                              "6000", "-t", "2", "-x-force", "-2e-5"});
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.HasOutLine("# - iterations:        6000"));
  EXPECT_TRUE(r.HasOutLine("#   dimensions:        3 x 15 x 15 (x, y, z)"));
  EXPECT_TRUE(r.HasOutLine("#   omega:             1.600000"));
  EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
}

// At omega 1.0 the force of a pair is large against the profile near the walls: the momentum
// between pairs, xForce below the pair's mean, would be far off there.
TEST(Verify, TheMeanMomentumOfAPairIsCompared) {
  ProcessResult r = RunDense({"-verify", "-kernel", "dense-derived", "-omega", "1.0", "-iterations", "1000"});
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
  EXPECT_LT(ErrorNorm(r), 0.035);
}

// The analytic profile has the viscosity of -omega, a kernel that of the even rate of its
// steps: a kernel with fixed rates in any step is refused at any -omega but the fixed 1.8,
// before any set-up; the others are checked at any -omega.
TEST(Verify, OnlyKernelsThatFollowOmegaInEveryStepAreCheckedAtAnotherViscosity) {
  for (int i = 0; i < g_nKernels; ++i) {
    const std::string name = g_kernels[i].name;
    for (const char* omega : {"1.2", "1.8"}) {
      ProcessResult r = RunCalmora({"-verify", "-kernel", name, "-omega", omega, "-iterations", "2"});
      SCOPED_TRACE(name + " -omega " + omega + "\n" + r.out + r.err);
      const bool refused = !FollowsOmega(g_kernelRates[i]) && std::string(omega) != "1.8";
      EXPECT_EQ(r.status, 1);  // two steps are far from the steady profile
      const auto out = r.OutLines();
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(StartsWith(out.back(), "ERROR: -verify -omega "), refused) << out.back();
      EXPECT_EQ(r.out.find("# - geometry:") == std::string::npos, refused);
    }
  }
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"-kernel", "push-soa", "-omega", "1.0"},
       "ERROR: -verify -omega 1.000000: kernel push-soa runs the fixed rates 1.8/1.6 in every step; only kernels "
       "whose every step follows -omega can be checked at another viscosity than that of -omega 1.8."},
      {{"-kernel", "LIST-PULL-SPLIT-NT-2S-SOA", "-omega", "1.79"},
       "ERROR: -verify -omega 1.790000: kernel list-pull-split-nt-2s-soa runs the fixed rates 1.8/1.6 in every step; "
       "only kernels whose every step follows -omega can be checked at another viscosity than that of -omega 1.8."},
      {{"-omega", "0.6", "-kernel", "aa-vec-soa", "-dims", "4x20x20"},
       "ERROR: -verify -omega 0.600000: kernel aa-vec-soa runs the fixed rates 1.8/1.6 in the even step and the "
       "rates derived from -omega in the odd step; only kernels whose every step follows -omega can be checked at "
       "another viscosity than that of -omega 1.8."},
  };
  for (const auto& c : refusals) {
    ProcessResult r = RunCalmora(With({"-verify"}, c.args));
    SCOPED_TRACE(r.out + r.err);
    EXPECT_EQ(r.status, 1);
    const auto out = r.OutLines();
    ASSERT_EQ(out.size(), 3u);  // the empty line, the version line and the refusal
    EXPECT_EQ(out[2], c.message);
  }
}

// Each group at its own viscosity: a kernel with derived rates in every step against the
// profile of another -omega, the others at the fixed omegaEven 1.8 given explicitly.
TEST(Verify, KernelsPassAtTheViscosityTheyRun) {
  const struct {
    std::vector<std::string> args;
    double maxNorm;
  } cases[] = {
      {{"-kernel", "blk-push-soa", "-omega", "1.0", "-iterations", "4000"}, 0.035},
      {{"-kernel", "push-soa", "-omega", "1.8"}, 0.06},
      {{"-kernel", "aa-vec-soa", "-omega", "1.8"}, 0.045},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunCalmora(With({"-verify"}, c.args));
    SCOPED_TRACE(r.out + r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
    EXPECT_LT(ErrorNorm(r), c.maxNorm);
  }
}

TEST(Verify, ScenarioErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"-geometry", "box"},
      {"-geometry", "pipe"},
      {"-geometry", "blocks"},
      {"-dims", "4x16x8"},
      {"-dims", "4x8x16"},
      {"-dims", "4x2x2"},  // walls only
      {"-dims", "4x1x1"},
      {"-x-force", "0"},
      {"-x-force", "-0.0"},
  };
  for (auto args : cases) {
    args.insert(args.begin(), {"-verify", "-kernel", "dense-fixed"});
    ProcessResult r = RunDense(args);
    SCOPED_TRACE(args[3] + " " + args[4] + "\n" + r.out);
    EXPECT_EQ(r.status, 1);
    const auto out = r.OutLines();
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(StartsWith(out.back(), "ERROR: "));
    EXPECT_EQ(r.out.find("# - geometry:"), std::string::npos);  // refused before any set-up
  }
  // Any spelling the geometry builder takes for the channel is a channel.
  ProcessResult r = RunDense({"-verify", "-kernel", "dense-fixed", "-geometry", "Channel", "-iterations", "2"});
  EXPECT_NE(r.out.find("# starting kernel..."), std::string::npos);
}

TEST(Verify, OddIterationCountIsRaised) {
  ProcessResult r = RunDense({"-verify", "-kernel", "dense-fixed", "-iterations", "9"});
  const auto out = r.OutLines();
  EXPECT_TRUE(r.HasOutLine("WARNING: -verify runs the time steps in pairs: 10 iterations instead of 9.")) << r.out;
  EXPECT_TRUE(r.HasOutLine("# - iterations:        10"));
  EXPECT_EQ(r.status, 1);  // ten steps are far from the steady profile
}

#endif  // VERIFICATION

#if defined(VERIFICATION) && defined(VTK_OUTPUT)

// A failed check keeps the state that failed: the final statistics and VTK file come first.
TEST(Verify, AFailureWritesTheFinalStateFirst) {
  ProcessResult r = RunDense({"-verify", "-vtk", "-kernel", "dense-fixed", "-iterations", "10"});
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 1);
  const auto out = r.OutLines();
  ASSERT_GE(out.size(), 3u);
  EXPECT_TRUE(StartsWith(out[out.size() - 3], "# iter:   10   avg density: "));
  EXPECT_EQ(out[out.size() - 2], "# VTK: writing file vtk/file-0010.vtk");
  EXPECT_TRUE(StartsWith(out.back(), "ERROR: verification failed, L2 error norm "));
  EXPECT_TRUE(StartsWith(r.File("ux-progress.dat"), "10 "));
  EXPECT_TRUE(StartsWith(r.File("density-ux.dat"),
                         "# Average density and average x velocity over each cross section in x direction. Snapshot "
                         "taken at iteration 10.\n"));
  EXPECT_EQ(r.File("vtk/file-0010.vtk").size(), r.File("vtk/file-0000.vtk").size());
  EXPECT_EQ(SplitLines(r.File("flow-profile.dat")).size(), 4u + 16u);
}

#endif

#ifdef VTK_OUTPUT

TEST(Vtk, InitialAndFinalState) {
  ProcessResult r = RunDense({"-vtk", "-kernel", "dense-fixed", "-dims", "3x4x5", "-iterations", "7"});
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.HasOutLine("# created directory vtk."));
  EXPECT_TRUE(r.HasOutLine("# VTK: writing file vtk/file-0000.vtk"));
  EXPECT_TRUE(r.HasOutLine("# VTK: writing file vtk/file-0007.vtk"));
  // 3 x 4 x 5 nodes of 1 + 8 + 24 bytes and the text lines.
  const size_t size = r.File("vtk/file-0000.vtk").size();
  EXPECT_GT(size, 60u * 33u);
  EXPECT_EQ(r.File("vtk/file-0007.vtk").size(), size);
}

#endif  // VTK_OUTPUT

#ifdef STATISTICS

TEST(Statistics, PeriodicStatisticsBetweenChunks) {
  const struct {
    const char* iterations;
    std::vector<std::string> densityLines;
    std::vector<std::string> progress;
  } cases[] = {
      {"250", {"# iter:  100", "# iter:  200", "# iter:  250"}, {"100 ", "200 ", "250 "}},
      {"200", {"# iter:  100", "# iter:  200"}, {"100 ", "200 "}},
      {"99", {"# iter:   99"}, {"99 "}},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunDense({"-statistics", "-kernel", "dense-fixed", "-dims", "4x4x4", "-iterations", c.iterations});
    SCOPED_TRACE(r.out + r.err);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> density;
    for (const auto& l : LinesStartingWith(r, "# iter: ")) density.push_back(l.substr(0, 12));
    EXPECT_EQ(density, c.densityLines);
    std::vector<std::string> progress;
    for (const auto& l : SplitLines(r.File("ux-progress.dat"))) progress.push_back(l.substr(0, l.find(' ') + 1));
    EXPECT_EQ(progress, c.progress);
  }
}

#endif  // STATISTICS

#if defined(VERIFICATION) && defined(VTK_OUTPUT) && defined(STATISTICS)

TEST(SwitchedModes, AllThreeTogether) {
  ProcessResult r = RunDense({"-verify", "-vtk", "-statistics", "-kernel", "dense-derived", "-iterations", "8000"});
  SCOPED_TRACE(r.err);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
  // Density 1 everywhere from the start, kept by the run.
  const auto density = LinesStartingWith(r, "# iter: ");
  ASSERT_EQ(density.size(), 80u);
  EXPECT_EQ(density.front(), "# iter:  100   avg density: 1.000000e+00");
  EXPECT_EQ(density.back(), "# iter: 8000   avg density: 1.000000e+00");
  EXPECT_EQ(SplitLines(r.File("ux-progress.dat")).size(), 80u);
  EXPECT_TRUE(r.HasOutLine("# VTK: writing file vtk/file-0000.vtk"));
  EXPECT_TRUE(r.HasOutLine("# VTK: writing file vtk/file-8000.vtk"));
}

#endif

}  // namespace
