// Kernel parameters of the blocked full-array and AA families.
#pragma once

#include "driver/Kernel.h"

// Parses -blk, -blk-x, -blk-y, -blk-z (and their two-dash forms) from the kernel words into
// blk (0 = not given); ends the program on a help word or a bad word.
void ParseBlockingParameters(CliParams* cli, int32_t blk[3]);

// Refusal of the families that accept no kernel parameter at all.
void RefuseKernelParameters(CliParams* cli);
