// Padding descriptions: the stride between the direction arrays of the SoA list lattices.
#pragma once

#include <cstdint>
#include <cstdio>

// A parsed description; the record and both arrays lie in one heap block (PadInfoFree).
struct PadInfo {
  int32_t nEntries;
  int32_t* modulus;  // bytes, > 0
  int32_t* offset;   // bytes, 0 <= offset < modulus
};

// Parses "auto", "no"/"off" or modulus[+offset](,modulus[+offset])*; null text gives null.
// A bad text ends the program.
PadInfo* PadInfoFromStr(const char* text);

// The smallest count >= nCells that, entry by entry, lies at offset modulo modulus (both in
// PDFs of pdfSize bytes); prints the padding report. A null *padInfo becomes "auto".
int32_t PadCellsAndReport(int32_t nCells, int32_t pdfSize, PadInfo** padInfo);

// The same count without the report.
int32_t PadCells(int32_t nCells, int32_t pdfSize, PadInfo** padInfo);

// One entry line per entry with the given prefix; the result of the last write, 0 for none.
int32_t PadInfoPrint(const PadInfo* padInfo, FILE* file, const char* prefix);

void PadInfoFree(PadInfo* padInfo);
