/*
 * Reads a kernel's own parameters as pairs of word and value into block sizes, a padding
 * description and a chunk length. A table maps each word to what it sets, and a null pad or
 * nTmpArray means the kernel does not offer that option. Help and bad input end the program.
 */
#include "kernels/Blocking.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void PrintUsage(bool padding, bool chunk) {
  printf("Kernel parameters:\n");
  printf(chunk ? "  [-blk <n>] [-blk-[xyz] <n>] [-n-tmp-array <n>]\n" : "  [-blk <n>] [-blk-[xyz] <n>]\n");
  if (padding) printf("  [-pad auto|modulus_1+offset_1(,modulus_n+offset_n)*]\n");
}

void ParseBlockingParameters(CliParams* cli, int32_t blk[3], PadInfo** pad, BlockingValues values,
                             int32_t* nTmpArray) {
  // What each word sets: bits 0-2 the blocking sizes in x, y, z; kPad the padding description;
  // kChunk the chunk length; 0 marks a help word.
  constexpr int kPad = 8;
  constexpr int kChunk = 16;
  static const struct {
    const char* word;
    int sets;
  } words[] = {{"-blk", 7},     {"--blk", 7},     {"-blk-x", 1},           {"--blk-x", 1},
               {"-blk-y", 2},   {"--blk-y", 2},   {"-blk-z", 4},           {"--blk-z", 4},
               {"-pad", kPad},  {"--pad", kPad},  {"-n-tmp-array", kChunk}, {"--n-tmp-array", kChunk},
               {"-h", 0},       {"-help", 0},     {"--help", 0}};

  const bool padding = pad != nullptr;
  const bool chunk = nTmpArray != nullptr;
  // Results are reset before parsing, so an axis without an option stays 0 even under
  // BlockingValues::Positive, which tests typed values only. An earlier *pad is overwritten
  // without being freed.
  blk[0] = blk[1] = blk[2] = 0;
  if (padding) *pad = nullptr;
  if (chunk) *nTmpArray = kDefaultTmpArray;
  for (int i = 0; i < cli->kernelArgc; i += 2) {
    const char* word = cli->kernelArgv[i];
    int sets = -1;
    for (const auto& w : words) {
      if (strcmp(word, w.word) == 0) {
        sets = w.sets;
        break;
      }
    }
    // An option the kernel does not offer is treated like an unknown word.
    if ((sets == kPad && !padding) || (sets == kChunk && !chunk)) sets = -1;
    // Handled before the check for a value, since help words take none.
    if (sets == 0) {
      PrintUsage(padding, chunk);
      Exit(1);
    }
    if (sets < 0) {
      printf("ERROR: unknown kernel parameter.\n");
      PrintUsage(padding, chunk);
      Exit(1);
    }
    if (i + 1 >= cli->kernelArgc) {
      printf("ERROR: argument %s requires a parameter.\n", word);
      Exit(1);
    }
    if (sets == kPad) {
      // With a repeated -pad the last one wins; the description before it is released here.
      PadInfoFree(*pad);
      *pad = PadInfoFromStr(cli->kernelArgv[i + 1]);
      continue;
    }
    // Base 0 accepts C notation: "16", "0x10" and "020" all give 16.
    const int32_t value = (int32_t)(uint32_t)strtol(cli->kernelArgv[i + 1], nullptr, 0);
    if (sets == kChunk) {
      if (value <= 0) {
        printf("ERROR: -n-tmp-array parameter must be > 0.\n");
        Exit(1);
      }
      if (value % VSIZE != 0) {
        printf("ERROR: value for -n-tmp-array must be a multiple of %d.\n", VSIZE);
        Exit(1);
      }
      *nTmpArray = value;
      continue;
    }
    if (values == BlockingValues::Positive && value <= 0) {
      printf("ERROR: blocking parameter must be > 0.\n");
      Exit(1);
    }
    if (value < 0) {
      printf("ERROR: blocking parameter must be >= 0.\n");
      Exit(1);
    }
    // Later words override earlier ones per axis: "-blk 8 -blk-z 4" gives 8, 8, 4, the reverse
    // order 8, 8, 8.
    for (int a = 0; a < 3; ++a)
      if (sets & (1 << a)) blk[a] = value;
  }
}

// For kernels without parameters: any word, even -h, ends the program.
void RefuseKernelParameters(CliParams* cli) {
  if (cli->kernelArgc != 0) {
    printf("ERROR: unknown kernel parameter.\n");
    printf("This kernels accepts no parameters.\n");
    Exit(1);
  }
}
