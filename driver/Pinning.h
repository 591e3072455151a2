// Binding threads to CPUs through the Linux scheduler affinity interface.
#pragma once

#include <sched.h>

#include <cstdint>

// Results of the CPU-list lookup.
constexpr int32_t kPinListNull = -1;       // no list
constexpr int32_t kPinListBadChar = -2;    // a character other than a digit or a comma
constexpr int32_t kPinListNoEntry = -4;    // entry t is missing or empty

// Binds the calling thread to entry t of list (decimal CPU numbers separated by commas).
// Returns 0, kPinListBadChar, kPinListNoEntry or the failure result of the affinity call;
// a null list ends the program.
int32_t PinCurrentThreadByCpuList(const char* list, int32_t t);

// The calling thread's affinity mask as text ("0-3,8"), in a heap buffer the caller frees.
char* PinCpuListAsString();

// The text form of mask: runs of consecutive CPUs as "first-last", single CPUs as their number,
// separated by commas. Heap buffer the caller frees.
char* PinMaskToString(const cpu_set_t* mask);

// Binds the calling thread to cpu; 0 or the failure result of the affinity call.
int32_t PinCurrentThreadToCore(int32_t cpu);

// As PinCurrentThreadByCpuList with the list taken from the environment variable name;
// an unset variable skips pinning with a warning and returns 0.
int32_t PinCurrentThreadByEnvVar(const char* name, int32_t t);

// Entry t of list as a number (numbers beyond the int32 range saturate), or one of the
// kPinList* results.
int32_t PinParseCpuList(const char* list, int32_t t);

// The lowest CPU in the calling thread's affinity mask; -1 if none or on failure.
int32_t PinCurrentCore();
