// Program entry of calmora: command line, run sequence and reports.
#pragma once

#include "driver/Kernel.h"
#include "kernels/Trt.h"

// The MXCSR bits flush-to-zero and denormals-are-zero.
inline constexpr uint32_t kMxCsrFtz = 0x8000;
inline constexpr uint32_t kMxCsrDaz = 0x40;

int32_t FpIsMxCsrMaskSet(int32_t mask);
int32_t FpGetFtz();
int32_t FpGetDaz();

// Parses "XxYxZ"; prints the error and returns 0 for a bad text, returns 1 for a good one.
int32_t ParseDimensions(const char* text, int32_t* x, int32_t* y, int32_t* z);

// The pinning region of a run with -pin: every OpenMP thread binds itself to its entry of list;
// when all succeeded they report their CPUs in thread order, else the failures are reported
// after the region, in thread order, and end the program with status 1.
void PinThreads(const char* list);

// The TRT rate sets a kernel step relaxes with: the fixed rates (1.8, 1.6) or the rates derived
// from -omega.
enum class TrtRateSet { Fixed, Derived };

// The rate sets of a kernel's even and odd steps (the AA kernels run their steps in pairs, the
// even step first; the other kernels use one set in every step).
struct KernelRates {
  TrtRateSet even;
  TrtRateSet odd;
};
inline constexpr KernelRates kRatesFixed{TrtRateSet::Fixed, TrtRateSet::Fixed};
inline constexpr KernelRates kRatesDerived{TrtRateSet::Derived, TrtRateSet::Derived};
inline constexpr KernelRates kRatesFixedEvenDerivedOdd{TrtRateSet::Fixed, TrtRateSet::Derived};

// The rates of the kernel in g_kernels[i], row by row.
extern const KernelRates g_kernelRates[];

// The rates of a rate set at -omega omega.
inline TrtRates TrtRatesOf(TrtRateSet set, double omega) {
  return set == TrtRateSet::Fixed ? TrtFixedRates() : TrtDerivedRates(omega);
}

// Whether every step of a kernel relaxes with the rates derived from -omega.
inline bool FollowsOmega(KernelRates r) { return r.even == TrtRateSet::Derived && r.odd == TrtRateSet::Derived; }

// The whole run of calmora on the given registry, rates[i] those of kernels[i]; returns the exit
// status of a completed run (errors end the process).
int CalmoraMain(int argc, char** argv, const KernelEntry* kernels, const KernelRates* rates, int nKernels);
