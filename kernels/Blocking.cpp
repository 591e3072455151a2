#include "kernels/Blocking.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void PrintUsage() {
  printf("Kernel parameters:\n");
  printf("  [-blk <n>] [-blk-[xyz] <n>]\n");
}

void ParseBlockingParameters(CliParams* cli, int32_t blk[3]) {
  // Which axes each word sets: bit 0 x, bit 1 y, bit 2 z; 0 marks a help word.
  static const struct {
    const char* word;
    int axes;
  } words[] = {{"-blk", 7},   {"--blk", 7},   {"-blk-x", 1}, {"--blk-x", 1}, {"-blk-y", 2}, {"--blk-y", 2},
               {"-blk-z", 4}, {"--blk-z", 4}, {"-h", 0},     {"-help", 0},   {"--help", 0}};

  blk[0] = blk[1] = blk[2] = 0;
  for (int i = 0; i < cli->kernelArgc; i += 2) {
    const char* word = cli->kernelArgv[i];
    int axes = -1;
    for (const auto& w : words) {
      if (strcmp(word, w.word) == 0) {
        axes = w.axes;
        break;
      }
    }
    if (axes == 0) {
      PrintUsage();
      exit(1);
    }
    if (axes < 0) {
      printf("ERROR: unknown kernel parameter.\n");
      PrintUsage();
      exit(1);
    }
    if (i + 1 >= cli->kernelArgc) {
      printf("ERROR: argument %s requires a parameter.\n", word);
      exit(1);
    }
    const int32_t value = (int32_t)(uint32_t)strtol(cli->kernelArgv[i + 1], nullptr, 0);
    if (value < 0) {
      printf("ERROR: blocking parameter must be >= 0.\n");
      exit(1);
    }
    for (int a = 0; a < 3; ++a)
      if (axes & (1 << a)) blk[a] = value;
  }
}

void RefuseKernelParameters(CliParams* cli) {
  if (cli->kernelArgc != 0) {
    printf("ERROR: unknown kernel parameter.\n");
    printf("This kernels accepts no parameters.\n");
    exit(1);
  }
}
