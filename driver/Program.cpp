/*
 * Hands the command line and kernel tables to CalmoraMain, returning its result.
 */
#include "driver/Main.h"

int main(int argc, char** argv) { return CalmoraMain(argc, argv, g_kernels, g_kernelRates, g_nKernels); }
