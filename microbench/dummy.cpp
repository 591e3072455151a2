/*
 * Defines an empty function that takes a double pointer and ignores it.
 */
#include "microbench/bench.h"

void dummy(double*) {}
