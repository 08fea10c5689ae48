/*
 * Pins the byte helpers for case, hex digits, hashing and trimming against fixed values, many of
 * them just outside a valid range. The tests share no state, and bytes above 0x7F count as neither
 * letters nor digits.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Ascii, OnlyAsciiLettersChangeCase) {
  // The last four characters border A-Z and a-z. A range one too wide would turn '@' into '`' or
  // '[' into '{'.
  EXPECT_EQ(base::lowerAscii("Content-TYPE_9 @[`{"), "content-type_9 @[`{");
  EXPECT_EQ(base::lowerAscii("\xC3\x89\xC9"), "\xC3\x89\xC9");  // UTF-8 and Latin-1 bytes stay
  EXPECT_EQ(base::toUpperAscii('z'), 'Z');
  EXPECT_EQ(base::toUpperAscii('\xE9'), '\xE9');
  EXPECT_EQ(base::toUpperAscii('{'), '{');
}

TEST(Ascii, ComparesIgnoringCase) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  };
  const Row rows[] = {
      {"", "", true},
      {"HTTP/", "http/", true},
      {"MailTo", "mailto", true},
      {"a long name over sixteen bytes", "A LONG NAME OVER SIXTEEN BYTES", true},
      {"https", "http", false},
      {"abc", "abd", false},
      {"@", "`", false},  // one below 'A' and one below 'a'
      {"[", "{", false},  // one past 'Z' and one past 'z'
      {"\xC9", "\xE9", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + row.b);
    EXPECT_EQ(base::equalsIgnoreCaseAscii(row.a, row.b), row.equal);
    // Swapping the arguments catches a comparison that folds just one side.
    EXPECT_EQ(base::equalsIgnoreCaseAscii(row.b, row.a), row.equal);
  }
}

TEST(Ascii, ReadsHexDigits) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(base::hexDigitValue(digits[i]), values[i]);
  // These characters border the three digit ranges. 0xC1 without its top bit is 'A', so dropping
  // that bit would wrongly give 10.
  for (char c : std::string("/:@G`g x\xC1")) EXPECT_EQ(base::hexDigitValue(c), -1) << c;
}

TEST(Ascii, OneAtATimeHashMatchesKnownValues) {
  // The arithmetic is 64-bit: a 32-bit form would give 0xCA2E9442 for "a".
  EXPECT_EQ(base::oneAtATimeHash(""), 0u);
  // The final step adds 0xD9442 << 15 to 0xD9442, which carries past 32 bits.
  EXPECT_EQ(base::oneAtATimeHash("a"), 0x6CA2E9442ull);
  EXPECT_EQ(base::oneAtATimeHash("nbsp"), 0xF3293A6E75541A19ull);
  EXPECT_EQ(base::oneAtATimeHash("\xE9"), 0x107D4B7A55ull);  // bytes enter unsigned
}

TEST(Ascii, TrimsTheGivenBytesAtBothEndsOnly) {
  struct Row {
    // `drop` is a set of bytes: "\nx\n" keeps its newlines when just space and tab are dropped.
    std::string_view text, drop, trimmed;
  } rows[] = {
      {" \t a b \t", base::kSpaceAndTab, "a b"},
      {"\r\n\f x\ny \r", base::kAsciiWhitespace, "x\ny"},
      {"\nx\n", base::kSpaceAndTab, "\nx\n"},
      {" \t ", base::kSpaceAndTab, ""},
      {"", base::kAsciiWhitespace, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(base::trimAscii(row.text, row.drop), row.trimmed);
  }
}

}  // namespace
