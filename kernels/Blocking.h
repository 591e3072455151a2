// Kernel parameters of the blocked full-array, AA and list families.
#pragma once

#include "driver/Kernel.h"
#include "driver/Padding.h"

// Parses -blk, -blk-x, -blk-y, -blk-z (and their two-dash forms) from the kernel words into
// blk (0 = not given); ends the program on a help word or a bad word. With a padding
// out-parameter the words also take -pad/--pad, whose description goes to *pad (null when not
// given; a later -pad replaces an earlier one), and the usage names it. With
// BlockingValues::Positive a size of 0 is refused as well (the gather families). With a
// chunk-length out-parameter the words also take -n-tmp-array/--n-tmp-array (> 0, a multiple
// of VSIZE; default kDefaultTmpArray).
enum class BlockingValues { NonNegative, Positive };
void ParseBlockingParameters(CliParams* cli, int32_t blk[3], PadInfo** pad = nullptr,
                             BlockingValues values = BlockingValues::NonNegative, int32_t* nTmpArray = nullptr);

inline constexpr int32_t kDefaultTmpArray = 152;

// Refusal of the families that accept no kernel parameter at all.
void RefuseKernelParameters(CliParams* cli);
