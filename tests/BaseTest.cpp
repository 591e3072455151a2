/*
 * Pins down the driver's work-splitting, team-size, allocation, descriptor and exit helpers,
 * including the ways they end the program. Code that exits, closes a descriptor or redirects a
 * stream runs inside EXPECT_EXIT, whose child process keeps the effects away from the other tests.
 * That child is judged by its exit status and by what it wrote to standard error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include "driver/Base.h"
#include "driver/Memory.h"

TEST(ThreadShare, SplitsIntoContiguousNearEqualRanges) {
  // 10 items over 3 threads split into 4, 3 and 3; 3 items over 7 threads leave the last four
  // ranges empty; 2^33 items do not fit 32-bit arithmetic.
  struct Case {
    int64_t n;
    int threads;
  } cases[] = {{10, 3}, {3, 7}, {0, 4}, {100, 1}, {7, 7}, {(int64_t)1 << 33, 5}};
  for (const auto& c : cases) {
    int64_t next = 0;
    for (int t = 0; t < c.threads; ++t) {
      const ThreadRange r = ThreadShare(c.n, c.threads, t);
      EXPECT_EQ(r.begin, next);
      const int64_t size = r.end - r.begin;
      EXPECT_TRUE(size == c.n / c.threads || size == c.n / c.threads + 1);
      EXPECT_EQ(size, c.n / c.threads + (t < c.n % c.threads ? 1 : 0));
      next = r.end;
    }
    EXPECT_EQ(next, c.n);
  }
}

TEST(CheckTeamSize, AcceptsTheExpectedTeam) {
  int ok = 0;
#pragma omp parallel num_threads(3) reduction(+ : ok)
  {
    CheckTeamSize(3, "test region");
    ok = 1;
  }
  // Each thread's private ok starts at 0 and becomes 1, so the sum is the team size. With dynamic
  // adjustment on, that size is not fixed and ok is compared with itself.
  EXPECT_EQ(ok, omp_get_dynamic() ? ok : 3);
}

TEST(CheckTeamSize, EndsTheProgramOnAnotherTeamSize) {
  auto region = [] {
    // Death tests match standard error alone, so standard output is pointed there.
    dup2(2, 1);
#pragma omp parallel num_threads(2)
    CheckTeamSize(4, "test region");
  };
  EXPECT_EXIT(region(), testing::ExitedWithCode(1),
              "ERROR: test region: parallel region runs with 2 threads, but its work was split for 4 threads.");
}

TEST(Memory, FreeTwiceAndZeroBytes) {
  void* p = nullptr;
  MemAlloc(&p, 0);
  EXPECT_NE(p, nullptr);
  MemFree(&p);
  EXPECT_EQ(p, nullptr);
  MemFree(&p);
  EXPECT_EQ(p, nullptr);
  double* a = nullptr;
  MemAllocAligned(&a, 4096, 64);
  EXPECT_EQ((uintptr_t)a % 64, 0u);
  MemZero(a, 4096);
  // The last of the 4096 / 8 = 512 doubles.
  EXPECT_EQ(a[511], 0.0);
  MemFree(&a);
}

TEST(Memory, RefusedRequestEndsWithTheSize) {
  EXPECT_EXIT(
      {
        void* p = nullptr;
        MemAlloc(&p, (size_t)1 << 62);
      },
      testing::ExitedWithCode(1), "ERROR: allocation of 4611686018427387904 bytes failed: 12 - Cannot allocate memory");
  EXPECT_EXIT(
      {
        void* p = nullptr;
        MemAllocAligned(&p, (size_t)1 << 62, 64);
      },
      testing::ExitedWithCode(1), "ERROR: allocation of 4611686018427387904 bytes aligned to 64 bytes failed: 12 - ");
}

// A standard descriptor closed at start gets a read-only placeholder: a file the run opens takes
// another descriptor, and writes to the closed standard output still fail.
TEST(ReserveStandardDescriptorsDeathTest, NoFileTakesAClosedStandardDescriptor) {
  // A new file takes the lowest free descriptor, so without the placeholder fopen would receive
  // the closed one.
  for (int closed = 0; closed <= 2; ++closed) {
    SCOPED_TRACE(closed);
    EXPECT_EXIT(
        {
          close(closed);
          ReserveStandardDescriptors();
          FILE* fh = fopen("/dev/null", "w");
          const bool apart = fh != nullptr && fileno(fh) > 2;
          const bool refused = write(closed, "x", 1) < 0;
          _exit(apart && refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// The check of standard output at Exit leaves every exit handler to run, those registered
// before it included (the sanitizers' leak check is one).
TEST(ExitDeathTest, LostOutputTurnsSuccessIntoFailureAndEveryExitHandlerRuns) {
  // Exit handlers run in reverse order of registration, so the earlier handler's line is expected
  // second.
  EXPECT_EXIT(
      {
        atexit([] { fputs("the earlier exit handler ran\n", stderr); });
        CheckStandardOutputAtExit();
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
        printf("lost\n");
        Exit(0);
      },
      testing::ExitedWithCode(1), "^ERROR: writing standard output failed.\nthe earlier exit handler ran\n$");
}
