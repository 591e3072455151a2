/*
 * Enlarges a node count until the size of one PDF array has a chosen remainder modulo a chosen
 * number of bytes. PadInfoFromStr reads such pairs from text like "4096+128,16384", and PadCells
 * applies them in turn. A null PadInfo means that nothing was chosen and is replaced by built-in
 * pairs, whereas one with zero entries means no padding.
 */
#include "driver/Padding.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/Base.h"
#include "driver/Memory.h"

// Header, moduli and offsets share one block, so a single free releases them: with 2 entries the
// moduli are values[0] and [1], the offsets values[2] and [3]. The zero fill gives a section
// without "+offset" the offset 0.
static PadInfo* PadInfoAlloc(int32_t nEntries) {
  const size_t bytes = sizeof(PadInfo) + 2 * sizeof(int32_t) * (size_t)nEntries;
  PadInfo* pi = nullptr;
  MemAlloc(&pi, bytes);
  memset(pi, 0, bytes);
  pi->nEntries = nEntries;
  int32_t* values = reinterpret_cast<int32_t*>(pi + 1);
  pi->modulus = nEntries > 0 ? values : nullptr;
  pi->offset = nEntries > 0 ? values + nEntries : nullptr;
  return pi;
}

static PadInfo* PadInfoAuto() {
  PadInfo* pi = PadInfoAlloc(2);
  pi->modulus[0] = 16777216;
  pi->offset[0] = 2097664;
  pi->modulus[1] = 16384;
  pi->offset[1] = 128;
  return pi;
}

[[noreturn]] static void PadError(const char* message) {
  ErrorPrintf("%s", message);
  Exit(1);
}

static const char* const kModulusBeforeSection = "ERROR: modulus missing before next section in padding string.\n";
static const char* const kModulusBeforeOffset = "ERROR: modulus missing before offset in padding string.\n";
static const char* const kOffsetOnce =
    "ERROR: offset is only allowed to be specified once per section in padding string.\n";

PadInfo* PadInfoFromStr(const char* text) {
  if (text == nullptr) return nullptr;
  if (strncmp(text, "auto", 4) == 0) return PadInfoAuto();
  // Only the beginning is compared, so "none" counts as "no".
  if (strncmp(text, "no", 2) == 0 || strncmp(text, "off", 3) == 0) return PadInfoAlloc(0);

  int32_t nSections = 1;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p == ',') ++nSections;

  PadInfo* pi = PadInfoAlloc(nSections);
  int32_t i = 0, nModuli = 0;
  bool modulusSeen = false, offsetSeen = false;
  const char* p = text;

  if (*p == ',') PadError(kModulusBeforeSection);
  if (*p == '+') PadError(kModulusBeforeOffset);

  while (*p != '\0') {
    // Number position.
    if (!(*p >= '0' && *p <= '9')) PadError("ERROR: padding string contains invalid characters.\n");
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(p, &end, 10);
    // Digits only, so never negative; refuse what does not fit instead of narrowing it.
    if (errno == ERANGE || v > INT32_MAX) PadError("ERROR: modulus and offset must be <= 2147483647 in padding string.\n");
    if (!modulusSeen) {
      pi->modulus[i] = (int32_t)v;
      modulusSeen = true;
      ++nModuli;
    } else if (!offsetSeen) {
      pi->offset[i] = (int32_t)v;
      offsetSeen = true;
    } else {
      PadError(kOffsetOnce);
    }
    p = end;

    // Separators after a number.
    for (; *p == ',' || *p == '+'; ++p) {
      // A comma opens the next section and clears both flags, so a second comma in a row is
      // refused and i stays below nSections.
      if (*p == ',') {
        if (!modulusSeen) PadError(kModulusBeforeSection);
        ++i;
        modulusSeen = offsetSeen = false;
      } else {
        if (!modulusSeen) PadError(kModulusBeforeOffset);
        if (offsetSeen) PadError(kOffsetOnce);
      }
    }
  }

  // Catches a trailing comma: "4096," counts as two sections but has one modulus.
  if (nModuli != nSections) PadError("ERROR: did not find all padding entries.\n");
  for (int32_t e = 0; e < nSections; ++e) {
    // Also refuses a modulus of 0, since offsets are not negative.
    if (pi->offset[e] >= pi->modulus[e]) {
      ErrorPrintf("ERROR: offset in padding entry %d is equal or larger than modulus.\n", e);
      Exit(1);
    }
  }
  return pi;
}

int32_t PadCells(int32_t nCells, int32_t pdfSize, PadInfo** padInfo) {
  // Stored through padInfo, so the caller receives the built-in pairs and has to free them.
  if (*padInfo == nullptr) *padInfo = PadInfoAuto();
  const PadInfo* pi = *padInfo;
  int64_t n = nCells;
  for (int32_t e = 0; e < pi->nEntries; ++e) {
    const int64_t m = pi->modulus[e] / pdfSize;
    if (m == 0) {
      ErrorPrintf("ERROR: modulus of %d byte in padding entry %d becomes zero for PDF size %d byte.\n",
                  pi->modulus[e], e, pdfSize);
      Exit(1);
    }
    // With 8-byte PDFs, 16384+128 becomes m = 2048 and offset 16. For n = 8000 the remainder is
    // 1856, so (2048 + 16 - 1856) % 2048 = 208 nodes are added, and 8208 = 4 * 2048 + 16. Adding m
    // first keeps the sum positive, and the outer remainder adds nothing when n already fits. A
    // later entry starts from the enlarged n and may move it off an earlier offset.
    n += (m + pi->offset[e] / pdfSize - n % m) % m;
  }
  if (n > INT32_MAX) {
    ErrorPrintf("ERROR: padded node count %lld exceeds 2^31 - 1.\n", (long long)n);
    Exit(1);
  }
  return (int32_t)n;
}

int32_t PadInfoPrint(const PadInfo* padInfo, FILE* file, const char* prefix) {
  int32_t rc = 0;
  for (int32_t e = 0; e < padInfo->nEntries; ++e) {
    const int32_t m = padInfo->modulus[e], o = padInfo->offset[e];
    rc = fprintf(file, "%sm: %10d b  o: %10d b   m: %f KiB  o: %f KiB   m: %f MiB  o: %f MiB\n", prefix, m, o,
                 m / 1024.0, o / 1024.0, m / 1048576.0, o / 1048576.0);
  }
  return rc;
}

int32_t PadCellsAndReport(int32_t nCells, int32_t pdfSize, PadInfo** padInfo) {
  const int32_t padded = PadCells(nCells, pdfSize, padInfo);
  if (padded == nCells) {
    printf("# padding info:          no padding used\n");
    return padded;
  }
  printf("# padding info:\n");
  PadInfoPrint(*padInfo, stdout, "#                        ");
  const int32_t added = padded - nCells;
  const double perDirection = (double)added * pdfSize / 1048576.0;
  printf("#\n# padding %d nodes with %d nodes, %f MiB per direction, %f MiB in total\n", nCells, added, perDirection,
         perDirection * 19);
  return padded;
}

void PadInfoFree(PadInfo* padInfo) { free(padInfo); }
