// Program entry of calmora: command line, run sequence and reports.
#pragma once

#include "driver/Kernel.h"

int32_t FpIsMxCsrMaskSet(int32_t mask);
int32_t FpGetFtz();
int32_t FpGetDaz();

// Parses "XxYxZ"; prints the error and returns 0 for a bad text, returns 1 for a good one.
int32_t ParseDimensions(const char* text, int32_t* x, int32_t* y, int32_t* z);

// The pinning region of a run with -pin: every OpenMP thread binds itself to its entry of list;
// when all succeeded they report their CPUs in thread order, else the failures are reported
// after the region, in thread order, and end the program with status 1.
void PinThreads(const char* list);

// The whole run of calmora on the given registry; returns the exit status of a completed run
// (errors end the process).
int CalmoraMain(int argc, char** argv, const KernelEntry* kernels, int nKernels);
