/*
 * Turns a command line into one benchmark run and reports its speed. CalmoraMain holds the
 * sequence: read the options, fix the thread count, build the lattice, bind the threads if asked,
 * let the chosen registry row set up its kernel, run the time steps, then write the results while
 * the kernel data still exists. Lattice, kernel data and run parameters are its locals and are
 * handed down by pointer or reference, whereas the MXCSR bits and the OpenMP team size are runtime
 * state that later phases rely on. A refused option or unknown kernel ends the process after a
 * message instead of unwinding through return values.
 */
#include "driver/Main.h"

#include <omp.h>
#include <strings.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "driver/Geometry.h"
#include "driver/Memory.h"
#include "driver/Pinning.h"
#include "driver/Registry.h"
#include "driver/Verify.h"
#include "driver/Vtk.h"
#include "kernels/Trt.h"

// The registry, one row per kernel: its name, init, deinit and the rate sets of its steps.
// The rates are the kernel's own choice, restated here for -verify; a test holds every row
// against the steps of its kernel.
#ifdef VECTOR_AVX512_GATHER
#define GATHER_KERNEL_ROWS(ROW)                                                                                       \
  ROW("list-aa-pv-gather-aosoa", D3Q19ListAaPvGatherAoSoAInit_PushAoSoA, D3Q19ListAaPvGatherAoSoADeinit_PushAoSoA,    \
      kRatesFixedEvenDerivedOdd)                                                                                      \
  ROW("list-aa-pv-gather-soa", D3Q19ListAaPvGatherInit_PushSoA, D3Q19ListAaPvGatherDeinit_PushSoA,                    \
      kRatesFixedEvenDerivedOdd)                                                                                      \
  ROW("list-aa-pv-gather-hybrid-soa", D3Q19ListAaPvGatherHybridInit_PushSoA,                                          \
      D3Q19ListAaPvGatherHybridDeinit_PushSoA, kRatesFixedEvenDerivedOdd)
#else
// Expands to nothing, so without gather support these kernels are neither listed by -list nor
// found by -kernel.
#define GATHER_KERNEL_ROWS(ROW)
#endif

// Both tables below expand from this one list, so a kernel added here gets its functions and its
// rates at the same index. The row order is also the order in which -list prints the names.
#define KERNEL_ROWS(ROW)                                                                                              \
  ROW("list-aa-pv-soa", D3Q19ListAaPvInit_PushSoA, D3Q19ListAaPvDeinit_PushSoA, kRatesFixedEvenDerivedOdd)            \
  ROW("list-aa-ria-soa", D3Q19ListAaRiaInit_PushSoA, D3Q19ListAaRiaDeinit_PushSoA, kRatesFixed)                       \
  ROW("list-aa-soa", D3Q19ListAaInit_PushSoA, D3Q19ListAaDeinit_PushSoA, kRatesFixed)                                 \
  ROW("list-aa-aos", D3Q19ListAaInit_PushAoS, D3Q19ListAaDeinit_PushAoS, kRatesFixed)                                 \
  GATHER_KERNEL_ROWS(ROW)                                                                                             \
  ROW("list-pull-split-nt-1s-soa", D3Q19ListPullSplitNt1SInit_PullSoA, D3Q19ListPullSplitNtDeinit_PullSoA,            \
      kRatesDerived)                                                                                                  \
  ROW("list-pull-split-nt-2s-soa", D3Q19ListPullSplitNt2SInit_PullSoA, D3Q19ListPullSplitNtDeinit_PullSoA,            \
      kRatesFixed)                                                                                                    \
  ROW("list-push-soa", D3Q19ListInit_PushSoA, D3Q19ListDeinit_PushSoA, kRatesFixed)                                   \
  ROW("list-push-aos", D3Q19ListInit_PushAoS, D3Q19ListDeinit_PushAoS, kRatesFixed)                                   \
  ROW("list-pull-soa", D3Q19ListInit_PullSoA, D3Q19ListDeinit_PullSoA, kRatesFixed)                                   \
  ROW("list-pull-aos", D3Q19ListInit_PullAoS, D3Q19ListDeinit_PullAoS, kRatesFixed)                                   \
  ROW("push-soa", D3Q19Init_PushSoA, D3Q19Deinit_PushSoA, kRatesFixed)                                                \
  ROW("push-aos", D3Q19Init_PushAoS, D3Q19Deinit_PushAoS, kRatesFixed)                                                \
  ROW("pull-soa", D3Q19Init_PullSoA, D3Q19Deinit_PullSoA, kRatesFixed)                                                \
  ROW("pull-aos", D3Q19Init_PullAoS, D3Q19Deinit_PullAoS, kRatesFixed)                                                \
  ROW("blk-push-soa", D3Q19BlkInit_PushSoA, D3Q19BlkDeinit_PushSoA, kRatesDerived)                                    \
  ROW("blk-push-aos", D3Q19BlkInit_PushAoS, D3Q19BlkDeinit_PushAoS, kRatesDerived)                                    \
  ROW("blk-pull-soa", D3Q19BlkInit_PullSoA, D3Q19BlkDeinit_PullSoA, kRatesDerived)                                    \
  ROW("blk-pull-aos", D3Q19BlkInit_PullAoS, D3Q19BlkDeinit_PullAoS, kRatesDerived)                                    \
  ROW("aa-aos", D3Q19AaInit_AaAoS, D3Q19AaDeinit_AaAoS, kRatesFixed)                                                  \
  ROW("aa-soa", D3Q19AaInit_AaSoA, D3Q19AaDeinit_AaSoA, kRatesFixed)                                                  \
  ROW("aa-vec-soa", D3Q19AaVecInit_AaSoA, D3Q19AaVecDeinit_AaSoA, kRatesFixedEvenDerivedOdd)                          \
  ROW("aa-vec-sl-soa", D3Q19AaVecSlInit_AaSoA, D3Q19AaVecSlDeinit_AaSoA, kRatesFixedEvenDerivedOdd)

// Each of these two macros picks its part of a row: for push-soa the first yields {"push-soa",
// D3Q19Init_PushSoA, D3Q19Deinit_PushSoA} and the second kRatesFixed. The trailing comma joins the
// rows inside the initializer.
#define KERNEL_ENTRY(name, init, deinit, rates) {name, init, deinit},
#define KERNEL_RATES(name, init, deinit, rates) rates,
const KernelEntry g_kernels[] = {KERNEL_ROWS(KERNEL_ENTRY)};
// The extern declaration in driver/Main.h gives this const array external linkage; without it the
// array would be private to this translation unit.
const KernelRates g_kernelRates[] = {KERNEL_ROWS(KERNEL_RATES)};
// CalmoraMain indexes kernels and rates with the same row, so the two tables must stay equally
// long.
static_assert(sizeof(g_kernels) / sizeof(g_kernels[0]) == sizeof(g_kernelRates) / sizeof(g_kernelRates[0]));
const int g_nKernels = (int)(sizeof(g_kernels) / sizeof(g_kernels[0]));

// Reads the register of the calling thread, since MXCSR is per thread. All bits of mask must be
// set: with mask 0x8040 and only 0x8000 set the result is 0.
int32_t FpIsMxCsrMaskSet(int32_t mask) {
  const uint32_t m = (uint32_t)mask;
  return (_mm_getcsr() & m) == m ? 1 : 0;
}
int32_t FpGetFtz() { return FpIsMxCsrMaskSet((int32_t)kMxCsrFtz); }
int32_t FpGetDaz() { return FpIsMxCsrMaskSet((int32_t)kMxCsrDaz); }

// The leading integer of text (strtoll's grammar in the given base) as int32, or 0 when it lies
// outside the int32 range (strtoll saturates beyond 64 bits); the callers refuse 0 with every
// other value <= 0.
static int32_t LeadingInt32(const char* text, int base) {
  // Text without a leading number also gives 0, so "abc" and "3000000000" end in the same refusal.
  // Characters after the number are ignored, which ParseDimensions needs: "20x30" gives 20.
  const long long v = strtoll(text, nullptr, base);
  return v < INT32_MIN || v > INT32_MAX ? 0 : (int32_t)v;
}

// Walks from one 'x' to the next: "40x20x10" gives 40, then 20 behind the first x, then 10 behind
// the second. The outputs are written as they are read, so after a result of 0 some of them may
// already have changed.
int32_t ParseDimensions(const char* text, int32_t* x, int32_t* y, int32_t* z) {
  *x = LeadingInt32(text, 10);
  if (*x <= 0) {
    printf("ERROR: parameter for X dimension must be > 0.\n");
    return 0;
  }
  const char* p = strchr(text, 'x');
  if (p == nullptr) {
    printf("ERROR: parameter for Y dimension is missing.\n");
    return 0;
  }
  *y = LeadingInt32(p + 1, 10);
  if (*y <= 0) {
    printf("ERROR: parameter for Y dimension must be > 0.\n");
    return 0;
  }
  // Starts behind the x already used; a search from p would find that one again and Z would repeat
  // Y.
  p = strchr(p + 1, 'x');
  if (p == nullptr) {
    printf("ERROR: parameter for Z dimension is missing.\n");
    return 0;
  }
  *z = LeadingInt32(p + 1, 10);
  if (*z <= 0) {
    printf("ERROR: parameter for Z dimension must be > 0.\n");
    return 0;
  }
  return 1;
}

static void PrintUsage() {
  static const char* const lines[] = {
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
  for (const char* line : lines) printf("%s\n", line);
}

// Matches word against an option given as "-name": "-name" and "--name".
static bool IsOption(const char* word, const char* option) {
  // Skipping one dash turns "--dims" into "-dims". An empty word fails the word[0] test, so word +
  // 1 is not read beyond its end.
  return strcmp(word, option) == 0 || (word[0] == '-' && strcmp(word + 1, option) == 0);
}

// Called from the #else branches of the parser for options whose code is not compiled in. With all
// three switches defined there is no caller left, hence maybe_unused.
[[maybe_unused]] static void SwitchOff(const char* option, const char* define) {
  printf("ERROR: in order to use %s %s must be defined during compilation.\n", option, define);
  printf("       Recompile with %s=on.\n", define);
  Exit(1);
}

// The initializers are the settings of a run without arguments. The pointers refer to string
// literals or into argv, so the struct owns nothing and needs no clean-up.
struct DriverOptions {
  int32_t dims[3] = {20, 20, 20};
  int32_t periodic[3] = {0, 0, 0};
  const char* geometry = "channel";
  const char* kernel = "push-soa";
  int32_t nThreads = 1;
  const char* pinList = nullptr;
  // These three stay false in a build without the matching switch, because the parser ends the
  // program instead of setting them.
  bool verify = false;
  bool vtk = false;
  bool statistics = false;
  // Whether the command line set these (-verify has defaults of its own).
  bool dimsGiven = false;
  const char* omegaText = nullptr;   // the -omega value as typed, if given
  const char* xForceText = nullptr;  // the -x-force value as typed, if given
  bool iterationsGiven = false;
};

// The largest team: well above the hardware threads of one node. Far larger teams crash the
// OpenMP runtime while it starts them (stack overflow, out of memory).
static constexpr int32_t kMaxThreads = 4096;

// Ends the program from inside the parser, so words after -list are not looked at, while an error
// before it is still reported first.
static void ListKernels(const KernelEntry* kernels, int nKernels) {
  printf("Available kernels to benchmark:\n");
  for (int i = 0; i < nKernels; ++i) printf("   %s\n", kernels[i].name);
  Exit(0);
}

// Goes through the words once from left to right: a repeated option overwrites the earlier value,
// and the first refused word ends the program. Kernel and geometry names are only stored here and
// resolved later by CalmoraMain.
static void ParseCommandLine(int argc, char** argv, DriverOptions& opt, RunParams& params, CliParams& cli,
                             const KernelEntry* kernels, int nKernels) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    // Advances the loop's own i through the reference capture: for "-t 8" with -t at i = 1 it
    // returns argv[2], and the loop goes on at 3. Call it just once per option, as a second call
    // would swallow another word. The next word is taken even when it starts with a dash, which
    // lets "-x-force -1e-5" through.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        printf("ERROR: argument %s requires a parameter.\n", word);
        Exit(1);
      }
      return argv[++i];
    };

    if (strcmp(word, "--") == 0) {
      // Everything behind "--" is left to the kernel: with argc = 6 and "--" at i = 3, kernelArgc
      // is 2 and kernelArgv starts at argv[4]. A trailing "--" gives a count of 0.
      cli.kernelArgc = argc - (i + 1);
      cli.kernelArgv = &argv[i + 1];
      break;
    } else if (IsOption(word, "-dims")) {
      const char* v = value();
      if (!ParseDimensions(v, &opt.dims[0], &opt.dims[1], &opt.dims[2])) Exit(1);
      opt.dimsGiven = true;
    } else if (IsOption(word, "-geometry")) {
      opt.geometry = value();
    } else if (IsOption(word, "-iterations")) {
      // Base 0 also takes hexadecimal and octal, so 0x10 means 16 and 010 means 8; the thread
      // count and the dimensions are read in base 10.
      params.iterations = LeadingInt32(value(), 0);
      if (params.iterations <= 0) {
        printf("ERROR: number of iterations must be > 0.\n");
        Exit(1);
      }
      opt.iterationsGiven = true;
    } else if (IsOption(word, "-rho-in")) {
      params.rhoIn = strtod(value(), nullptr);
    } else if (IsOption(word, "-rho-out")) {
      params.rhoOut = strtod(value(), nullptr);
    } else if (IsOption(word, "-omega")) {
      // The typed text goes on to VerifyPlanCheck; a null pointer there means that the option was
      // absent.
      opt.omegaText = value();
      params.omega = strtod(opt.omegaText, nullptr);
    } else if (IsOption(word, "-x-force")) {
      opt.xForceText = value();
      params.xForce = strtod(opt.xForceText, nullptr);
    } else if (IsOption(word, "-verify")) {
#ifdef VERIFICATION
      opt.verify = true;
#else
      SwitchOff("-verify", "VERIFICATION");
#endif
    } else if (IsOption(word, "-vtk")) {
#ifdef VTK_OUTPUT
      opt.vtk = true;
#else
      SwitchOff("-vtk", "VTK_OUTPUT");
#endif
    } else if (IsOption(word, "-statistics")) {
#ifdef STATISTICS
      opt.statistics = true;
#else
      SwitchOff("-statistics", "STATISTICS");
#endif
    } else if (IsOption(word, "-kernel")) {
      opt.kernel = value();
    } else if (IsOption(word, "-list")) {
      ListKernels(kernels, nKernels);
    } else if (IsOption(word, "-pin")) {
      opt.pinList = value();
    } else if (strcmp(word, "-t") == 0 || IsOption(word, "-threads")) {
      opt.nThreads = LeadingInt32(value(), 10);
      // A count beyond int32 arrives here as 0 and gets this message, so the one below covers 4097
      // to 2147483647.
      if (opt.nThreads <= 0) {
        printf("ERROR: number of threads must be > 0.\n");
        Exit(1);
      }
      if (opt.nThreads > kMaxThreads) {
        printf("ERROR: number of threads %d exceeds the maximum of %d.\n", opt.nThreads, kMaxThreads);
        Exit(1);
      }
    } else if (IsOption(word, "-periodic-x")) {
      opt.periodic[0] = 1;
    } else if (IsOption(word, "-periodic-y")) {
      opt.periodic[1] = 1;
    } else if (IsOption(word, "-periodic-z")) {
      opt.periodic[2] = 1;
    } else if (strcmp(word, "-h") == 0 || IsOption(word, "-help")) {
      printf("ERROR: unknown argument: %s\n", word);
      printf("\n");
      PrintUsage();
      Exit(1);
    } else {
      printf("ERROR: unknown parameter: %s.\n", word);
      Exit(1);
    }
  }
}

static void PrintConfiguration(const RunParams& params) {
  printf("#\n");
  printf("# - floating point:    double precision (%lu b, PRECISION_DP defined)\n", (unsigned long)sizeof(PdfT));
#if defined(VECTOR_AVX512)
  printf("# - intrinsics:        AVX512 (VECTOR_AVX512 defined)\n");
#elif defined(VECTOR_AVX)
  printf("# - intrinsics:        AVX (VECTOR_AVX defined)\n");
#endif
#ifdef VECTOR_AVX512_GATHER
  printf("# - intrinsics:        AVX512 gather (VECTOR_AVX512_GATHER defined)\n");
#endif
#ifdef VECTOR_EMULATED
  printf("# - intrinsics:        emulated: portable %d-lane vector layer, no AVX512 instructions (VECTOR_EMULATED defined)\n",
         VSIZE);
#endif
  printf("# - defines:           ");
#ifdef _OPENMP
  printf("%s ", "_OPENMP");
#endif
#ifdef INTEL_OPT_DIRECTIVES
  printf("%s ", "INTEL_OPT_DIRECTIVES");
#endif
  printf("\n");
  // Read back from the register of the calling thread, so the line shows what is in force, not
  // what was requested.
  printf("# - fp status:         DAZ: %d  FTZ: %d\n", FpGetDaz(), FpGetFtz());
  printf("# - iterations:        %d\n", params.iterations);
}

static void PrintGeometry(const LatticeInfo& ld, const RunParams& params) {
  printf("# - geometry:\n");
  printf("#   type:              %s\n", ld.geometryName);
  printf("#   dimensions:        %d x %d x %d (x, y, z)\n", ld.dims[0], ld.dims[1], ld.dims[2]);
  // nFluid already contains the inlet and outlet nodes, so adding those as well would count them
  // twice.
  printf("#   nodes total:       % 10d\n", ld.nFluid + ld.nObstacles);
  printf("#   nodes fluid:       % 10d (including inlet & outlet)\n", ld.nFluid);
  printf("#   nodes obstacles:   % 10d\n", ld.nObstacles);
  printf("#   nodes inlet:       % 10d\n", ld.nInlet);
  printf("#   nodes outlet:      % 10d\n", ld.nOutlet);
  printf("#   periodicity:       x: %d y: %d z: %d\n", ld.periodicX, ld.periodicY, ld.periodicZ);
  printf("# - flow:\n");
  printf("#   omega:             %f\n", params.omega);
  printf("#   initial density at inlet/outlet:\n");
  printf("#     rho in:          %e\n", params.rhoIn);
  printf("#     rho out:         %e\n", params.rhoOut);
  // Gives the team size of the next parallel region, which SetThreadCount has set;
  // omp_get_num_threads would return 1 here, outside a region.
  printf("# - OpenMP threads:    %d\n", omp_get_max_threads());
}

// Each thread stores its result in its own slot, so no lock is needed, and the team then decides
// together: either the success report or the failure report appears, not a mix of both.
void PinThreads(const char* list) {
  const int nThreads = omp_get_max_threads();
  int32_t* results = nullptr;
  MemAlloc(&results, sizeof(int32_t) * (size_t)nThreads);
  bool allPinned = true;
  FlushBeforeThreads();
#pragma omp parallel shared(results, allPinned)
  {
    const int t = omp_get_thread_num();
    results[t] = PinCurrentThreadByCpuList(list, t);
#pragma omp barrier
#pragma omp single
    // The barrier above ensures that all results are written before one thread combines them. The
    // implicit barrier at the end of single then shows every thread the same allPinned. Both
    // matter, because the loop below is a worksharing loop, which the whole team must enter or
    // skip together.
    for (int i = 0; i < nThreads; ++i) allPinned = allPinned && results[i] == 0;

    if (allPinned) {
      // Each thread asks for itself, as the text describes the CPUs of the caller, and frees its
      // own string below.
      char* text = PinCpuListAsString();
      // With n iterations on n threads the static schedule gives each thread the iteration of its
      // own number, and ordered runs them in sequence, so the lines appear as thread 0, 1, 2 and
      // so on.
      const int n = omp_get_num_threads();
#pragma omp for ordered schedule(static)
      for (int i = 0; i < n; ++i) {
#pragma omp ordered
        printf("#   thread %2d  pinned to core(s):  %s\n", t, text);
      }
      free(text);
    }
  }
  // The results are released only on success; the failure path still reads them and then ends the
  // process.
  if (allPinned) {
    MemFree(&results);
    return;
  }
  for (int t = 0; t < nThreads; ++t)
    if (results[t] != 0) printf("ERROR [thread %d]: pinning failed.\n", t);
  Exit(1);
}

// The row of the kernel name in the registry (case-insensitive whole name, first match), or -1.
static int FindKernel(const char* name, const KernelEntry* kernels, int nKernels) {
  for (int i = 0; i < nKernels; ++i)
    if (strcasecmp(name, kernels[i].name) == 0) return i;
  return -1;
}

// Runs the time steps and returns the summed kernel time. Without -verify and -statistics that
// is one kernel call. Otherwise the steps go in chunks that add up to the requested count:
// -verify runs pairs of steps, each after two steps' worth of body force (its count is even);
// -statistics runs chunks of statisticsPeriod steps, rounded up to even so that every family's
// accessors address the newest state at the periodic statistics between them, and the rest in a
// last chunk, which runs as that count does in one call (the statistics after the run cover it).
static double RunTimeSteps(LatticeInfo* ld, KernelData* kd, RunParams* params, const DriverOptions& opt) {
  // The kernel's region is the run's first where its set-up opened none (a lattice without
  // fluid nodes).
  FlushBeforeThreads();
  if (!opt.verify && !opt.statistics) {
    kd->kernel(ld, kd, params);
    return kd->duration;
  }
  // A period of 0 or less counts as 1, which also keeps the remainder test below from dividing by
  // zero. Rounding up to even leaves 100 as it is and turns 25 into 26. The 64-bit type leaves
  // room for the added step at the int32 maximum.
  const int64_t period = std::max<int64_t>(params->statisticsPeriod, 1);
  const int64_t evenPeriod = period + (period & 1);
  // With both options the pairs of -verify win. As evenPeriod is even, done still lands on each of
  // its multiples, so the periodic statistics are not lost.
  const int64_t chunk = opt.verify ? 2 : evenPeriod;
  // Works on copies, so that params keeps the full iteration count and the single-step force for
  // the statistics and the final report.
  RunParams steps = *params;
  RunParams force = *params;
  force.xForce = 2.0 * params->xForce;

  double runtime = 0.0;
  int64_t done = 0;
  while (done < params->iterations) {
    // The last chunk takes the rest: 250 iterations with a period of 100 run as 100, 100 and 50.
    const int64_t n = std::min<int64_t>(chunk, params->iterations - done);
    if (opt.verify) KernelAddBodyForce(kd, ld, &force);
    steps.iterations = (int32_t)n;
    kd->kernel(ld, kd, &steps);
    // duration holds the time of the latest call, so it is summed per chunk; body force and
    // statistics between the calls do not count as kernel time.
    runtime += kd->duration;
    done += n;
    // Leaves the end of the run to the final statistics in CalmoraMain: 200 iterations with a
    // period of 100 report here at 100 only.
    if (opt.statistics && done < params->iterations && done % evenPeriod == 0)
      KernelStatistics(kd, ld, params, (int32_t)done);
  }
  return runtime;
}

static void SetThreadCount(int32_t nThreads) {
  // Hand-split kernels need teams of exactly this size: no dynamic adjustment, no cap below it.
  omp_set_dynamic(0);
  // One active level means that a region opened inside another runs with one thread and does not
  // multiply the team.
  omp_set_max_active_levels(1);
  // Checked before the size is set, because OpenMP may otherwise deliver a smaller team without an
  // error.
  const int limit = omp_get_thread_limit();
  if (nThreads > limit) {
    printf("ERROR: number of threads %d exceeds the OpenMP thread limit %d (OMP_THREAD_LIMIT).\n", nThreads, limit);
    Exit(1);
  }
  omp_set_num_threads(nThreads);
}

// kernels and rates must hold the same nKernels rows in the same order, since one index serves
// both. The phases depend on their order: the thread count is fixed before the first parallel
// region, and deinit follows the last reader of kd.
int CalmoraMain(int argc, char** argv, const KernelEntry* kernels, const KernelRates* rates, int nKernels) {
  // The OR keeps the rounding mode and exception masks. On Linux a new thread inherits these bits
  // from its creator, so they must be set before the first parallel region starts the team.
  _mm_setcsr(_mm_getcsr() | kMxCsrFtz | kMxCsrDaz);
  ReserveStandardDescriptors();
  CheckStandardOutputAtExit();

  DriverOptions opt;
  // The values are positional, so they have to follow the member order of RunParams.
  RunParams params = {1.0, 1.0, 1.0, 1e-5, 10, 100};
  CliParams cli = {argc, argv, 0, nullptr};
  LatticeInfo ld = {};
  KernelData* kd = nullptr;

  printf("\n");
  printf("# Calmora %d.%d, compiled %s %s, type: %s\n", CALMORA_VERSION_MAJOR, CALMORA_VERSION_MINOR, __DATE__, __TIME__,
         "benchmark");

  ParseCommandLine(argc, argv, opt, params, cli, kernels, nKernels);
  // The row is looked up early because the plan check wants the kernel's name and rates, but an
  // unknown name is refused only after the geometry report. Until then row may be -1, so it is
  // tested before each use as an index.
  const int row = FindKernel(opt.kernel, kernels, nKernels);
  VerifyPlan verify = {};
  if (opt.verify) {
    const VerifyRequest request = {opt.geometry,    row >= 0 ? kernels[row].name : nullptr,
                                   row >= 0 ? rates[row] : kRatesFixed,
                                   opt.dimsGiven,   opt.omegaText,
                                   opt.xForceText,  opt.iterationsGiven};
    // Comes before the size check and GeoCreateByStr, because these read the dimensions and
    // periodicity that are passed here by address.
    verify = VerifyPlanCheck(request, &params, opt.dims, opt.periodic);
  }

  // Three factors up to 2^31 - 1 times 19 need about 98 bits, too many for int64. The cast on the
  // first factor makes every following multiplication 128 bits wide. The default 20 x 20 x 20
  // lattice gives 152000.
  const __int128 nPdfs = (__int128)opt.dims[0] * 19 * opt.dims[1] * opt.dims[2];
  if (nPdfs > kMaxLatticePdfs) {
    printf("ERROR: number of PDFs exceed 2^31.\n");
    Exit(1);
  }

  SetThreadCount(opt.nThreads);
  PrintConfiguration(params);

  GeoCreateByStr(opt.geometry, opt.dims, opt.periodic, &ld);
  PrintGeometry(ld, params);

  // Binding comes before the kernel's init, so that any memory the threads first touch during
  // set-up is placed according to the CPUs they will keep.
  if (opt.pinList != nullptr) PinThreads(opt.pinList);

  if (row < 0) {
    printf("ERROR: requested kernel \"%s\" not found.\n", opt.kernel);
    Exit(1);
  }
  const KernelEntry* entry = &kernels[row];

  printf("#\n");
  printf("# - kernel:            %s\n", entry->name);
  printf("#\n");

  entry->init(&ld, &kd, &cli);
  // The start of the verification and the VTK file of step 0 need the kernel data just made by
  // init, and must see it before the first time step changes it.
  if (opt.verify) VerifyStart(&verify, &ld, kd, &params);
  if (opt.vtk) VtkWrite(&ld, kd, &params, 0);

  printf("# starting kernel...\n");
  const double runtime = RunTimeSteps(&ld, kd, &params, opt);

  // The final statistics and VTK file come before the verdict, so a failed state is kept.
  KernelStatisticsAdv(kd, &ld, &params, params.iterations, 1);
  if (opt.vtk) VtkWrite(&ld, kd, &params, params.iterations);
  if (opt.verify) VerifyJudge(verify, &ld, kd, &params);

  // The factor is 2^-30, so 1048576 fluid nodes over 1024 iterations give a volume equal to
  // loopBalance. It is computed here because deinit below takes kd away.
  const double dataVolume = (((double)ld.nFluid * 9.313225746154785e-10) * (double)params.iterations) * kd->loopBalance;

  entry->deinit(&ld, &kd);

  const double bandwidth = dataVolume / runtime;
  // Counts millions of fluid node updates per second: 8000 nodes over 10 iterations in 0.001 s
  // give 80. The operands become double first, since the integer product could overflow int32.
  const double perf = (((double)ld.nFluid * (double)params.iterations) / runtime) / 1e6;

  printf("#\n");
  printf("# Evaluation Stats\n");
  printf("#   runtype:     \t%s  \n", "benchmark");
  printf("#   runtime:           \t%.3f s\n", runtime);
  printf("#   iterations:        \t%d  \n", params.iterations);
  printf("#   fluid cells:       \t%d \n", ld.nFluid);
  printf("# Derived metrics\n");
  printf("#   MEM data vol.:     \t%.2f GByte\n", dataVolume);
  printf("#   MEM bandwidth:     \t%.2f GByte/s\n", bandwidth);
  printf("#   performance:       \t%.3f MFLUP/s\n", perf);
  // Repeats the main figures on a single line, with the kernel name as typed; the lookup ignores
  // case, so it may differ from the registered name printed earlier.
  printf("P:   %f MFLUP/s  t: %d  d: %f s  iter: %d  fnodes: %f x1e6  geo: %s  kernel: %s  %s  %s\n", perf, opt.nThreads,
         runtime, params.iterations, ld.nFluid / 1e6, opt.geometry, opt.kernel, "B", "dp");

  // Released last, because deinit still receives the lattice; ld itself lives on the stack.
  MemFree(&ld.nodeTypes);
  return StandardOutputStatus(0);
}
