// The command line of calmora, run as a subprocess.
#include <gtest/gtest.h>

#include <regex.h>
#include <string>
#include <vector>

#include "driver/Base.h"
#include "tests/Support.h"

namespace {

// Compared line by line and character for character, tabs and empty lines included, so a change to
// the driver's usage text has to be repeated here.
const std::vector<std::string> kUsage = {
    "Usage:",
    "./calmora -list",
    "./calmora ",
    "      [-dims XxYyZ] [-geometry box|channel|pipe|blocks[-value]] [-iterations <iterations>] [-lattice-dump-ascii]",
    "      [-rho-in <density>] [-rho-out <density] [-omega <omega>] [-kernel <kernel>]",
    "      [-periodic-x]",
    "      [-t <number of threads>]",
    "      [-pin core{,core}*]",
    "      -- <kernel specific parameters>",
    "",
    "-list           List available kernels.",
    "",
    "-dims XxYxZ\t\tSpecify geometry dimensions.",
    "",
    "-geometry blocks-<value>",
    "                Geometetry with blocks of size <value> regularily layout out.",
    "",
};

// Holds the registry order, which the -list test compares exactly. The gather rows sit at index 4
// when they are compiled in, and the count check further down relies on that position.
const std::vector<std::string> kKernels = {
    "list-aa-pv-soa", "list-aa-ria-soa", "list-aa-soa", "list-aa-aos",
#ifdef VECTOR_AVX512_GATHER
    "list-aa-pv-gather-aosoa", "list-aa-pv-gather-soa", "list-aa-pv-gather-hybrid-soa",
#endif
    "list-pull-split-nt-1s-soa", "list-pull-split-nt-2s-soa", "list-push-soa", "list-push-aos", "list-pull-soa",
    "list-pull-aos", "push-soa", "push-aos", "pull-soa", "pull-aos", "blk-push-soa", "blk-push-aos", "blk-pull-soa",
    "blk-pull-aos", "aa-aos", "aa-soa", "aa-vec-soa", "aa-vec-sl-soa",
};

// POSIX extended regular expression match of a whole line.
bool MatchesLine(const std::string& line, const char* pattern) {
  regex_t rx;
  // A pattern that does not compile counts as no match, so a mistake in it fails the test instead
  // of passing unnoticed.
  if (regcomp(&rx, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
  // regexec also accepts a match inside the line; it is the ^ and $ in the pattern that make it
  // cover the whole line.
  const bool ok = regexec(&rx, line.c_str(), 0, nullptr, 0) == 0;
  regfree(&rx);
  return ok;
}

void ExpectVersionHeader(const std::vector<std::string>& lines) {
  // A failed ASSERT leaves only this helper, and the calling test goes on, so callers still have
  // to cope with short output.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "");
  // The day may start with a space because the compiler's date macro pads single digits that way.
  EXPECT_TRUE(MatchesLine(lines[1], "^# Calmora 0\\.1, compiled [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} "
                                    "[0-9]{2}:[0-9]{2}:[0-9]{2}, type: benchmark$"))
      << lines[1];
}

// Standard output after the version header.
std::vector<std::string> Body(const ProcessResult& r) {
  auto lines = r.OutLines();
  // Output shorter than the header is returned unchanged, so a failing comparison shows what the
  // program did print.
  return lines.size() >= 2 ? std::vector<std::string>(lines.begin() + 2, lines.end()) : lines;
}

}  // namespace

// Options are handled from left to right and the first bad one ends the run, even with -list
// behind it. Several numbers are chosen to look valid if cut to 32 bits: 4294967306 is 2^32 + 10
// and 0x100000001 is 2^32 + 1. The dimensions 4194304x2097152x2097152 multiply to exactly 2^64,
// which wraps to 0 in 64 bits, so the PDF limit must hold without trusting the plain product.
TEST(DriverCli, OptionErrorsEndWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> body;
  } cases[] = {
      {{"-dims", "10x10"}, {"ERROR: parameter for Z dimension is missing."}},
      {{"-dims", "0x5x5"}, {"ERROR: parameter for X dimension must be > 0."}},
      {{"-dims", "10X10X10"}, {"ERROR: parameter for Y dimension is missing."}},
      {{"-dims", "10x0x5"}, {"ERROR: parameter for Y dimension must be > 0."}},
      {{"-dims", "10x5x-1"}, {"ERROR: parameter for Z dimension must be > 0."}},
      {{"--dims", "4294967306x20x20"}, {"ERROR: parameter for X dimension must be > 0."}},
      {{"-dims", "20x4294967306x20"}, {"ERROR: parameter for Y dimension must be > 0."}},
      {{"-dims", "20x20x99999999999999999999"}, {"ERROR: parameter for Z dimension must be > 0."}},
      {{"-dims", "0x0x0", "-list"}, {"ERROR: parameter for X dimension must be > 0."}},
      {{"-dims", "10000x10000x10000"}, {"ERROR: number of PDFs exceed 2^31."}},
      {{"-dims", "4194304x2097152x2097152"}, {"ERROR: number of PDFs exceed 2^31."}},
      {{"-dims", "2147483647x2147483647x2147483647"}, {"ERROR: number of PDFs exceed 2^31."}},
      {{"-t"}, {"ERROR: argument -t requires a parameter."}},
      {{"--dims"}, {"ERROR: argument --dims requires a parameter."}},
      {{"-kernel"}, {"ERROR: argument -kernel requires a parameter."}},
      {{"-t", "0"}, {"ERROR: number of threads must be > 0."}},
      {{"-threads", "abc"}, {"ERROR: number of threads must be > 0."}},
      {{"--threads", "4294967297"}, {"ERROR: number of threads must be > 0."}},
      {{"-t", "4097"}, {"ERROR: number of threads 4097 exceeds the maximum of 4096."}},
      {{"-t", "100000", "-list"}, {"ERROR: number of threads 100000 exceeds the maximum of 4096."}},
      {{"--threads", "2147483647"}, {"ERROR: number of threads 2147483647 exceeds the maximum of 4096."}},
      {{"-iterations", "0"}, {"ERROR: number of iterations must be > 0."}},
      {{"-iterations", "-5"}, {"ERROR: number of iterations must be > 0."}},
      {{"-iterations", "0x100000001"}, {"ERROR: number of iterations must be > 0."}},
      {{"-iterations", "0xffffffffffffffffffff"}, {"ERROR: number of iterations must be > 0."}},
      {{"-lattice-dump-ascii"}, {"ERROR: unknown parameter: -lattice-dump-ascii."}},
      {{"--t", "2"}, {"ERROR: unknown parameter: --t."}},
      {{"-omega", "1.0", "bogus", "-list"}, {"ERROR: unknown parameter: bogus."}},
      {{"-kernel", "pull"}, {}},
      {{"-kernel", "%s%n%s"}, {}},
#ifndef VERIFICATION
      {{"-verify"},
       {"ERROR: in order to use -verify VERIFICATION must be defined during compilation.",
        "       Recompile with VERIFICATION=on."}},
#endif
#ifndef VTK_OUTPUT
      {{"--vtk"},
       {"ERROR: in order to use -vtk VTK_OUTPUT must be defined during compilation.",
        "       Recompile with VTK_OUTPUT=on."}},
#endif
#ifndef STATISTICS
      {{"-statistics"},
       {"ERROR: in order to use -statistics STATISTICS must be defined during compilation.",
        "       Recompile with STATISTICS=on."}},
#endif
  };
  for (const auto& c : cases) {
    // Labels a failure with the option and its value.
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    SCOPED_TRACE(what);
    auto r = RunCalmora(c.args);
    EXPECT_EQ(r.status, 1);
    ExpectVersionHeader(r.OutLines());
    // An empty body means that just the status and the header are checked. The unknown kernel
    // names use it because the reports come before their error line.
    if (!c.body.empty()) {
      EXPECT_EQ(Body(r), c.body);
    }
  }
}

TEST(DriverCli, UnknownKernelNamesAreReportedAfterTheReports) {
  // The name has to match as a whole: pull is merely the start of registered names, and push-soa-x
  // extends one. The name with percent signs must come back literally, which shows that it is not
  // used as a format string.
  for (const std::string name : {"none", "pull", "%s%n%s", "push-soa-x"}) {
    auto r = RunCalmora({"-kernel", name});
    EXPECT_EQ(r.status, 1) << name;
    auto lines = r.OutLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR: requested kernel \"" + name + "\" not found.");
    EXPECT_TRUE(r.HasOutLine("# - geometry:"));
    EXPECT_TRUE(r.HasOutLine("# - OpenMP threads:    1"));
    // The kernel line belongs to a successful lookup, so it must be missing although the other
    // reports were printed.
    EXPECT_FALSE(r.HasOutLine("# - kernel:            " + name));
  }
}

TEST(DriverCli, HelpPrintsTheUsage) {
  for (const std::string word : {"-h", "-help", "--help"}) {
    // The valid -omega before the help word passes silently, and -list after it is not reached, so
    // no kernel names may appear.
    auto r = RunCalmora({"-omega", "1.5", word, "-list"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> expect = {"ERROR: unknown argument: " + word, ""};
    expect.insert(expect.end(), kUsage.begin(), kUsage.end());
    EXPECT_EQ(Body(r), expect);
  }
}

TEST(DriverCli, ListPrintsTheRegistryInOrder) {
  // Words behind -list are not examined: 0x0x0 and bogus cause no error here, though both are
  // refused when they come before it. 4096 is the largest thread count accepted.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-list"},
                                                                 {"--list"},
                                                                 {"-list", "-dims", "0x0x0"},
                                                                 {"-omega", "2", "-list", "bogus"},
                                                                 {"-t", "4096", "-list"}}) {
    auto r = RunCalmora(args);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expect = {"Available kernels to benchmark:"};
    for (const auto& k : kKernels) expect.push_back("   " + k);
    EXPECT_EQ(Body(r), expect);
  }
  // Guards the table itself: 22 rows, plus the three gather rows when they are compiled in.
  EXPECT_EQ(kKernels.size(), size_t(VSIZE == 8 && kKernels[4] == "list-aa-pv-gather-aosoa" ? 25 : 22));
}

TEST(DriverCli, ReportsBeforeTheKernel) {
  // Every option shows in the reports; a kernel name in capitals selects the row's name.
  auto r = RunCalmora({"-dims", "10x8x6", "-geometry", "Box", "-iterations", "0x10", "-omega", "1.25", "-rho-in",
                       "1.5", "-rho-out", "0.5", "-periodic-y", "--periodic-z", "-t", "010", "-kernel", "LIST-PUSH-SOA"});
  // The expected values show how numbers are read: -iterations 0x10 gives 16, while -t 010 is
  // decimal and gives 10 threads. The geometry name is accepted as Box and reported in lower case.
  auto body = Body(r);
  std::vector<std::string> expect = {
      "#",
      "# - floating point:    double precision (8 b, PRECISION_DP defined)",
#if defined(VECTOR_AVX512)
      "# - intrinsics:        AVX512 (VECTOR_AVX512 defined)",
#else
      "# - intrinsics:        AVX (VECTOR_AVX defined)",
#endif
#ifdef VECTOR_AVX512_GATHER
      "# - intrinsics:        AVX512 gather (VECTOR_AVX512_GATHER defined)",
#endif
#ifdef VECTOR_EMULATED
      "# - intrinsics:        emulated: portable 8-lane vector layer, no AVX512 instructions (VECTOR_EMULATED defined)",
#endif
      "# - defines:           _OPENMP INTEL_OPT_DIRECTIVES ",
      "# - fp status:         DAZ: 1  FTZ: 1",
      "# - iterations:        16",
      "# - geometry:",
      "#   type:              box",
      "#   dimensions:        10 x 8 x 6 (x, y, z)",
      "#   nodes total:              480",
      "#   nodes fluid:              432 (including inlet & outlet)",
      "#   nodes obstacles:           48",
      "#   nodes inlet:                0",
      "#   nodes outlet:               0",
      "#   periodicity:       x: 0 y: 1 z: 1",
      "# - flow:",
      "#   omega:             1.250000",
      "#   initial density at inlet/outlet:",
      "#     rho in:          1.500000e+00",
      "#     rho out:         5.000000e-01",
      "# - OpenMP threads:    10",
      "#",
      "# - kernel:            list-push-soa",
      "#",
  };
  // Must be an ASSERT, since the next line builds a range of this length from body.
  ASSERT_GE(body.size(), expect.size());
  // Compares only the beginning, up to the blank comment line after the kernel name; what follows
  // is left open.
  EXPECT_EQ(std::vector<std::string>(body.begin(), body.begin() + (long)expect.size()), expect);
}

TEST(DriverCli, OctalIterationsAndTheDefaults) {
  // Unlike the thread count, the iteration count takes a leading 0 as octal, so 010 means 8.
  auto r = RunCalmora({"-iterations", "010", "-kernel", "list-push-soa"});
  EXPECT_TRUE(r.HasOutLine("# - iterations:        8"));
  // Without -dims and -geometry the run uses a 20 x 20 x 20 channel. Walls on the y and z faces
  // leave 20 * 18 * 18 = 6480 fluid nodes.
  auto d = RunCalmora({"-kernel", "list-push-soa"});
  for (const std::string line : {"# - iterations:        10", "#   type:              channel",
                                 "#   dimensions:        20 x 20 x 20 (x, y, z)", "#   nodes fluid:             6480 (including inlet & outlet)",
                                 "#   periodicity:       x: 0 y: 0 z: 0", "#   omega:             1.000000",
                                 "# - OpenMP threads:    1"})
    EXPECT_TRUE(d.HasOutLine(line)) << line;
}

TEST(DriverCli, PdfLimitLetsTheLargestLatticeThrough) {
  // 1000 x 1000 x 113 nodes hold 2,147,000,000 PDFs: below the limit, so the unknown geometry
  // stops the run after the configuration report.
  auto r = RunCalmora({"-dims", "1000x1000x113", "-geometry", "none"});
  // The status differs from the 1 of a refused option: this run got past option parsing and ended
  // in a failed verify, which reports on standard error.
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.HasOutLine("ERROR: unknown geometry specified."));
  EXPECT_NE(r.err.find("verify \"0\" failed with code 0"), std::string::npos);
}

TEST(DriverCli, ThreadTeamCannotBeShrunkByTheEnvironment) {
  // The environment caps the program at 2 threads, so a request for 4 is refused instead of
  // running with a smaller team.
  auto r = RunCalmora({"-t", "4", "-kernel", "none"}, {{"OMP_THREAD_LIMIT", "2"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.OutLines().back(), "ERROR: number of threads 4 exceeds the OpenMP thread limit 2 (OMP_THREAD_LIMIT).");
  // The -t option has to win over both variables: 3 threads are reported, not 7, even with dynamic
  // adjustment requested.
  auto e = RunCalmora({"-t", "3", "-kernel", "none"}, {{"OMP_NUM_THREADS", "7"}, {"OMP_DYNAMIC", "true"}});
  EXPECT_TRUE(e.HasOutLine("# - OpenMP threads:    3"));
}
