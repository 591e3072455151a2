// The full-array two-lattice family seen through the program: set-up report, kernel
// parameters, lattice limit and the report of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Support.h"

namespace {

// Runs the calmora program as a child process, once per argument list, and checks the exit status
// and the text it prints. Kernel parameters go after a "--" word, and the two name lists here
// split the kernels into those that refuse such parameters and those that take -blk. Expected
// lines with addresses or other varying parts are matched through Glob, the rest by equality. The
// cases share no state, so they can run in any order.
const char* const kPlainKernels[] = {"push-soa", "push-aos", "pull-soa", "pull-aos"};
const char* const kBlockedKernels[] = {"blk-push-soa", "blk-push-aos", "blk-pull-soa", "blk-pull-aos"};

// Whole-text match where '*' stands for any run of characters.
bool Glob(const char* text, const char* pattern) {
  // The pattern's end must coincide with the text's end, so a pattern without a trailing '*' never
  // accepts a mere prefix.
  if (*pattern == '\0') return *text == '\0';
  // A star first tries to match nothing, then swallows one character and stays in force. The end
  // test before text + 1 keeps the recursion inside the string.
  if (*pattern == '*') return Glob(text, pattern + 1) || (*text != '\0' && Glob(text + 1, pattern));
  // At the end of the text the comparison fails, because *pattern is not '\0' here, so neither
  // pointer moves past its terminator.
  return *text == *pattern && Glob(text + 1, pattern + 1);
}
bool Glob(const std::string& text, const std::string& pattern) { return Glob(text.c_str(), pattern.c_str()); }

}  // namespace

// The expected numbers include one ghost layer per side: 3x3x3 becomes 5 * 5 * 5 = 125 nodes, and
// 125 * 19 PDFs * 8 bytes * 2 lattices = 38000 bytes. With x alone periodic, the 10 directions
// with an x component each leave through 9 nodes, giving 90 indices; two 4-byte entries each make
// 720 b. The 3x3x3 box has one fluid node, whose 18 links all hit walls.
TEST(FullArraySetup, ReportLines) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // glob patterns, in order
  } cases[] = {
      {{"-dims", "3x3x3", "-geometry", "fluid", "-periodic-x", "-periodic-y", "-periodic-z", "-kernel", "pull-soa"},
       {"# blocking x:   5 y:   5 z:   5",
        "# allocating data for 125 LB nodes with padding (38000 bytes = 0.036240 MiB for both lattices)",
        "# pdfs[0] = 0x*", "# pdfs[1] = 0x*",
        "# allocating 234 indices for bounce back pdfs ( 1.83e+00 KiB for source and destination array)"}},
      {{"-dims", "3x3x3", "-geometry", "fluid", "-periodic-x", "-kernel", "push-aos"},
       {"# blocking x:   5 y:   5 z:   5", "# allocating data for 125 LB nodes *", "# pdfs[0] = *",
        "# pdfs[1] = *", "# allocating 90 indices for bounce back pdfs (720 b for source and destination array)"}},
      {{"-dims", "3x3x3", "-geometry", "fluid", "-kernel", "push-soa"},
       {"# blocking x:   5 y:   5 z:   5", "# allocating data for 125 LB nodes *", "# pdfs[0] = *",
        "# pdfs[1] = *", "# allocating 0 indices for bounce back pdfs (0 b for source and destination array)"}},
      {{"-dims", "3x3x3", "-geometry", "box", "-kernel", "blk-pull-aos"},
       {"# blocking x:   5 y:   5 z:   5", "# allocating data for 125 LB nodes *", "# pdfs[0] = *",
        "# pdfs[1] = *", "# allocating 18 indices for bounce back pdfs (144 b for source and destination array)"}},
      {{"-dims", "10x10x10", "-kernel", "blk-push-soa"},
       {"# blocking x:  12 y:  12 z:  12",
        "# allocating data for 1728 LB nodes with padding (525312 bytes = 0.500977 MiB for both lattices)",
        "# pdfs[0] = *", "# pdfs[1] = *", "# allocating * indices for bounce back pdfs *"}},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunCalmora(With(c.args, {"-iterations", "2"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto lines = SetupLines(r);
    // Must stop the test on a mismatch, since the loop below indexes c.lines by the position in
    // lines.
    ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(Glob(lines[i], c.lines[i])) << lines[i] << "\n  vs " << c.lines[i];
  }
}

TEST(FullArraySetup, PlainKernelsRefuseEveryKernelParameter) {
  const std::vector<std::vector<std::string>> words = {{"-h"}, {"--help"}, {"-blk", "2"}, {"junk"}};
  for (const char* kernel : kPlainKernels)
    for (const auto& w : words) {
      // Even -h and --help count as unknown here, because these kernels have no usage text to
      // show.
      ProcessResult r = RunCalmora(With({"-dims", "4x4x4", "-kernel", kernel, "--"}, w));
      EXPECT_EQ(r.status, 1) << kernel << " " << w[0];
      const auto lines = r.OutLines();
      // Guards the size() - 2 index below, which would wrap around on shorter output.
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], "ERROR: unknown kernel parameter.") << kernel << " " << w[0];
      EXPECT_EQ(lines.back(), "This kernels accepts no parameters.") << kernel << " " << w[0];
      // Without a blocking line, the refusal is known to come before the set-up report.
      EXPECT_EQ(r.out.find("# blocking"), std::string::npos);
      EXPECT_EQ(r.out.find("Kernel parameters:"), std::string::npos);
    }
}

// The default of 12 is the 10 nodes of an axis plus two ghost layers. Numbers may be hexadecimal
// or octal (0x10 is 16, 010 is 8), and a later word overrides an earlier one, so -blk after -blk-x
// resets x. A word after -blk is taken as its value even if it is -h. 4294967296 ends up at the
// default, while 4294967295 is refused just as -1 is.
TEST(FullArraySetup, BlockingParametersThroughTheProgram) {
  const std::string usage = "Kernel parameters:\n  [-blk <n>] [-blk-[xyz] <n>]\n";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string tail;  // the end of standard output
  } cases[] = {
      {{}, 0, "# blocking x:  12 y:  12 z:  12"},
      {{"-blk", "3"}, 0, "# blocking x:   3 y:   3 z:   3"},
      {{"--blk", "0x10"}, 0, "# blocking x:  16 y:  16 z:  16"},
      {{"-blk-x", "7", "-blk-z", "010"}, 0, "# blocking x:   7 y:  12 z:   8"},
      {{"-blk", "4", "-blk-x", "2"}, 0, "# blocking x:   2 y:   4 z:   4"},
      {{"-blk-x", "2", "-blk", "4"}, 0, "# blocking x:   4 y:   4 z:   4"},
      {{"-blk", "abc"}, 0, "# blocking x:  12 y:  12 z:  12"},
      {{"-blk", "12abc"}, 0, "# blocking x:  12 y:  12 z:  12"},
      {{"-blk", "4294967296"}, 0, "# blocking x:  12 y:  12 z:  12"},
      {{"-blk", "-h"}, 0, "# blocking x:  12 y:  12 z:  12"},
      {{"-blk", "0x7fffffff"}, 0, "# blocking x: 2147483647 y: 2147483647 z: 2147483647"},
      {{"-blk", "4294967295"}, 1, "ERROR: blocking parameter must be >= 0.\n"},
      {{"-blk", "-1"}, 1, "ERROR: blocking parameter must be >= 0.\n"},
      {{"-blk", "2", "-h"}, 1, "#\n" + usage},
      {{"-help"}, 1, "#\n" + usage},
      {{"-blk", "5", "junk"}, 1, "#\nERROR: unknown kernel parameter.\n" + usage},
      {{"-blk-y"}, 1, "#\nERROR: argument -blk-y requires a parameter.\n"},
  };
  for (const char* kernel : kBlockedKernels)
    for (const auto& c : cases) {
      ProcessResult r = RunCalmora(With({"-dims", "10x10x10", "-iterations", "1", "-kernel", kernel, "--"}, c.words));
      const std::string what = std::string(kernel) + (c.words.empty() ? "" : " " + c.words[0]);
      EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
      if (c.status == 0) {
        // On success the blocking line has to be the first set-up line; on failure the message has
        // to end the output.
        const auto lines = SetupLines(r);
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_EQ(lines[0], c.tail) << what;
      } else {
        // Without this check the subtraction below could wrap, and substr would throw instead of
        // reporting a failed expectation.
        ASSERT_GE(r.out.size(), c.tail.size()) << what;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << what;
      }
    }
}

TEST(FullArrayRun, DefaultRunEndsWithThePLine) {
  ProcessResult r = RunCalmora({});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = r.OutLines();
  ASSERT_FALSE(lines.empty());
  // The star covers the measured part of the line, which differs from run to run.
  EXPECT_TRUE(Glob(lines.back(), "P: * geo: channel  kernel: push-soa  B  dp")) << lines.back();
  EXPECT_TRUE(r.HasOutLine("# - kernel:            push-soa"));
}

TEST(FullArrayRun, DataVolumeCountsThreeTimesNineteenPdfsPerFluidNode) {
  // 3 * 19 * 8 = 456 bytes per node and step; for 10^6 fluid nodes that is 456 MB a step, and 4.25
  // GByte (units of 2^30) corresponds to ten steps.
  ProcessResult r = RunCalmora({"-geometry", "fluid", "-dims", "100x100x100", "-t", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.HasOutLine("#   MEM data vol.:     \t4.25 GByte")) << r.out;
}

TEST(FullArrayRun, EveryKernelRunsWithTheDerivedRateExtremes) {
  // omega 2.0 gives omegaOdd 0.0 through an infinite intermediate, omega 0.0 gives 2.0.
  for (const char* kernel : kBlockedKernels)
    for (const char* omega : {"2.0", "0.0"}) {
      // Only the exit status is checked, not the computed flow.
      ProcessResult r = RunCalmora({"-dims", "6x5x4", "-kernel", kernel, "-omega", omega, "-iterations", "2"});
      EXPECT_EQ(r.status, 0) << kernel << " " << omega << r.err;
    }
}

#ifndef CALMORA_SANITIZE
// The ghost layer along z matters too: 19 * 3 * 3 * 12558383 = 2147483493 would still be 155 below
// 2^31, while two more planes give 2147483835.
TEST(FullArraySetup, LatticeLimitCountsTheGhostLayer) {
  // 19 * 1 * 1 * 12558383 PDFs pass the driver's test; with the ghost layer the allocated
  // lattice holds 19 * 3 * 3 * 12558385 > 2^31. The refusal comes after the allocation, which
  // only reserves address space.
  for (const char* kernel : {"push-soa", "blk-pull-aos"}) {
    ProcessResult r = RunCalmora({"-dims", "1x1x12558383", "-geometry", "box", "-kernel", kernel});
    // Where the system cannot reserve the lattices, the limit test is never reached, so the whole
    // test is skipped, including a kernel still to come.
    if (r.err.find("allocation of") != std::string::npos) GTEST_SKIP() << "address space too small: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = r.OutLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "ERROR: number of PDFs exceed 2^31.");
    // The address of the second lattice directly before the error shows that both lattices were
    // allocated before the refusal.
    EXPECT_TRUE(Glob(lines[lines.size() - 2], "# pdfs[1] = *"));
  }
}
#endif
