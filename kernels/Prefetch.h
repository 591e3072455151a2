// Software prefetch of the unit-stride PDF streams of the SoA kernels. A node update walks 19
// (AA) to 38 (two lattices) streams at once, more than the hardware prefetchers of a core
// follow, so a single core would wait on memory most of the time. The kernels visit the nodes
// of a run in groups of one cache line per stream and, before each group, request the line
// kPrefetchAhead elements further on in every stream they read or write (a store's
// write-allocate read then starts early too). Past the end of a run the requests reach the
// start of the next row in memory, which the same thread usually takes next; a request never
// faults, wherever it points.
#pragma once

#include <cstdint>

#include "driver/Base.h"

inline constexpr int64_t kLineElems = 64 / sizeof(PdfT);
inline constexpr int64_t kPrefetchAhead = 4 * kLineElems;

inline __attribute__((always_inline)) void PrefetchLine(const void* p) { __builtin_prefetch(p, 0, 3); }
