// The run sequence, reports and statistics files with a test-only dense kernel family.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/D3Q19.h"
#include "driver/Main.h"
#include "driver/Memory.h"
#include "tests/Support.h"

namespace {

// A dense lattice without ghost layer; the "kernel" writes a known state.
struct DenseData {
  // The first member, so that a pointer to it can be cast back to the whole struct: DenseInit
  // hands out &dd->kd, and Slot and DenseDeinit cast it to DenseData.
  KernelData kd;
  // Held by pointer because MemAlloc is only given a byte count and constructs no vector;
  // DenseInit creates it and DenseDeinit deletes it.
  std::vector<PdfT>* pdfs;
};

// The run time in seconds that DenseKernel reports instead of measuring one. A test sets it before
// its run, which makes bandwidth and performance predictable numbers.
double g_duration = 0.5;
int g_kernelCalls = 0;
int g_deinitCalls = 0;
std::vector<int32_t> g_stepsAsked;  // the iteration count of every kernel call

// Address of PDF d of a node: x runs fastest, then y, then z, with the 19 PDFs of a node side by
// side. In a 6x5x4 lattice node (1, 2, 3) is (3*5 + 2)*6 + 1 = 103, so its PDFs start at 103*19 =
// 1957.
PdfT* Slot(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d) {
  auto* dd = reinterpret_cast<DenseData*>(kd);
  const int64_t node = ((int64_t)z * kd->dims[1] + y) * kd->dims[0] + x;
  return dd->pdfs->data() + node * N_D3Q19 + d;
}
void DenseGet(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT* out) { *out = *Slot(kd, x, y, z, d); }
void DenseSet(KernelData* kd, int32_t x, int32_t y, int32_t z, int32_t d, PdfT v) { *Slot(kd, x, y, z, d) = v; }
void DenseGetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, PdfT* f) {
  for (int d = 0; d < N_D3Q19; ++d) f[d] = *Slot(kd, x, y, z, d);
}
void DenseSetNode(KernelData* kd, int32_t x, int32_t y, int32_t z, const PdfT* f) {
  for (int d = 0; d < N_D3Q19; ++d) *Slot(kd, x, y, z, d) = f[d];
}

// Density varies only with x and the x velocity only with y, so an average taken over the wrong
// axis differs from the expected values.
double Rho(int32_t x) { return 1.0 + 0.1 * x; }
double Ux(int32_t y) { return 0.01 * (y + 1); }

// Writes the same state whatever the iteration count, obstacle nodes included. The weights add up
// to 1 and carry no net momentum, so a node ends with density Rho(x) + Ux(y) and x momentum Ux(y),
// the terms from which the tests build their averages.
void DenseKernel(LatticeInfo* ld, KernelData* kd, RunParams* params) {
  ++g_kernelCalls;
  g_stepsAsked.push_back(params->iterations);
  for (int32_t z = 0; z < ld->dims[2]; ++z)
    for (int32_t y = 0; y < ld->dims[1]; ++y)
      for (int32_t x = 0; x < ld->dims[0]; ++x) {
        PdfT f[N_D3Q19];
        for (int d = 0; d < N_D3Q19; ++d) f[d] = D3Q19Weight(d) * Rho(x);
        f[D3Q19_E] += Ux(y);
        DenseSetNode(kd, x, y, z, f);
      }
  kd->duration = g_duration;
}

void DenseInit(LatticeInfo* ld, KernelData** kdOut, CliParams* cli) {
  DenseData* dd = nullptr;
  MemAlloc(&dd, sizeof(DenseData));
  *kdOut = &dd->kd;
  KernelData* kd = &dd->kd;
  // Clears every field before any is set, so that those this family does not fill are zero or
  // null.
  memset(kd, 0, sizeof(*kd));
  for (int a = 0; a < 3; ++a) kd->dims[a] = kd->globalDims[a] = ld->dims[a];
  dd->pdfs = new std::vector<PdfT>((size_t)ld->nNodes * N_D3Q19, 0.0);
  kd->loopBalance = 456.0;
  kd->bcGetPdf = DenseGet;
  kd->bcSetPdf = DenseSet;
  kd->getNode = DenseGetNode;
  kd->setNode = DenseSetNode;
  kd->kernel = DenseKernel;
  kd->currentPdfs = dd->pdfs->data();
  printf("# dense test family: %d kernel words\n", cli->kernelArgc);
  for (int i = 0; i < cli->kernelArgc; ++i) printf("# word: %s\n", cli->kernelArgv[i]);
}

// The vector goes first, because it is reached through the struct that MemFree releases.
void DenseDeinit(LatticeInfo*, KernelData** kd) {
  ++g_deinitCalls;
  delete reinterpret_cast<DenseData*>(*kd)->pdfs;
  MemFree(kd);
}

const KernelEntry kRegistry[] = {
    {"other-kernel", DenseInit, DenseDeinit},
    {"dense-test", DenseInit, DenseDeinit},
};
// No run here checks a flow profile; the test kernel relaxes nothing.
const KernelRates kRates[] = {kRatesFixed, kRatesFixed};

struct Run {
  int status;
  std::vector<std::string> lines;
};

Run RunDriver(std::vector<std::string> args) {
  args.insert(args.begin(), "calmora");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  const int status = CalmoraMain((int)args.size(), argv.data(), kRegistry, kRates, 2);
  return {status, SplitLines(testing::internal::GetCapturedStdout())};
}

std::string ReadFile(const char* name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(RunSequence, ReportsAndSummaryLine) {
  // The driver appends to this file, so lines left by an earlier test would break the comparison
  // below.
  remove("ux-progress.dat");
  g_duration = 0.5;
  g_kernelCalls = g_deinitCalls = 0;
  // The kernel name is typed in capitals: the lookup ignores case, the kernel line shows the
  // registry's spelling and the P: line the typed one. The words after "--" go to the family.
  auto r = RunDriver({"-kernel", "DENSE-TEST", "-dims", "6x5x4", "-geometry", "blocks-1", "-iterations", "20", "-t",
                      "2", "--", "-blk", "3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(g_kernelCalls, 1);
  EXPECT_EQ(g_deinitCalls, 1);
  // blocks-1 on 6x5x4: y and z walls; block cells at odd x, y, z inside.
  const int fluid = 6 * 3 * 2 - 3 * 2 * 1;  // inner y 1..3, z 1..2; blocks at x odd, y odd (1, 3), z odd (1)
  const std::vector<std::string> expect = {
      "#",
      "# - kernel:            dense-test",
      "#",
      "# dense test family: 2 kernel words",
      "# word: -blk",
      "# word: 3",
      "# starting kernel...",
  };
  auto it = std::find(r.lines.begin(), r.lines.end(), "# - kernel:            dense-test");
  ASSERT_NE(it, r.lines.end());
  EXPECT_EQ(std::vector<std::string>(it - 1, it - 1 + (long)expect.size()), expect);

  // State written by the kernel: rho(x) = 1 + 0.1 x plus the E share.
  double rhoSum = 0.0;
  int n = 0;
  for (int z = 1; z < 3; ++z)
    for (int y = 1; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        if (x % 2 == 1 && y % 2 == 1 && z % 2 == 1) continue;
        rhoSum += Rho(x) + Ux(y);
        ++n;
      }
  ASSERT_EQ(n, fluid);
  char line[256];
  snprintf(line, sizeof line, "# iter:   20   avg density: %e", rhoSum / n);
  EXPECT_TRUE(Contains(r.lines, line)) << line;

  // The 36 inner nodes less 6 block nodes leave 30 fluid nodes, so this is 30*20/0.5/1e6 = 0.0012,
  // printed as 0.001 in the report and 0.001200 in the P: line. The volume rounds to 0.00 GByte
  // here; DataVolumeAndZeroRunTime checks it on a larger lattice.
  const double perf = ((double)fluid * 20 / 0.5) / 1e6;
  const double volume = (((double)fluid * 9.313225746154785e-10) * 20) * 456.0;
  const std::vector<std::string> report = {
      "#",
      "# Evaluation Stats",
      "#   runtype:     \tbenchmark  ",
      "#   runtime:           \t0.500 s",
      "#   iterations:        \t20  ",
      "#   fluid cells:       \t" + std::to_string(fluid) + " ",
      "# Derived metrics",
      [&] { snprintf(line, sizeof line, "#   MEM data vol.:     \t%.2f GByte", volume); return std::string(line); }(),
      [&] { snprintf(line, sizeof line, "#   MEM bandwidth:     \t%.2f GByte/s", volume / 0.5); return std::string(line); }(),
      [&] { snprintf(line, sizeof line, "#   performance:       \t%.3f MFLUP/s", perf); return std::string(line); }(),
      [&] {
        snprintf(line, sizeof line,
                 "P:   %f MFLUP/s  t: 2  d: 0.500000 s  iter: 20  fnodes: %f x1e6  geo: blocks-1  kernel: DENSE-TEST  B  dp",
                 perf, fluid / 1e6);
        return std::string(line);
      }(),
  };
  ASSERT_GE(r.lines.size(), report.size());
  EXPECT_EQ(std::vector<std::string>(r.lines.end() - (long)report.size(), r.lines.end()), report);

  // ux-progress.dat: one appended line without header; density-ux.dat: per-x averages.
  const std::string progressLine = [&] {
    // The progress velocity is averaged over the single plane x = 3. Its four fluid nodes have Ux
    // 0.02, 0.03, 0.03 and 0.04, which gives 0.03.
    double ux = 0.0;
    int c = 0;
    for (int y = 1; y < 4; ++y)
      for (int z = 1; z < 3; ++z)
        if (!(3 % 2 == 1 && y % 2 == 1 && z % 2 == 1)) ux += Ux(y), ++c;
    snprintf(line, sizeof line, "20 %e\n", ux / c);
    return std::string(line);
  }();
  EXPECT_EQ(ReadFile("ux-progress.dat"), progressLine);
  auto density = SplitLines(ReadFile("density-ux.dat"));
  ASSERT_EQ(density.size(), 3u + 6u);
  EXPECT_EQ(density[0],
            "# Average density and average x velocity over each cross section in x direction. Snapshot taken at "
            "iteration 20.");
  EXPECT_EQ(density[1],
            "# Plot on terminal: gnuplot -e \"set terminal dumb; plot \\\"density-ux.dat\\\" u 1:2; plot "
            "\\\"density-ux.dat\\\" u 1:3;\"");
  EXPECT_EQ(density[2], "# x, avg density, avg ux");
  for (int x = 0; x < 6; ++x) {
    // All six inner nodes count in an even plane, four in an odd one. Ux averages 0.03 in both, so
    // x = 0 gives density 1.03 and x = 1 gives 1.13.
    double rho = 0.0, ux = 0.0;
    int c = 0;
    for (int y = 1; y < 4; ++y)
      for (int z = 1; z < 3; ++z) {
        if (x % 2 == 1 && y % 2 == 1 && z % 2 == 1) continue;
        rho += Rho(x) + Ux(y);
        ux += Ux(y);
        ++c;
      }
    snprintf(line, sizeof line, "%d  %e  %e", x, rho / c, ux / c);
    EXPECT_EQ(density[3 + x], line);
  }

  // A second run appends a second line to ux-progress.dat.
  RunDriver({"-kernel", "dense-test", "-dims", "6x5x4", "-geometry", "blocks-1", "-iterations", "7"});
  auto progress = SplitLines(ReadFile("ux-progress.dat"));
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].substr(0, 2), "7 ");
}

// No -iterations is given, so the default of 10 applies: 1000000 nodes * 10 steps * 456 / 2^30 =
// 4.25. Dividing by the zero run time gives inf in floating point, which the report must print.
TEST(RunSequence, DataVolumeAndZeroRunTime) {
  g_duration = 0.0;
  auto r = RunDriver({"-kernel", "dense-test", "-dims", "100x100x100", "-geometry", "fluid"});
  EXPECT_TRUE(Contains(r.lines, "#   MEM data vol.:     \t4.25 GByte"));
  EXPECT_TRUE(Contains(r.lines, "#   MEM bandwidth:     \tinf GByte/s"));
  EXPECT_TRUE(Contains(r.lines, "#   performance:       \tinf MFLUP/s"));
  EXPECT_EQ(r.lines.back(),
            "P:   inf MFLUP/s  t: 1  d: 0.000000 s  iter: 10  fnodes: 1.000000 x1e6  geo: fluid  kernel: dense-test  B  dp");
}

TEST(RunSequence, PlanesWithoutFluidGiveNotANumber) {
  // In a closed 4x4x4 box the planes x = 0 and x = 3, entries 3 and 6 after the three header
  // lines, are all wall, so their averages are 0/0; x = 1 has fluid.
  g_duration = 1.0;
  RunDriver({"-kernel", "dense-test", "-dims", "4x4x4", "-geometry", "box"});
  auto density = SplitLines(ReadFile("density-ux.dat"));
  ASSERT_EQ(density.size(), 3u + 4u);
  EXPECT_NE(density[3].find("nan"), std::string::npos) << density[3];
  EXPECT_NE(density[6].find("nan"), std::string::npos) << density[6];
  EXPECT_EQ(density[4].find("nan"), std::string::npos) << density[4];
}

TEST(RunSequence, EmptyLatticeRunsToTheEnd) {
  g_duration = 1.0;
  auto r = RunDriver({"-kernel", "dense-test", "-dims", "2x2x2", "-geometry", "box"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.lines, "#   fluid cells:       \t0 "));
}

TEST(RunSequence, StatisticsFileThatCannotBeOpened) {
  // A directory in the way of the file name makes fopen fail.
  remove("ux-progress.dat");
  ASSERT_EQ(mkdir("ux-progress.dat", 0700), 0);
  auto run = [] {
    dup2(2, 1);
    char a0[] = "calmora", a1[] = "-kernel", a2[] = "dense-test";
    char* argv[] = {a0, a1, a2, nullptr};
    CalmoraMain(3, argv, kRegistry, kRates, 2);
  };
  EXPECT_EXIT(run(),
      testing::ExitedWithCode(1), "ERROR: opening file ux-progress.dat failed.");
  rmdir("ux-progress.dat");
}

// Every exit checks that standard output was written: a loss turns status 0 into 1 and keeps
// any other status, and is reported on standard error.
TEST(RunSequence, LostStandardOutputIsReportedAtEveryExit) {
  const std::string lost = "ERROR: writing standard output failed.\n";
  const struct {
    const char* shell;  // run of calmora ("$0") with its standard output redirected
    int status;
    bool isLost;
  } cases[] = {
      {"exec \"$0\" -dims 4x4x4 -iterations 2 > /dev/full", 1, true},
      {"exec \"$0\" -list > /dev/full", 1, true},
      {"exec \"$0\" -list >&-", 1, true},
      {"exec \"$0\" -list > /dev/null", 0, false},
      {"exec \"$0\" -h > /dev/full", 1, true},
      {"exec \"$0\" -kernel nope > /dev/full", 1, true},
      {"exec \"$0\" -geometry nope > /dev/full", 255, true},
      // After a red message, which ends with the colour reset after its newline.
      {"exec \"$0\" -pin 9999 > /dev/full", 1, true},
      {"exec \"$0\" -dims 4x4x4 -iterations 2 >&-", 1, true},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunProgram("/bin/sh", {"-c", c.shell, CALMORA_BIN});
    SCOPED_TRACE(std::string(c.shell) + "\n" + r.err);
    EXPECT_EQ(r.status, c.status);
    const size_t at = r.err.find(lost);
    EXPECT_EQ(at != std::string::npos, c.isLost);
    if (c.isLost && at != std::string::npos) {
      EXPECT_EQ(r.err.substr(at), lost);  // the last message, and the only such one
      EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n');  // on a line of its own
    }
    // The data files of the run hold their own lines only, also with standard output closed.
    const std::string progress = r.File("ux-progress.dat");
    if (!progress.empty()) {
      EXPECT_EQ(SplitLines(progress).size(), 1u) << progress;
      EXPECT_EQ(SplitLines(r.File("density-ux.dat")).size(), 3u + 4u);
    }
  }
}

// With both streams into one file, a message on standard error (a system failure's red one, the
// OpenMP runtime's, a refused padding text) follows the report that standard output printed
// before it.
TEST(RunSequence, MessagesOnStandardErrorFollowTheReport) {
  const struct {
    const char* limit;  // shell commands before the run
    std::vector<std::string> args;
    const char* lastReportLine;
    const char* message;
  } cases[] = {
      {"", {"-pin", "1024"}, "# - OpenMP threads:", "\033[0;31mERROR: pinning thread to core 1024 failed"},
#ifndef CALMORA_SANITIZE  // the sanitizer's shadow memory does not fit below the limit
      {"ulimit -v 300000; ", {"-dims", "1000x1000x100"}, "# - iterations:",
       "\033[0;31mERROR: allocation of 400000000 bytes failed: 12 - "},
      {"ulimit -v 1000000; ", {"-dims", "300x300x300"}, "# allocating data for ",
       "\033[0;31mERROR: allocation of "},
      // The runtime cannot start the threads of the first parallel region: the pinning region or
      // a set-up's first-touch loop.
      {"ulimit -v 200000; ", {"-t", "256", "-pin", "0"}, "# - OpenMP threads:", "libgomp: "},
      {"ulimit -v 200000; ", {"-t", "256", "-dims", "8x8x8"}, "# pdfs[1] = ", "libgomp: "},
      {"ulimit -v 200000; ", {"-t", "256", "-dims", "8x8x8", "-kernel", "aa-soa"}, "# allocating data for ",
       "libgomp: "},
      {"ulimit -v 200000; ", {"-t", "256", "-dims", "8x8x8", "-kernel", "list-pull-split-nt-1s-soa"},
       "# aligning lattices to: ", "libgomp: "},
      // Without fluid nodes the list set-ups open no region: the kernel's is the first.
      {"ulimit -v 200000; ", {"-t", "256", "-dims", "2x2x2", "-geometry", "box", "-kernel", "list-aa-pv-soa"},
       "# starting kernel...", "libgomp: "},
      {"ulimit -v 200000; ", {"-t", "256", "-dims", "2x2x2", "-geometry", "box", "-kernel", "list-push-soa"},
       "# starting kernel...", "libgomp: "},
      {"ulimit -v 200000; ", {"-t", "256", "-dims", "2x2x2", "-geometry", "box", "-kernel", "list-aa-soa"},
       "# starting kernel...", "libgomp: "},
      {"ulimit -v 200000; ", {"-t", "256", "-dims", "2x2x2", "-geometry", "box", "-kernel", "list-aa-ria-soa"},
       "# starting kernel...", "libgomp: "},
      {"ulimit -v 200000; ", {"-t", "256", "-dims", "2x2x2", "-geometry", "box", "-kernel", "list-pull-aos"},
       "# starting kernel...", "libgomp: "},
      {"ulimit -v 200000; ",
       {"-t", "256", "-dims", "2x2x2", "-geometry", "box", "-kernel", "list-pull-split-nt-1s-soa"},
       "# starting kernel...", "libgomp: "},
#endif
      // Messages on standard error without a system failure.
      {"", {"-dims", "8x8x8", "-kernel", "list-push-soa", "--", "-pad", "10+5+3"}, "# - kernel:",
       "ERROR: offset is only allowed to be specified once per section in padding string."},
      {"", {"-dims", "8x8x8", "-kernel", "list-pull-soa", "--", "-pad", "8+8"}, "# - kernel:",
       "ERROR: offset in padding entry 0 is equal or larger than modulus."},
      {"", {"-dims", "8x8x8", "-kernel", "list-aa-soa", "--", "-pad", "4"}, "# - kernel:",
       "ERROR: modulus of 4 byte in padding entry 0 becomes zero for PDF size 8 byte."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-c", std::string(c.limit) + "exec \"$0\" \"$@\" 2>&1", CALMORA_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunProgram("/bin/sh", args);
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 1);
    const size_t report = r.out.find(c.lastReportLine), message = r.out.find(c.message);
    ASSERT_NE(report, std::string::npos);
    ASSERT_NE(message, std::string::npos);
    EXPECT_LT(report, message);
  }
}

#if defined(STATISTICS) && defined(VTK_OUTPUT)

// -statistics runs the steps in chunks of the statistics period: they add up to the requested
// count, so the run takes the steps of a plain run, and the last VTK file is named after them.
TEST(RunSequence, StatisticsChunksAddUpToTheRequestedCount) {
  // 99 stays below one period and is a single chunk; 200 is a multiple and must not add an empty
  // chunk; 351 leaves a rest of 51.
  const struct {
    const char* iterations;
    std::vector<int32_t> chunks;
    const char* lastVtk;
  } cases[] = {
      {"1", {1}, "# VTK: writing file vtk/file-0001.vtk"},
      {"99", {99}, "# VTK: writing file vtk/file-0099.vtk"},
      {"200", {100, 100}, "# VTK: writing file vtk/file-0200.vtk"},
      {"351", {100, 100, 100, 51}, "# VTK: writing file vtk/file-0351.vtk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iterations);
    g_stepsAsked.clear();
    auto r = RunDriver({"-statistics", "-vtk", "-kernel", "dense-test", "-dims", "4x4x4", "-iterations", c.iterations});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(g_stepsAsked, c.chunks);
    std::vector<std::string> vtk;
    for (const auto& l : r.lines)
      if (l.rfind("# VTK: writing file ", 0) == 0) vtk.push_back(l);
    // The periodic statistics write no VTK files: only the initial state and the last one appear.
    EXPECT_EQ(vtk, (std::vector<std::string>{"# VTK: writing file vtk/file-0000.vtk", c.lastVtk}));
  }
  std::filesystem::remove_all("vtk");
}

#endif

// The processor check before main writes its line on standard output; when that is lost, the
// same line goes to standard error. The status is 1 either way.
TEST(ProcessorCheck, AMissingInstructionSetIsToldEvenWithStandardOutputLost) {
  if (__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "this processor has AVX-512F";
  const std::string line = "ERROR: this build needs a processor with AVX-512F, which this processor does not support.\n";
  const struct {
    const char* shell;
    const char* out;
    const char* err;
  } cases[] = {
      {"exec \"$0\"", line.c_str(), ""},
      {"exec \"$0\" > /dev/full", "", line.c_str()},
      {"exec \"$0\" >&-", "", line.c_str()},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunProgram("/bin/sh", {"-c", c.shell, CPUCHECK_AVX512F_BIN});
    SCOPED_TRACE(c.shell);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}
