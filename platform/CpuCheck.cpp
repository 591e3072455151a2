// Start-up check that the processor has every instruction set this build was compiled for.
// This unit is compiled for baseline x86-64 and runs before any other constructor, so a
// missing instruction set is reported instead of ending in an illegal instruction.
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void Fail(const char* isa) {
  char line[256];
  const int n = snprintf(line, sizeof line,
                         "ERROR: this build needs a processor with %s, which this processor does not support.\n", isa);
  // With standard output lost, the user learns it from standard error.
  if (n > 0 && write(STDOUT_FILENO, line, (size_t)n) != n) {
    ssize_t ignored = write(STDERR_FILENO, line, (size_t)n);
    (void)ignored;
  }
  _exit(1);
}

__attribute__((constructor(101))) void CheckProcessorFeatures() {
  __builtin_cpu_init();
#ifdef CALMORA_REQUIRE_AVX
  if (!__builtin_cpu_supports("avx")) Fail("AVX");
#endif
#ifdef CALMORA_REQUIRE_AVX2
  if (!__builtin_cpu_supports("avx2")) Fail("AVX2");
#endif
#ifdef CALMORA_REQUIRE_FMA
  if (!__builtin_cpu_supports("fma")) Fail("FMA");
#endif
#ifdef CALMORA_REQUIRE_AVX512F
  if (!__builtin_cpu_supports("avx512f")) Fail("AVX-512F");
#endif
}

}  // namespace
