// -verify, -vtk and -statistics in the builds that switch them on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/Main.h"
#include "driver/Verify.h"
#include "tests/Support.h"

namespace {

// The attribute on these helpers keeps builds with the modes switched off, where no test below
// calls them, free of unused-function warnings.
[[maybe_unused]] ProcessResult RunDense(const std::vector<std::string>& args) { return RunProgram(CALMORA_DENSE_BIN, args); }

[[maybe_unused]] bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

[[maybe_unused]] std::vector<std::string> LinesStartingWith(const ProcessResult& r, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& l : r.OutLines())
    if (StartsWith(l, prefix)) found.push_back(l);
  return found;
}

// Gives -1.0 when the norm line is missing or printed more than once, a value no real norm can
// take.
[[maybe_unused]] double ErrorNorm(const ProcessResult& r) {
  const std::string prefix = "# Kernel validation: L2 error norm of relative error: ";
  const auto lines = LinesStartingWith(r, prefix);
  return lines.size() == 1 ? strtod(lines[0].c_str() + prefix.size(), nullptr) : -1.0;
}

#ifdef VERIFICATION

// Every kernel of the registry passes -verify on the default scenario, with the norm of its rate
// group.
TEST(Verify, EveryBuiltKernelPasses) {
  ProcessResult list = RunCalmora({"-list"});
  ASSERT_EQ(list.status, 0);
  const auto lines = list.OutLines();
  ASSERT_FALSE(lines.empty());
  int verified = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!StartsWith(lines[i], "   ")) continue;
    const std::string name = lines[i].substr(3);
    int row = 0;
    while (row < g_nKernels && name != g_kernels[row].name) ++row;
    ASSERT_LT(row, g_nKernels) << name;
    const KernelRates rates = g_kernelRates[row];
    const char* norm = FollowsOmega(rates)                ? "3.014993e-02"
                       : rates.odd == TrtRateSet::Derived ? "4.205164e-02"
                                                          : "5.695174e-02";
    ProcessResult r = RunCalmora({"-verify", "-kernel", name});
    SCOPED_TRACE(name + "\n" + r.out + r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.HasOutLine("# - iterations:        10000"));
    EXPECT_TRUE(r.HasOutLine(std::string("# Kernel validation: L2 error norm of relative error: ") + norm));
    EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
    ++verified;
  }
  RecordProperty("kernels_verified", verified);
  printf("verified %d kernels of the registry\n", verified);
}

// What -verify makes of a kernel of each rate group on a channel, at an -omega and an -x-force: a
// pass only where it can judge the kernel; a refusal before any set-up where it cannot; "not
// settled" when -iterations stops the flow short. A correct kernel never gets "verification
// failed".
TEST(Verify, JudgesOnlyWhatItCanCheck) {
  enum Outcome { Passes, Refused, NotSettled };
  // The forces at the ends of the range on the default channel at omega 1.8.
  const double perForce = VerifyPeakVelocity(16, 1.8, 1.0);
  const std::string weakest = VerifyShortest(kVerifyPeakMin / perForce * (1.0 + 1e-9)).text;
  const std::string strongest = VerifyShortest(kVerifyPeakMax / perForce * (1.0 - 1e-9)).text;
  const struct {
    const char* kernel;  // fixed rates: push-soa; derived: blk-push-soa; both: aa-vec-soa
    const char* dims;
    const char* omega;
    const char* iterations;
    std::string xForce;
    Outcome outcome;
    const char* threads = "1";
  } cases[] = {
      // No viscosity: the analytic profile would be 0 everywhere and nothing compared.
      {"blk-push-soa", nullptr, "0", nullptr, "", Refused},
      {"blk-push-soa", nullptr, "-0", nullptr, "", Refused},
      {"blk-push-soa", nullptr, "abc", nullptr, "", Refused},
      {"blk-push-soa", nullptr, "1e-320", nullptr, "", Refused},
      {"blk-push-soa", nullptr, "2", nullptr, "", Refused},
      {"blk-push-soa", nullptr, "1.5x", nullptr, "", Refused},
      {"blk-push-soa", nullptr, "1e-300", nullptr, "", Refused},  // would need ~1e302 steps
      // Forces outside the range, or no number.
      {"blk-push-soa", nullptr, nullptr, nullptr, "0", Refused},
      {"blk-push-soa", nullptr, nullptr, nullptr, "1e-17", Refused},  // rounding
      {"blk-push-soa", nullptr, nullptr, nullptr, "2.3e-308", Refused},
      {"blk-push-soa", nullptr, nullptr, nullptr, "0.1", Refused},  // far from incompressible
      {"blk-push-soa", nullptr, "1.95", nullptr, "100", Refused},
      {"blk-push-soa", nullptr, nullptr, nullptr, "nan", Refused},
      {"blk-push-soa", nullptr, nullptr, nullptr, "inf", Refused},
      {"blk-push-soa", nullptr, nullptr, nullptr, "1e-5x", Refused},
      {"push-soa", "4x64x64", nullptr, nullptr, "", Refused},  // the default force is too strong there
      // The ends of the force range.
      {"push-soa", nullptr, nullptr, nullptr, weakest, Passes},
      {"push-soa", nullptr, nullptr, nullptr, strongest, Passes},
      {"aa-vec-soa", nullptr, nullptr, nullptr, strongest, Passes, "3"},
      {"blk-push-soa", nullptr, nullptr, nullptr, "-" + strongest, Passes, "2"},
      // Wider channels and lower viscosities settle in more steps than the default channel.
      {"push-soa", "4x32x32", nullptr, nullptr, "", Passes},
      {"push-soa", "8x24x24", nullptr, nullptr, "", Passes},
      {"push-soa", "4x64x64", nullptr, nullptr, "3e-6", Passes, "4"},
      {"blk-push-soa", "4x64x64", "1.2", nullptr, "2e-5", Passes, "4"},
      {"blk-push-soa", nullptr, "1.95", nullptr, "5e-6", Passes},
      {"blk-push-soa", nullptr, "1.95", nullptr, "1e-5", Refused},  // a cell Reynolds number of 13
      {"blk-push-soa", nullptr, "1.99", nullptr, "3e-6", Refused},  // unstable at a peak velocity of 0.09
      {"blk-push-soa", nullptr, "1.99", nullptr, "2.2e-7", Passes},
      {"list-pull-split-nt-1s-soa", "4x5x5", "1.99", nullptr, "4.9e-6", Passes, "2"},
      {"list-pull-split-nt-1s-soa", "4x5x5", "1.99", nullptr, "7e-5", Refused, "2"},
      {"blk-push-soa", "4x15x15", "1.3", nullptr, "", Passes},
      {"blk-push-soa", nullptr, "0.05", nullptr, "", Passes},  // the collision relaxes slowly
      {"blk-push-soa", "4x5x5", "0.05", nullptr, "0.5", Passes},
      {"push-soa", "4x32x32", nullptr, "10000", "", NotSettled},
      {"push-soa", nullptr, nullptr, "100", "", NotSettled},
      {"blk-push-soa", nullptr, "1.95", "10000", "5e-6", NotSettled},
      {"push-soa", nullptr, nullptr, "20000", "", Passes},
      // The narrowest channel of each group, and one narrower.
      {"push-soa", "4x5x5", nullptr, nullptr, "", Passes},
      {"push-soa", "4x4x4", nullptr, nullptr, "", Refused},
      {"aa-vec-soa", "4x6x6", nullptr, nullptr, "", Passes, "2"},
      {"aa-vec-soa", "4x5x5", nullptr, nullptr, "", Refused},
      {"blk-push-soa", "4x5x5", "1.0", nullptr, "", Passes},
      {"blk-push-soa", "4x4x4", nullptr, nullptr, "", Refused},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-verify", "-kernel", c.kernel, "-t", c.threads};
    if (c.dims != nullptr) args = With(args, {"-dims", c.dims});
    if (c.omega != nullptr) args = With(args, {"-omega", c.omega});
    if (c.iterations != nullptr) args = With(args, {"-iterations", c.iterations});
    if (!c.xForce.empty()) args = With(args, {"-x-force", c.xForce});
    ProcessResult r = RunCalmora(args);
    const auto out = r.OutLines();
    std::string text;
    for (const auto& a : args) text += a + " ";
    SCOPED_TRACE(text + "\n" + r.out + r.err);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(r.out.find("ERROR: verification failed"), std::string::npos);
    switch (c.outcome) {
      case Passes:
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
        break;
      case Refused:
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(StartsWith(out.back(), "ERROR: -verify ")) << out.back();
        EXPECT_EQ(r.out.find("# - geometry:"), std::string::npos);
        break;
      case NotSettled:
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(StartsWith(out.back(), std::string("ERROR: -verify: the flow has not settled after ") +
                                               c.iterations + " steps, so nothing was verified"))
            << out.back();
        EXPECT_FALSE(r.HasOutLine("# Kernel validation: passed"));
        break;
    }
  }
}

// Kernels with one fault each fail on the default channel and on the narrowest one checked; the
// correct ones beside them pass. The rest PDF's gain shows in the mean density only.
TEST(Verify, FailsAKernelWithAFault) {
  const struct {
    const char* kernel;
    const char* verdict;  // nullptr: passes
  } cases[] = {
      {"dense-fixed", nullptr},
      {"dense-derived", nullptr},
      {"dense-viscosity-high", "ERROR: verification failed: the flow deviates from the discrete channel solution"},
      {"dense-viscosity-low", "ERROR: verification failed: the flow deviates from the discrete channel solution"},
      {"dense-fixed-viscosity-high", "ERROR: verification failed: the flow deviates from the discrete channel solution"},
      {"dense-fixed-viscosity-low", "ERROR: verification failed: the flow deviates from the discrete channel solution"},
      {"dense-wall-link", "ERROR: verification failed: the flow deviates from the discrete channel solution"},
      {"dense-crossing-stream", "ERROR: verification failed: "},
      {"dense-mass", "ERROR: verification failed: the mean density changed by "},
  };
  for (const auto& c : cases)
    for (const char* dims : {"4x16x16", "4x5x5"}) {
      ProcessResult r = RunDense({"-verify", "-kernel", c.kernel, "-dims", dims});
      SCOPED_TRACE(std::string(c.kernel) + " " + dims + "\n" + r.out + r.err);
      const auto out = r.OutLines();
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(LinesStartingWith(r, "# Kernel validation: deviation from the discrete channel solution: ").size(), 1u);
      EXPECT_EQ(LinesStartingWith(r, "# Kernel validation: mean density ").size(), 1u);
      if (c.verdict == nullptr) {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(StartsWith(out.back(), c.verdict)) << out.back();
        EXPECT_FALSE(r.HasOutLine("# Kernel validation: passed"));
      }
    }
}

// The refusals name the reason and what would be checked.
TEST(Verify, RefusalsNameTheirReason) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-kernel", "push-soa", "-omega", "1.0"},
       "ERROR: -verify -omega 1: kernel push-soa runs the fixed rates 1.8/1.6 in every step; only kernels "
       "whose every step follows -omega can be checked at another viscosity than that of -omega 1.8."},
      {{"-kernel", "LIST-PULL-SPLIT-NT-2S-SOA", "-omega", "1.79"},
       "ERROR: -verify -omega 1.79: kernel list-pull-split-nt-2s-soa runs the fixed rates 1.8/1.6 in every step; "
       "only kernels whose every step follows -omega can be checked at another viscosity than that of -omega 1.8."},
      {{"-omega", "0.6", "-kernel", "aa-vec-soa", "-dims", "4x20x20"},
       "ERROR: -verify -omega 0.6: kernel aa-vec-soa runs the fixed rates 1.8/1.6 in the even step and the "
       "rates derived from -omega in the odd step; only kernels whose every step follows -omega can be checked at "
       "another viscosity than that of -omega 1.8."},
      // The value compared, as typed.
      {{"-kernel", "push-soa", "-omega", "1.8000001"},
       "ERROR: -verify -omega 1.8000001: kernel push-soa runs the fixed rates 1.8/1.6 in every step; only kernels "
       "whose every step follows -omega can be checked at another viscosity than that of -omega 1.8."},
      {{"-kernel", "blk-push-soa", "-omega", "abc"}, "ERROR: -verify -omega abc: the value is not a number."},
      {{"-kernel", "blk-push-soa", "-omega", "-0"},
       "ERROR: -verify -omega -0: the check needs 0 < omega < 2, where the viscosity (1/omega - 1/2)/3 is positive "
       "and finite."},
      {{"-kernel", "blk-push-soa", "-omega", "1e-320"},
       "ERROR: -verify -omega 1e-320: the check needs 0 < omega < 2, where the viscosity (1/omega - 1/2)/3 is "
       "positive and finite."},
      {{"-kernel", "blk-push-soa", "-omega", "1e-300"},
       "ERROR: -verify -dims 4x16x16 -omega 1e-300: the flow would settle only after 1e+302 steps, more than "
       "-iterations can count (2147483647)."},
      {{"-kernel", "push-soa", "-dims", "4x4x4"},
       "ERROR: -verify -dims 4x4x4: the channel is too narrow to check kernel push-soa: with the fixed rates "
       "1.8/1.6 in every step the layers next to the walls overlap below nZ = 5, where the discrete channel "
       "solution is not known to the limit 0.001; the narrowest channel it checks is 4x5x5."},
      {{"-kernel", "aa-vec-soa", "-dims", "3x5x5"},
       "ERROR: -verify -dims 3x5x5: the channel is too narrow to check kernel aa-vec-soa: with the fixed rates "
       "1.8/1.6 in the even step and the rates derived from -omega in the odd step the layers next to the walls "
       "overlap below nZ = 6, where the discrete channel solution is not known to the limit 0.001; the narrowest "
       "channel it checks is 3x6x6."},
      {{"-kernel", "blk-pull-soa", "-dims", "4x4x4", "-omega", "1.2"},
       "ERROR: -verify -dims 4x4x4: the channel is too narrow to check kernel blk-pull-soa: with the rates derived "
       "from -omega in every step the layers next to the walls overlap below nZ = 5, where the discrete channel "
       "solution is not known to the limit 0.001; the narrowest channel it checks is 4x5x5."},
      {{"-kernel", "blk-push-soa", "-x-force", "1e-5x"}, "ERROR: -verify -x-force 1e-5x: the value is not a number."},
      {{"-kernel", "blk-push-soa", "-x-force", "0.001"},
       "ERROR: -verify -x-force 0.001: on -dims 4x16x16 at -omega 1.8 the peak velocity R^2 F/(2 nu) would be 1.32, "
       "outside the range 1e-06 to 0.1 that the check measures (0.1, or 8 nu where less); give an -x-force of "
       "magnitude 7.6e-10 to 7.5e-05."},
      {{"-kernel", "blk-push-soa", "-x-force", "-inf", "-dims", "4x64x64", "-omega", "1.99"},
       "ERROR: -verify -x-force -inf: on -dims 4x64x64 at -omega 1.99 the peak velocity R^2 F/(2 nu) would be inf, "
       "outside the range 1e-06 to 0.0067 that the check measures (0.1, or 8 nu where less); give an -x-force of "
       "magnitude 1.8e-12 to 1.1e-08."},
      {{"-kernel", "push-soa", "-periodic-z"},
       "ERROR: -verify -periodic-z: the check sets its own boundaries, walls at z = 0 and z = nZ-1 and periodic x "
       "and y, and a periodic z contradicts the walls."},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunCalmora(With({"-verify"}, c.args));
    SCOPED_TRACE(r.out + r.err);
    EXPECT_EQ(r.status, 1);
    const auto out = r.OutLines();
    ASSERT_EQ(out.size(), 3u);  // the empty line, the version line and the refusal
    EXPECT_EQ(out[2], c.message);
  }
  // A run stopped short names the steps the flow needs.
  ProcessResult r = RunCalmora({"-verify", "-kernel", "blk-push-soa", "-omega", "1.5", "-iterations", "300"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.HasOutLine("# Kernel validation: 300 steps, as -iterations asks; the flow of this channel settles in "
                           "3334."));
  EXPECT_EQ(r.OutLines().back(),
            "ERROR: -verify: the flow has not settled after 300 steps, so nothing was verified: this channel settles "
            "in 3334 steps at -omega 1.5 (run without -iterations, or with at least as many).");
}

// The plan comes before the first step, the verdict's measures before the verdict.
TEST(Verify, ThePlanFirstAndTheMeasuresBeforeTheVerdict) {
  ProcessResult r = RunCalmora({"-verify", "-kernel", "push-soa"});
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 0);
  const auto out = r.OutLines();
  const auto at = [&](const std::string& prefix) {
    return std::find_if(out.begin(), out.end(), [&](const std::string& l) { return StartsWith(l, prefix); }) -
           out.begin();
  };
  const auto plan = at("# Kernel validation: 10000 steps, in which the flow of this channel settles at -omega 1.8.");
  const auto start = at("# starting kernel...");
  const auto density = at("# Kernel validation: mean density 1.000000e+00 at the start, ");
  const auto deviation = at("# Kernel validation: deviation from the discrete channel solution: ");
  const auto passed = at("# Kernel validation: passed");
  EXPECT_LT(plan, start);
  EXPECT_LT(start, density);
  EXPECT_EQ(deviation, density + 1);
  EXPECT_EQ(passed, deviation + 1);
  ASSERT_LT(deviation, (long)out.size());
  EXPECT_TRUE(StartsWith(out[deviation].substr(out[deviation].find(" of the peak velocity")),
                         " of the peak velocity (limit 0.001)"));
}

TEST(Verify, DefaultScenarioWithBothRateSets) {
  // The norm of each rate set in its steady state (the wall position of the fixed rates is
  // further off).
  const struct {
    const char* kernel;
    double minNorm, maxNorm;
  } cases[] = {{"dense-fixed", 0.052, 0.062}, {"dense-derived", 0.026, 0.034}};
  for (const auto& c : cases) {
    ProcessResult r = RunDense({"-verify", "-kernel", c.kernel, "-periodic-x"});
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
  ProcessResult r = RunDense({"-verify", "-kernel", "dense-derived", "-omega", "1.0"});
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
  // Each entry is an option with a value the scenario refuses: not a plain channel, a cross
  // section that is not square, no fluid left, or no driving force. -0.0 is listed because it
  // compares equal to zero.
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
    // Three words go in front, so the option and its value are args[3] and args[4] in the trace.
    // args is a copy, so the table stays unchanged.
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
  // 9 is odd and goes up to 10, the next even count, which the set-up report then shows.
  ProcessResult r = RunDense({"-verify", "-kernel", "dense-fixed", "-iterations", "9"});
  const auto out = r.OutLines();
  EXPECT_TRUE(r.HasOutLine("WARNING: -verify runs the time steps in pairs: 10 iterations instead of 9.")) << r.out;
  EXPECT_TRUE(r.HasOutLine("# - iterations:        10"));
  EXPECT_EQ(r.status, 1);  // ten steps are far from the steady profile
}

#endif  // VERIFICATION

#if defined(VERIFICATION) && defined(VTK_OUTPUT)

// A failed check keeps the state that failed: the final statistics and VTK file come first. The
// misstated kernel runs the fixed rates where -verify expects those of -omega 1.0; a flow stopped
// short is not judged at all, and its state is kept the same way.
TEST(Verify, AFailureWritesTheFinalStateFirst) {
  const struct {
    std::vector<std::string> args;
    const char* iteration;
    const char* verdict;
  } cases[] = {
      {{"-kernel", "dense-misstated", "-omega", "1.0"}, "1112",
       "ERROR: verification failed: the flow deviates from the discrete channel solution by "},
      {{"-kernel", "dense-fixed", "-iterations", "10"}, "10", "ERROR: -verify: the flow has not settled after 10 "},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunDense(With({"-verify", "-vtk"}, c.args));
    SCOPED_TRACE(r.out + r.err);
    EXPECT_EQ(r.status, 1);
    const auto out = r.OutLines();
    ASSERT_GE(out.size(), 3u);
    char vtk[64];
    snprintf(vtk, sizeof vtk, "# VTK: writing file vtk/file-%04d.vtk", atoi(c.iteration));
    const auto profile = std::find(out.begin(), out.end(), "# Kernel validation: writing profile to flow-profile.dat");
    ASSERT_NE(profile, out.end());
    EXPECT_TRUE(StartsWith(*(profile - 2), "# iter: ")) << *(profile - 2);
    EXPECT_EQ(*(profile - 1), vtk);
    EXPECT_TRUE(StartsWith(out.back(), c.verdict));
    EXPECT_TRUE(StartsWith(r.File("ux-progress.dat"), std::string(c.iteration) + " "));
    EXPECT_TRUE(StartsWith(r.File("density-ux.dat"),
                           "# Average density and average x velocity over each cross section in x direction. "
                           "Snapshot taken at iteration " +
                               std::string(c.iteration) + ".\n"));
    // The files differ only in the width of the iteration number of the comment line ("% 4d").
    char first[16], last[16];
    const size_t widthDiff = (size_t)(snprintf(last, sizeof last, "% 4d", atoi(c.iteration)) -
                                      snprintf(first, sizeof first, "% 4d", 0));
    EXPECT_EQ(r.File(vtk + 20).size(), r.File("vtk/file-0000.vtk").size() + widthDiff);
    EXPECT_EQ(SplitLines(r.File("flow-profile.dat")).size(), 4u + 16u);
  }
}

#endif

#ifdef VTK_OUTPUT

// With standard output closed at start, no data file may take descriptor 1, or the buffered
// report would go into it. The first VTK file is a FIFO here, larger than its buffer, so that the
// run waits in it while the test looks at what descriptor 1 of the run is.
TEST(ClosedStandardOutput, NoDataFileTakesItsDescriptor) {
  char dir[] = "/tmp/calmora-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string vtkDir = std::string(dir) + "/vtk", fifoName = vtkDir + "/file-0000.vtk";
  ASSERT_EQ(mkdir(vtkDir.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifoName.c_str(), 0600), 0);
  const int fifo = open(fifoName.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(dir) != 0 || null < 0 || dup2(null, 2) < 0) _exit(127);
    close(null);
    close(fifo);
    close(1);
    execl(CALMORA_BIN, CALMORA_BIN, "-vtk", "-dims", "4x40x40", "-iterations", "2", (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  pollfd p = {fifo, POLLIN, 0};
  const bool writing = poll(&p, 1, 60000) == 1 && (p.revents & POLLIN);
  char target[4096] = "";
  if (writing) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/1";
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
  }
  fcntl(fifo, F_SETFL, 0);
  char buffer[65536];
  while (read(fifo, buffer, sizeof buffer) > 0) {
  }
  close(fifo);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(writing);
  EXPECT_STREQ(target, "/dev/null");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;  // the report was lost
}

TEST(Vtk, InitialAndFinalState) {
  ProcessResult r = RunDense({"-vtk", "-kernel", "dense-fixed", "-dims", "3x4x5", "-iterations", "7"});
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.HasOutLine("# created directory vtk."));
  EXPECT_TRUE(r.HasOutLine("# VTK: writing file vtk/file-0000.vtk"));
  EXPECT_TRUE(r.HasOutLine("# VTK: writing file vtk/file-0007.vtk"));
  // 3 x 4 x 5 nodes of 1 + 8 + 24 bytes and the text lines.
  const size_t size = r.File("vtk/file-0000.vtk").size();
  // 60 nodes * 33 bytes = 1980 bytes of values; the text lines make the file larger than that.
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

#if defined(VERIFICATION) && defined(STATISTICS)

// With standard output closed at start, the run ends with the lost-output line and status 1, and
// the data files hold their own lines only (ClosedStandardOutput below shows which descriptor a
// data file gets).
TEST(Verify, NoDataFileTakesAClosedStandardOutput) {
  ProcessResult r = RunProgram(
      "/bin/sh", {"-c", "exec \"$0\" -verify -statistics -kernel blk-push-soa -iterations 19300 >&-", CALMORA_BIN});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: writing standard output failed.\n");
  const std::string profile = r.File("flow-profile.dat");
  EXPECT_EQ(SplitLines(profile).size(), 4u + 16u) << profile;
  EXPECT_EQ(profile.find("# iter:"), std::string::npos);
  EXPECT_EQ(SplitLines(r.File("ux-progress.dat")).size(), 193u);
}

#endif

#if defined(VERIFICATION) && defined(VTK_OUTPUT) && defined(STATISTICS)

TEST(SwitchedModes, AllThreeTogether) {
  ProcessResult r = RunDense({"-verify", "-vtk", "-statistics", "-kernel", "dense-derived"});
  SCOPED_TRACE(r.err);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.HasOutLine("# Kernel validation: passed"));
  // Density 1 everywhere from the start, kept by the run.
  const auto density = LinesStartingWith(r, "# iter: ");
  ASSERT_EQ(density.size(), 100u);
  EXPECT_EQ(density.front(), "# iter:  100   avg density: 1.000000e+00");
  EXPECT_EQ(density.back(), "# iter: 10000   avg density: 1.000000e+00");
  EXPECT_EQ(SplitLines(r.File("ux-progress.dat")).size(), 100u);
  EXPECT_TRUE(r.HasOutLine("# VTK: writing file vtk/file-0000.vtk"));
  EXPECT_TRUE(r.HasOutLine("# VTK: writing file vtk/file-10000.vtk"));
}

#endif

}  // namespace
