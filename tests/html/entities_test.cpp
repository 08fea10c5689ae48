/*
 * Checks how code points become UTF-8 bytes and how entity names become code points or bytes,
 * using tables of literal rows. Each table is walked by one loop that puts the row's label into
 * the trace, so a failure names its case. Refused input has a fixed result: no bytes where a
 * string comes back, and 0 where a rune comes back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "html/entities.h"

namespace {

struct EncodeRow {
  const char* name;
  // Signed, so that the table can hold -1 and INT32_MIN, which must give no bytes.
  int32_t codePoint;
  // A std::string because the row for zero expects one NUL byte; a plain literal would convert to
  // an empty string.
  std::string bytes;
};

TEST(ToUTF8, WritesTheSixByteFormUpTo0x7FFFFFFF) {
  // Every sequence length is tried at its smallest and largest value, where a wrong limit would
  // show. For example 0x7F is still one byte, while 0x80 splits into 2 and 0 and gives C2 80.
  const EncodeRow rows[] = {
      {"zero is one NUL byte", 0, std::string(1, '\0')},
      {"largest one-byte", 0x7F, "\x7F"},
      {"smallest two-byte", 0x80, "\xC2\x80"},
      {"largest two-byte", 0x7FF, "\xDF\xBF"},
      {"smallest three-byte", 0x800, "\xE0\xA0\x80"},
      {"largest three-byte", 0xFFFF, "\xEF\xBF\xBF"},
      {"smallest four-byte", 0x10000, "\xF0\x90\x80\x80"},
      {"emoji", 0x1F600, "\xF0\x9F\x98\x80"},
      {"largest four-byte", 0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {"smallest five-byte", 0x200000, "\xF8\x88\x80\x80\x80"},
      {"largest five-byte", 0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
      {"smallest six-byte", 0x4000000, "\xFC\x84\x80\x80\x80\x80"},
      {"largest six-byte", 0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {"past the last code point is not refused", 0x110000, "\xF4\x90\x80\x80"},
      {"a surrogate is not refused", 0xD800, "\xED\xA0\x80"},
      {"minus one is past the range", -1, ""},
      {"the most negative value is past the range", INT32_MIN, ""},
  };
  for (const EncodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(html::toUTF8(row.codePoint), row.bytes);
  }
}

// The negative value in the middle must add nothing and leave earlier bytes alone, so the result
// is four bytes: x, C2 A0, y.
TEST(ToUTF8, AddUTF8AppendsAfterExistingBytes) {
  std::string dest = "x";
  html::addUTF8(dest, 0xA0);
  html::addUTF8(dest, -5);
  html::addUTF8(dest, 'y');
  EXPECT_EQ(dest, "x\xC2\xA0y");
}

struct NameRow {
  const char* name;
  // Carries its own length, so "nbsp" with a trailing NUL is a five-byte name and must not match
  // the four-byte one.
  std::string reference;
  std::string bytes;
};

// Names match exactly: "amp" and "AMP" both decode, "Amp" does not, and neither do a prefix or a
// name with its semicolon.
TEST(EntityToUtf8, DecodesTableRowsWithTheirCase) {
  const NameRow rows[] = {
      {"amp", "amp", "&"},
      {"upper-case row of its own", "AMP", "&"},
      {"mixed case is no row", "Amp", ""},
      {"nbsp", "nbsp", "\xC2\xA0"},
      {"smallest code point", "Tab", "\t"},
      {"NewLine", "NewLine", "\n"},
      {"largest code point", "zopf", "\xF0\x9D\x95\xAB"},
      {"ohm differs from the standard", "ohm", "\xE2\x84\xA6"},
      {"race kept as one code point", "race", "\xE2\xA7\x9A"},
      {"OverBar", "OverBar", "\xC2\xAF"},
      {"UnderBar", "UnderBar", "\xCC\xB2"},
      {"angst", "angst", "\xE2\x84\xAB"},
      {"epsi", "epsi", "\xCF\xB5"},
      {"epsiv", "epsiv", "\xCE\xB5"},
      {"varepsilon", "varepsilon", "\xCE\xB5"},
      {"phiv", "phiv", "\xCF\x86"},
      {"varphi", "varphi", "\xCF\x86"},
      {"bsolhsub has no row", "bsolhsub", ""},
      {"suphsol has no row", "suphsol", ""},
      {"two code points are left out", "NotEqualTilde", ""},
      {"longest name", "CounterClockwiseContourIntegral", "\xE2\x88\xB3"},
      {"empty name", "", ""},
      {"one byte", "a", ""},
      {"prefix of a name", "nbs", ""},
      {"name with the semicolon", "nbsp;", ""},
      {"name with trailing NUL", std::string("nbsp\0", 5), ""},
      {"numeric form", "#x41", "A"},
  };
  for (const NameRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(html::entityToUtf8(row.reference), row.bytes);
  }
}

struct RuneRow {
  const char* name;
  const char* reference;
  int32_t rune;
};

// A result of 0 means refused, and "#0" gives it too. The huge hex row ends in 41, so a reader
// that kept just the low bits would return 65 and fail here.
TEST(EntityToRune, ReadsNumericNamesWithinTheCodePointRange) {
  const RuneRow rows[] = {
      {"decimal", "#65", 65},
      {"hex lower-case x", "#x41", 65},
      {"hex upper-case X", "#X41", 65},
      {"hex digits of both cases", "#xaBc", 0xABC},
      {"largest code point", "#1114111", 0x10FFFF},
      {"past the largest code point", "#1114112", 0},
      {"hex past the largest", "#x110000", 0},
      {"huge decimal does not overflow", "#99999999999999999999999", 0},
      {"huge hex does not overflow", "#xFFFFFFFFFFFFFFFFFFFFFF41", 0},
      {"hash alone", "#", 0},
      {"hex without digits", "#x", 0},
      {"trailing garbage", "#65a", 0},
      {"hex digit in decimal", "#6A", 0},
      {"sign is not accepted", "#-65", 0},
      {"other second byte", "#y41", 0},
      {"zero", "#0", 0},
      {"named row", "lt", '<'},
  };
  for (const RuneRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(html::entityToRune(row.reference), row.rune);
  }
}

}  // namespace
