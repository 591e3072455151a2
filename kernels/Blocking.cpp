#include "kernels/Blocking.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void PrintUsage(bool padding) {
  printf("Kernel parameters:\n");
  printf("  [-blk <n>] [-blk-[xyz] <n>]\n");
  if (padding) printf("  [-pad auto|modulus_1+offset_1(,modulus_n+offset_n)*]\n");
}

void ParseBlockingParameters(CliParams* cli, int32_t blk[3], PadInfo** pad, BlockingValues values) {
  // What each word sets: bits 0-2 the blocking sizes in x, y, z; kPad the padding description;
  // 0 marks a help word.
  constexpr int kPad = 8;
  static const struct {
    const char* word;
    int sets;
  } words[] = {{"-blk", 7},   {"--blk", 7},   {"-blk-x", 1}, {"--blk-x", 1}, {"-blk-y", 2},   {"--blk-y", 2},
               {"-blk-z", 4}, {"--blk-z", 4}, {"-pad", kPad}, {"--pad", kPad}, {"-h", 0}, {"-help", 0},
               {"--help", 0}};

  const bool padding = pad != nullptr;
  blk[0] = blk[1] = blk[2] = 0;
  if (padding) *pad = nullptr;
  for (int i = 0; i < cli->kernelArgc; i += 2) {
    const char* word = cli->kernelArgv[i];
    int sets = -1;
    for (const auto& w : words) {
      if (strcmp(word, w.word) == 0) {
        sets = w.sets;
        break;
      }
    }
    if (sets == kPad && !padding) sets = -1;
    if (sets == 0) {
      PrintUsage(padding);
      exit(1);
    }
    if (sets < 0) {
      printf("ERROR: unknown kernel parameter.\n");
      PrintUsage(padding);
      exit(1);
    }
    if (i + 1 >= cli->kernelArgc) {
      printf("ERROR: argument %s requires a parameter.\n", word);
      exit(1);
    }
    if (sets == kPad) {
      PadInfoFree(*pad);
      *pad = PadInfoFromStr(cli->kernelArgv[i + 1]);
      continue;
    }
    const int32_t value = (int32_t)(uint32_t)strtol(cli->kernelArgv[i + 1], nullptr, 0);
    if (values == BlockingValues::Positive && value <= 0) {
      printf("ERROR: blocking parameter must be > 0.\n");
      exit(1);
    }
    if (value < 0) {
      printf("ERROR: blocking parameter must be >= 0.\n");
      exit(1);
    }
    for (int a = 0; a < 3; ++a)
      if (sets & (1 << a)) blk[a] = value;
  }
}

void RefuseKernelParameters(CliParams* cli) {
  if (cli->kernelArgc != 0) {
    printf("ERROR: unknown kernel parameter.\n");
    printf("This kernels accepts no parameters.\n");
    exit(1);
  }
}
