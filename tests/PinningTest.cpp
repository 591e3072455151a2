#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "driver/Main.h"
#include "driver/Pinning.h"
#include "tests/Support.h"

namespace {

TEST(PinParseCpuList, Entries) {
  const struct {
    const char* list;
    int32_t t;
    int32_t expected;
  } cases[] = {
      {"0,2,4,6", 0, 0},
      {"0,2,4,6", 3, 6},
      {"0,2,4,6", 4, kPinListNoEntry},  // too few entries for the thread
      {"12", 0, 12},
      {"007", 0, 7},
      {"0,2,4,6,8", 1, 2},             // extra entries are ignored
      {"0,,1", 1, kPinListNoEntry},    // empty entry
      {"0,,1", 2, 1},
      {"5,", 1, kPinListNoEntry},      // trailing comma: empty last entry
      {",5", 0, kPinListNoEntry},
      {"", 0, kPinListNoEntry},
      {"0-3", 0, kPinListBadChar},     // ranges are not allowed
      {" 1", 0, kPinListBadChar},
      {"1,a", 0, kPinListBadChar},     // checked over the whole text, not just the entry
      {"1023", 0, 1023},
      {"1024", 0, 1024},
      {"2147483647", 0, INT32_MAX},
      {"99999999999999999999999", 0, INT32_MAX},  // saturates instead of overflowing
      {"1,99999999999999999999999,3", 2, 3},
  };
  // The parser does not check that a CPU exists: 1024 is returned although a cpu_set_t ends at
  // 1023, and a huge number becomes INT32_MAX. Positions are counted by commas, so an empty entry
  // still uses up its thread's place.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " entry " + std::to_string(c.t));
    EXPECT_EQ(PinParseCpuList(c.list, c.t), c.expected);
  }
  EXPECT_EQ(PinParseCpuList(nullptr, 0), kPinListNull);
}

// "a,b,c" from the numbers.
std::string JoinCpus(const std::vector<int>& cpus) {
  std::string s;
  for (int c : cpus) {
    if (!s.empty()) s += ',';
    s += std::to_string(c);
  }
  return s;
}

std::string MaskText(const std::vector<int>& cpus) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int c : cpus) CPU_SET(c, &mask);
  char* text = PinMaskToString(&mask);
  std::string s = text;
  free(text);
  return s;
}

TEST(PinMaskToString, Runs) {
  EXPECT_EQ(MaskText({0, 1, 2, 3, 8}), "0-3,8");
  EXPECT_EQ(MaskText({5, 6}), "5-6");
  EXPECT_EQ(MaskText({7}), "7");
  EXPECT_EQ(MaskText({0, 2}), "0,2");
  EXPECT_EQ(MaskText({}), "");
  // Bit 1023 is the last one, so no clear bit follows to end this run.
  EXPECT_EQ(MaskText({1022, 1023}), "1022-1023");
  EXPECT_EQ(MaskText({0, 1023}), "0,1023");
  std::vector<int> all(1024);
  for (int i = 0; i < 1024; ++i) all[(size_t)i] = i;
  EXPECT_EQ(MaskText(all), "0-1023");
}

TEST(PinMaskToString, TextLongerThanAFixedBuffer) {
  std::vector<int> cpus;
  for (int c = 0; c < 1024; c += 2) cpus.push_back(c);
  const std::string expected = JoinCpus(cpus);
  // 512 even numbers without neighbours give 1493 digits and 511 commas, 2004 characters in all.
  ASSERT_GT(expected.size(), 1023u);
  EXPECT_EQ(MaskText(cpus), expected);
}

std::vector<int> AllowedCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  std::vector<int> cpus;
  // Process id 0 means the calling thread. On failure the list stays empty, which the callers turn
  // into a failed assertion.
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &mask)) cpus.push_back(c);
  return cpus;
}

TEST(PinCurrentThread, ReportsOwnMask) {
  // In a thread of its own, so the test process keeps its affinity.
  const std::vector<int> cpus = AllowedCpus();
  ASSERT_FALSE(cpus.empty());
  const int cpu = cpus.back();
  std::string text;
  // Start values that no expectation below accepts, so a result that was never stored is noticed.
  int32_t rc = -99, core = -99;
  std::thread worker([&] {
    rc = PinCurrentThreadToCore(cpu);
    char* t = PinCpuListAsString();
    text = t;
    free(t);
    core = PinCurrentCore();
  });
  worker.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text, std::to_string(cpu));
  EXPECT_EQ(core, cpu);
}

TEST(PinCurrentThread, ByEnvironmentVariable) {
  const std::vector<int> cpus = AllowedCpus();
  ASSERT_FALSE(cpus.empty());
  // Entry 0 names a CPU beyond the range of a cpu_set_t, so pinning with index 1 succeeds only if
  // the second entry is used.
  const std::string list = "9999," + std::to_string(cpus.front());
  setenv("CALMORA_TEST_PIN_LIST", list.c_str(), 1);
  unsetenv("CALMORA_TEST_PIN_UNSET");
  int32_t pinned = -99, skipped = -99, core = -99;
  std::string out;
  std::thread worker([&] {
    pinned = PinCurrentThreadByEnvVar("CALMORA_TEST_PIN_LIST", 1);
    core = PinCurrentCore();
    testing::internal::CaptureStdout();
    // An unset variable is no failure: the result is 0 and a warning goes to stdout.
    skipped = PinCurrentThreadByEnvVar("CALMORA_TEST_PIN_UNSET", 0);
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
  });
  worker.join();
  unsetenv("CALMORA_TEST_PIN_LIST");
  EXPECT_EQ(pinned, 0);
  EXPECT_EQ(core, cpus.front());
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(out, "WARNING: skip pinning: env var CALMORA_TEST_PIN_UNSET not set\n");
}

TEST(PinCurrentThreadDeathTest, NullListEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto pin = [] {
    // A death test matches stderr alone, so descriptor 1 is pointed at it to let text printed to
    // stdout be matched as well.
    dup2(2, 1);
    PinCurrentThreadByCpuList(nullptr, 0);
  };
  EXPECT_EXIT(pin(), testing::ExitedWithCode(1), "^ERROR: cpu list is NULL.\n$");
}

#ifndef CALMORA_SANITIZE  // the sanitizer's allocator serves from space it has reserved already

// Lets the address space grow no further and uses the heap up, so that the next allocation
// fails; returns the chain of blocks taken. Gives up (status 2) if the limit does not hold.
void* ExhaustHeap() {
  // A limit of 0 takes away nothing that is already mapped; it refuses further growth. If it
  // cannot be set, status 2 makes the death test fail, as that expects 1.
  const rlimit none = {0, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &none) != 0) _exit(2);
  void* chain = nullptr;
  size_t used = 0;
  // Large blocks use up most of the heap, then pointer-sized ones fill the gaps, so that even a
  // request for 8 bytes fails.
  for (size_t size : {(size_t)4096, sizeof(void*)}) {
    for (void* p = malloc(size); p != nullptr; p = malloc(size)) {
      *static_cast<void**>(p) = chain;
      // The chain is kept inside the blocks, since a list elsewhere would need memory of its own.
      chain = p;
      used += size;
      if (used > ((size_t)256 << 20)) _exit(2);
    }
  }
  return chain;
}

TEST(PinningRegionDeathTest, ATableThatCannotBeAllocatedIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto pin = [] {
    omp_set_num_threads(2);
    omp_get_max_threads();  // the runtime is set up before the heap runs out
    void* blocks = ExhaustHeap();
    PinThreads("0,0");
    free(blocks);
  };
  EXPECT_EXIT(pin(), testing::ExitedWithCode(1),
              "\033\\[0;31mERROR: allocation of 8 bytes failed: 12 - Cannot allocate memory\n\033\\[0m$");
}

#endif

// Set in a death test's child: from then on every heap block of a CPU-list text's size (1024
// bytes or more) is refused, as when memory runs out; the runtime's smaller blocks are still
// served.
std::atomic<bool> g_textBlocksFail{false};
constexpr size_t kTextBytes = 1024;

bool Refused(size_t size) { return size >= kTextBytes && g_textBlocksFail.load(std::memory_order_relaxed); }

}  // namespace

// The test program is linked with the calls of malloc and realloc wrapped (tests/CMakeLists.txt).
extern "C" {
void* __real_malloc(size_t size);
void* __real_realloc(void* p, size_t size);
void* __wrap_malloc(size_t size) { return Refused(size) ? nullptr : __real_malloc(size); }
void* __wrap_realloc(void* p, size_t size) { return Refused(size) ? nullptr : __real_realloc(p, size); }
}

namespace {

// Every thread of the pinning region builds its text: when they all fail, one of them reports
// it and ends the program.
TEST(PinningRegionDeathTest, FailedCpuListTextsAreReportedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Eight threads, on CPUs of their own where this process may use as many.
  const std::vector<int> allowed = AllowedCpus();
  ASSERT_FALSE(allowed.empty());
  std::vector<int> cpus;
  for (size_t t = 0; t < 8; ++t) cpus.push_back(allowed[t % allowed.size()]);
  const std::string list = JoinCpus(cpus);
  auto pin = [&] {
    omp_set_num_threads(8);
    g_textBlocksFail = true;
    PinThreads(list.c_str());
  };
  EXPECT_EXIT(pin(), testing::ExitedWithCode(1), "^\033\\[0;31mERROR: allocation of 1024 bytes failed.\n\033\\[0m$");
}

// Returns lines.size() when no line starts with the prefix, so callers have to check before
// indexing.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return lines.size();
}

std::string PinnedLine(int t, int cpu) {
  char buf[128];
  snprintf(buf, sizeof buf, "#   thread %2d  pinned to core(s):  %d", t, cpu);
  return buf;
}

TEST(PinningRegion, ThreadsReportTheirCpusInOrder) {
  const std::vector<int> allowed = AllowedCpus();
  ASSERT_FALSE(allowed.empty());
  // Up to four threads on CPUs taken from this process's allowed set, in reverse order so that
  // thread t and CPU t differ.
  std::vector<int> cpus(allowed.rbegin(), allowed.rend());
  cpus.resize(std::min<size_t>(cpus.size(), 4));
  const std::string list = JoinCpus(cpus);

  ProcessResult r = RunCalmora({"-t", std::to_string(cpus.size()), "-pin", list, "-kernel", "no-such-kernel"});
  const auto lines = r.OutLines();
  const size_t threads = IndexOf(lines, "# - OpenMP threads:");
  ASSERT_LT(threads, lines.size()) << r.out;
  for (size_t t = 0; t < cpus.size(); ++t) {
    ASSERT_LT(threads + 1 + t, lines.size());
    EXPECT_EQ(lines[threads + 1 + t], PinnedLine((int)t, cpus[t]));
  }
  // This error comes straight after the last thread line, so pinning is finished and reported
  // before the kernel is looked up.
  EXPECT_EQ(lines[threads + 1 + cpus.size()], "ERROR: requested kernel \"no-such-kernel\" not found.");
  EXPECT_EQ(r.status, 1);
}

TEST(PinningRegion, NoPinListNoRegion) {
  ProcessResult r = RunCalmora({"-t", "2", "-kernel", "no-such-kernel"});
  EXPECT_EQ(r.out.find("pinned to core"), std::string::npos);
}

TEST(PinningRegion, FailuresAreReportedInThreadOrderAndEndTheRun) {
  const std::vector<int> allowed = AllowedCpus();
  ASSERT_FALSE(allowed.empty());
  const std::string cpu = std::to_string(allowed.front());
  const struct {
    std::vector<std::string> args;
    std::vector<int> failing;
    int redMessages;  // refusals by the system
  } cases[] = {
      {{"-t", "2", "-pin", cpu}, {1}, 0},
      {{"-t", "3", "-pin", cpu + ",," + cpu}, {1}, 0},
      {{"-pin", "0-3"}, {0}, 0},
      {{"-t", "4", "-pin", "1024"}, {0, 1, 2, 3}, 1},
      {{"-t", "4", "-pin", "1024,1025,1026,1027"}, {0, 1, 2, 3}, 4},
      {{"-t", "2", "-pin", cpu + ",99999999999999999999"}, {1}, 1},
  };
  // A thread fails without a red message when the list gives it no usable entry, and with one when
  // the system refuses the CPU. For "1024" on 4 threads, thread 0 is refused and threads 1 to 3
  // have no entry: four failures, one red message.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-kernel", "no-such-kernel"});
    ProcessResult r = RunCalmora(args);
    SCOPED_TRACE(r.out + r.err);
    EXPECT_EQ(r.status, 1);
    const auto lines = r.OutLines();
    const size_t threads = IndexOf(lines, "# - OpenMP threads:");
    // The failure lines must be the last output: the kernel error is absent, so the run stops
    // before the lookup.
    ASSERT_EQ(lines.size(), threads + 1 + c.failing.size());
    for (size_t i = 0; i < c.failing.size(); ++i)
      EXPECT_EQ(lines[threads + 1 + i], "ERROR [thread " + std::to_string(c.failing[i]) + "]: pinning failed.");
    const std::string red = "\033[0;31mERROR: pinning thread to core ";
    size_t nRed = 0;
    // Red messages are only counted; their order is not checked, unlike that of the lines above.
    for (size_t p = r.err.find(red); p != std::string::npos; p = r.err.find(red, p + 1)) ++nRed;
    EXPECT_EQ(nRed, (size_t)c.redMessages);
  }
}

}  // namespace
