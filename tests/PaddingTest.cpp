/*
 * Follows a padding text such as "4096+64" through parsing into modulus and offset entries,
 * applying them to a cell count, and printing the result. The entries are in bytes but the counts
 * are in PDFs, taken as 8 bytes here, so the expected numbers come from dividing each entry by 8.
 * Parsing gives an object that the caller frees, and the helpers do both around a single call.
 * Refused input ends the process with status 1, so those cases run as death tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/Padding.h"

namespace {

using Entries = std::vector<std::pair<int32_t, int32_t>>;

// Pairs up the two parallel arrays so that a whole result compares with ==. With no entries the
// loop never touches the arrays, which are null then.
Entries EntriesOf(const PadInfo* pi) {
  Entries e;
  for (int32_t i = 0; i < pi->nEntries; ++i) e.emplace_back(pi->modulus[i], pi->offset[i]);
  return e;
}

TEST(PadInfoFromStr, AcceptedTexts) {
  // 16 MiB with an offset of 2 MiB + 512 bytes, then 16 KiB with an offset of 128 bytes.
  const Entries autoEntries = {{16777216, 2097664}, {16384, 128}};
  const struct {
    const char* text;
    Entries entries;
  } cases[] = {
      {"auto", autoEntries},
      {"automatic", autoEntries},
      {"no", {}},
      {"off", {}},
      {"nothing", {}},
      {"offset", {}},
      {"4096", {{4096, 0}}},
      {"4096+64", {{4096, 64}}},
      {"10++5", {{10, 5}}},
      {"10+", {{10, 0}}},
      {"16777216+2097664,16384+128", autoEntries},
      {"64,4096+8,32+1", {{64, 0}, {4096, 8}, {32, 1}}},
      {"2147483647+2147483646", {{2147483647, 2147483646}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PadInfo* pi = PadInfoFromStr(c.text);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(EntriesOf(pi), c.entries);
    if (c.entries.empty()) {
      EXPECT_EQ(pi->modulus, nullptr);
      EXPECT_EQ(pi->offset, nullptr);
    }
    PadInfoFree(pi);
  }
  // A null text yields a null object, whereas "no" yields an object without entries.
  EXPECT_EQ(PadInfoFromStr(nullptr), nullptr);
  PadInfoFree(nullptr);
}

TEST(PadInfoFromStrDeathTest, RefusedTexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"10+5+3", "ERROR: offset is only allowed to be specified once per section in padding string.\n"},
      {"10,,20", "ERROR: modulus missing before next section in padding string.\n"},
      {",10", "ERROR: modulus missing before next section in padding string.\n"},
      {"+10", "ERROR: modulus missing before offset in padding string.\n"},
      {"10,+5", "ERROR: modulus missing before offset in padding string.\n"},
      {"10,", "ERROR: did not find all padding entries.\n"},
      {"", "ERROR: did not find all padding entries.\n"},
      {"10 5", "ERROR: padding string contains invalid characters.\n"},
      {"-10", "ERROR: padding string contains invalid characters.\n"},
      {"4096+x", "ERROR: padding string contains invalid characters.\n"},
      {"0", "ERROR: offset in padding entry 0 is equal or larger than modulus.\n"},
      {"8+8", "ERROR: offset in padding entry 0 is equal or larger than modulus.\n"},
      {"64+1,16+20", "ERROR: offset in padding entry 1 is equal or larger than modulus.\n"},
      {"2147483648", "ERROR: modulus and offset must be <= 2147483647 in padding string.\n"},
      {"4294971392", "ERROR: modulus and offset must be <= 2147483647 in padding string.\n"},
      {"64+99999999999999999999999", "ERROR: modulus and offset must be <= 2147483647 in padding string.\n"},
  };
  // 4294971392 is 2^32 + 4096, so a parser that wrapped at 32 bits would take it for 4096. "0"
  // fails the offset check because the offset defaults to 0, which is not below a modulus of 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(PadInfoFromStr(c.text), testing::ExitedWithCode(1), std::string("^") + c.message + "$");
  }
}

int32_t Padded(int32_t nCells, const char* text) {
  PadInfo* pi = PadInfoFromStr(text);
  const int32_t n = PadCells(nCells, 8, &pi);
  PadInfoFree(pi);
  return n;
}

TEST(PadCells, Counts) {
  const struct {
    int32_t nCells;
    const char* text;
    int32_t expected;
  } cases[] = {
      {6480, "auto", 264208},
      {1, "auto", 264208},
      {262207, "auto", 264208},
      {262208, "auto", 262208 + 2000},  // first entry in place, the second one moves it on
      {6480, "4096", 6656},              // next multiple of 512 PDFs
      {6480, "4096+64", 6664},
      {512, "4096", 512},
      {6656, "4096", 6656},
      {6480, "no", 6480},
      {6480, "off", 6480},
      {0, "4096+64", 8},
      {100, "8", 100},                   // one PDF: every count is a multiple
      {100, "16+8", 101},
      {101, "16+8", 101},
      {100, "4096+64,24", 522},          // 520 is 8 mod 512; the later entry moves it off again
  };
  // In PDFs, "auto" asks for 262208 modulo 2097152, then 16 modulo 2048. 6480 first rises to
  // 262208, which is 64 modulo 2048, and then to 264192 + 16 = 264208.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.nCells));
    EXPECT_EQ(Padded(c.nCells, c.text), c.expected);
  }
  PadInfo* pi = nullptr;
  EXPECT_EQ(PadCells(6480, 8, &pi), 264208);  // null means auto, kept for the caller to free
  ASSERT_NE(pi, nullptr);
  EXPECT_EQ(pi->nEntries, 2);
  PadInfoFree(pi);
}

TEST(PadCellsDeathTest, ModulusBelowOnePdf) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text itself parses; 4 / 8 becomes 0 only once the PDF size is known, and no count can be
  // taken modulo 0.
  EXPECT_EXIT(Padded(512, "4"), testing::ExitedWithCode(1),
              "^ERROR: modulus of 4 byte in padding entry 0 becomes zero for PDF size 8 byte.\n$");
  EXPECT_EXIT(Padded(512, "64,4+2"), testing::ExitedWithCode(1),
              "^ERROR: modulus of 4 byte in padding entry 1 becomes zero for PDF size 8 byte.\n$");
}

// A null text leaves pi null, so that the padding call picks the automatic entries.
std::string Report(int32_t nCells, const char* text, int32_t* padded) {
  PadInfo* pi = PadInfoFromStr(text);
  testing::internal::CaptureStdout();
  *padded = PadCellsAndReport(nCells, 8, &pi);
  fflush(stdout);
  PadInfoFree(pi);
  return testing::internal::GetCapturedStdout();
}

TEST(PadCellsAndReport, AutoReport) {
  int32_t padded = 0;
  const std::string out = Report(6480, nullptr, &padded);
  EXPECT_EQ(padded, 264208);
  // The growth is 264208 - 6480 = 257728 nodes, times 8 bytes = 1.966309 MiB, and the total is 19
  // times that.
  EXPECT_EQ(out,
            "# padding info:\n"
            "#                        m:   16777216 b  o:    2097664 b   m: 16384.000000 KiB  o: 2048.500000 KiB   "
            "m: 16.000000 MiB  o: 2.000488 MiB\n"
            "#                        m:      16384 b  o:        128 b   m: 16.000000 KiB  o: 0.125000 KiB   "
            "m: 0.015625 MiB  o: 0.000122 MiB\n"
            "#\n"
            "# padding 6480 nodes with 257728 nodes, 1.966309 MiB per direction, 37.359863 MiB in total\n");
}

TEST(PadCellsAndReport, NoPaddingUsed) {
  // "4096" does hold an entry, but 512 PDFs of 8 bytes are exactly 4096 bytes, so nothing is added
  // and the report is the same as without entries.
  for (const char* text : {"no", "off", "nothing", "offset", "4096"}) {
    SCOPED_TRACE(text);
    int32_t padded = 0;
    EXPECT_EQ(Report(512, text, &padded), "# padding info:          no padding used\n");
    EXPECT_EQ(padded, 512);
  }
}

TEST(PadInfoPrint, EntryLines) {
  PadInfo* pi = PadInfoFromStr("4096+64");
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  EXPECT_GT(PadInfoPrint(pi, f, "> "), 0);
  // open_memstream makes buf valid only at a flush or close, so the stream is closed before the
  // text is compared.
  fclose(f);
  EXPECT_STREQ(buf, "> m:       4096 b  o:         64 b   m: 4.000000 KiB  o: 0.062500 KiB   m: 0.003906 MiB  o: 0.000061 MiB\n");
  free(buf);
  PadInfoFree(pi);

  PadInfo* none = PadInfoFromStr("no");
  EXPECT_EQ(PadInfoPrint(none, stdout, "> "), 0);
  PadInfoFree(none);
}

}  // namespace
