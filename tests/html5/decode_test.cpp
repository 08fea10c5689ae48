// Decoding each family of encodings to UTF-8 as the Encoding standard's
// decoders do: the standard's own rows (where they differ from older
// tables), malformed input as U+FFFD (a byte read again where the standard
// says so), and pages handed back without a copy.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/bytebuffer.h"
#include "html5/encoding.h"

namespace {

using html5::Encoding;

constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

// The view points into the buffer that decodeToUtf8 returns, a temporary that dies at the end of
// this statement, so the bytes are copied into a string before it goes.
std::string decoded(std::string_view bytes, Encoding encoding) {
  return std::string(html5::decodeToUtf8(bytes, encoding).view());
}

// A string_view made from a plain literal ends at the first zero byte. A row whose bytes hold a
// zero must therefore carry its length, by an explicit count or the sv suffix, or the test would
// quietly read a shorter page.
struct Row {
  std::string_view name;
  Encoding encoding;
  std::string_view bytes;
  std::string_view expected;  // UTF-8
};

// Shared by the decoding tables below. The rows are views of literals and the list lives until the
// call returns, so nothing here needs to own bytes.
void expectRows(std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    // Row names such as "a lead at the end" recur across encodings, so the trace puts the
    // encoding's name first to tell a failing row apart.
    SCOPED_TRACE(std::string(html5::encodingName(row.encoding)) + ": " + std::string(row.name));
    const std::string out = decoded(row.bytes, row.encoding);
    EXPECT_EQ(out, row.expected);
    // Checked apart from the comparison: if an expected value were mistyped as malformed UTF-8 and
    // the decoder agreed with it, the line above would pass and this one would still fail.
    EXPECT_TRUE(html5::isValidUtf8(out));
  }
}

// One byte in, one character out, with two kinds of gap to keep apart. In windows-1252 the
// unassigned 0x81 becomes the control U+0081, written C2 81, while 0xDB in windows-874 has no
// character and becomes U+FFFD. In x-user-defined the upper half moves to private use: 0x80 gives
// U+F780 (EF 9E 80) and 0xFF gives U+F7FF (EF 9F BF).
TEST(Html5Decode, SingleByteEncodingsReadTheStandardsTables) {
  // The last row states its length, 9, because the page holds a zero byte: three bytes of "<p>",
  // the zero, 0x7F and four bytes of "</p>". Without the count both views would end after "<p>"
  // and the control bytes would go untested.
  expectRows({
      {"euro and quotes", Encoding::windows1252, "\x80 \x93q\x94 \x9F",
       "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\xB8"},
      {"the five undefined bytes are C1 controls", Encoding::windows1252, "\x81\x8D\x8F\x90\x9D",
       "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"Latin-1 letters", Encoding::windows1252, "caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF"},
      {"Thai, euro and C1", Encoding::windows874, "\xA1\x80\x81\x85", "\xE0\xB8\x81\xE2\x82\xAC\xC2\x81\xE2\x80\xA6"},
      {"Thai undefined bytes", Encoding::windows874, "\xDB\xFC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Central European C1", Encoding::windows1250, "\x81\x83\x8A", "\xC2\x81\xC2\x83\xC5\xA0"},
      {"Greek undefined 0xAA", Encoding::windows1253, "\xAA\xC1", "\xEF\xBF\xBD\xCE\x91"},
      {"Hebrew holam haser", Encoding::windows1255, "\xCA\xE0", "\xD6\xBA\xD7\x90"},
      {"Hebrew undefined", Encoding::windows1255, "\xD9\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Cyrillic", Encoding::windows1251, "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"Latin-2 and its C1 row", Encoding::iso8859_2, "\xA1\x80\x9F", "\xC4\x84\xC2\x80\xC2\x9F"},
      {"Latin-3 holes", Encoding::iso8859_3, "\xA5\xA1", "\xEF\xBF\xBD\xC4\xA6"},
      {"Hebrew logical reads as visual", Encoding::iso8859_8i, "\xE0\xFD", "\xD7\x90\xE2\x80\x8E"},
      {"Latin-9 euro", Encoding::iso8859_15, "\xA4", "\xE2\x82\xAC"},
      {"KOI8-R", Encoding::koi8r, "\xF0\xD2", "\xD0\x9F\xD1\x80"},
      {"KOI8-U's Belarusian letters", Encoding::koi8u, "\xAE\xBE\xA4", "\xD1\x9E\xD0\x8E\xD1\x94"},
      {"IBM866", Encoding::ibm866, "\x80\xFF", "\xD0\x90\xC2\xA0"},
      {"Mac Roman, its increment and its apple", Encoding::macintosh, "\x80\xDB\xC6\xF0",
       "\xC3\x84\xE2\x82\xAC\xE2\x88\x86\xEF\xA3\xBF"},
      {"Mac Cyrillic and its euro", Encoding::xMacCyrillic, "\x80\xFF", "\xD0\x90\xE2\x82\xAC"},
      {"x-user-defined", Encoding::xUserDefined, "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {"ASCII as it is", Encoding::iso8859_5, std::string_view("<p>\x00\x7F</p>", 9),
       std::string_view("<p>\x00\x7F</p>", 9)},
  });
}

// A replacement covers the longest start that could still have become a character, and reading
// resumes at the byte that broke it. F0 9F 98 followed by z is one error and the z survives. E0 80
// AF is three: 80 can't follow E0, so E0 fails alone, and then 80 and AF are each a continuation
// byte with no lead.
TEST(Html5Decode, Utf8MalformedSequencesBecomeOneReplacementEach) {
  // In the long ASCII row the bad byte comes after 31 good ones, so code that skips ASCII in
  // blocks of 8, 16 or 32 bytes meets it in the last place of a block, where a careless test would
  // miss it.
  expectRows({
      {"valid", Encoding::utf8, "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a lone continuation byte", Encoding::utf8, "a\x80z", "a\xEF\xBF\xBDz"},
      {"a cut sequence, then ASCII", Encoding::utf8, "\xF0\x9F\x98z", "\xEF\xBF\xBDz"},
      {"a cut sequence at the end", Encoding::utf8, "a\xE2\x82", "a\xEF\xBF\xBD"},
      {"overlong two bytes", Encoding::utf8, "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three bytes", Encoding::utf8, "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate", Encoding::utf8, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", Encoding::utf8, "\xF4\x90\x80\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"bytes that lead nothing", Encoding::utf8, "\xF5\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"the last of a long ASCII run", Encoding::utf8, "0123456789abcdef0123456789abcde\xFF",
       "0123456789abcdef0123456789abcde\xEF\xBF\xBD"},
  });
}

// Units are two bytes in the order the encoding names, and surrogates must pair up. The sv suffix
// matters here because ASCII letters in UTF-16 carry a zero byte: without it "A\0B" would be a
// page of one byte.
TEST(Html5Decode, Utf16BothOrdersWithLoneSurrogates) {
  using namespace std::string_view_literals;
  // The pair D83D DE00 works out as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, or F0 9F 98 80. A
  // lead without its trail costs one U+FFFD and the unit after it is read afresh, so the 0x0041 in
  // the fourth row still comes out as A. At the end of the page a pending lead and an odd byte are
  // reported together as one error, not two.
  expectRows({
      {"little-endian", Encoding::utf16le, "<\0p\0\xE9\0"sv, "<p\xC3\xA9"},
      {"big-endian", Encoding::utf16be, "\0<\0p\0\xE9"sv, "<p\xC3\xA9"},
      {"a surrogate pair", Encoding::utf16le, "\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"},
      {"a lone lead, then a letter read again", Encoding::utf16le, "\x3D\xD8\x41\x00"sv, "\xEF\xBF\xBD\x41"},
      {"two leads, then a trail", Encoding::utf16be, "\xD8\x3D\xD8\x3D\xDE\x00"sv, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"a lone trail", Encoding::utf16be, "\xDE\x00\x00\x41"sv, "\xEF\xBF\xBD\x41"},
      {"a lead at the end", Encoding::utf16le, "A\0\x3D\xD8"sv, "A\xEF\xBF\xBD"},
      {"an odd byte at the end", Encoding::utf16le, "A\0B"sv, "A\xEF\xBF\xBD"},
      {"a lead and an odd byte: one error", Encoding::utf16le, "\x3D\xD8\x41"sv, "\xEF\xBF\xBD"},
  });
}

// After a broken pair, what happens to the second byte depends on its value. In Shift_JIS 93 then
// "<" gives U+FFFD and keeps the "<", so a stray lead can't swallow the start of a tag, while 93
// FD is consumed whole as one error. ISO-2022-JP also keeps a state between bytes: an escape
// selects the character set for what follows, and a second escape with no character between the
// two is an error.
TEST(Html5Decode, JapaneseEncodings) {
  // The user-defined rows are the two ends of one run: leads F0 to F9 with 188 trails each make
  // 1880 codes, so F0 40 is U+E000 and F9 FC is U+E000 + 1879 = U+E757. Some expected values are
  // split into two literals because a hex escape takes in all the hex digits after it: "\xAC"
  // directly followed by b would be read as one longer escape.
  expectRows({
      {"kanji, backslash, half-width katakana", Encoding::shiftJis, "\x93\xFA\x96\x7B\x8C\xEA \\ \xB1",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \\ \xEF\xBD\xB1"},
      {"0x80 is itself, 0xA0 an error", Encoding::shiftJis, "\x80\xA0", "\xC2\x80\xEF\xBF\xBD"},
      {"Microsoft's fullwidth forms", Encoding::shiftJis, "\x81\x60\x81\x7C", "\xEF\xBD\x9E\xEF\xBC\x8D"},
      {"NEC row 13", Encoding::shiftJis, "\x87\x40", "\xE2\x91\xA0"},
      {"user-defined rows", Encoding::shiftJis, "\xF0\x40\xF9\xFC", "\xEE\x80\x80\xEE\x9D\x97"},
      {"a lead, then ASCII read again", Encoding::shiftJis, "\x93<p>", "\xEF\xBF\xBD<p>"},
      {"a lead, then a byte no trail", Encoding::shiftJis, "\x93\xFDz", "\xEF\xBF\xBDz"},
      {"a lead at the end", Encoding::shiftJis, "a\x93", "a\xEF\xBF\xBD"},
      {"EUC-JP kanji and katakana", Encoding::eucJp, "\xC6\xFC\xCB\xDC\x8E\xB1",
       "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1"},
      {"EUC-JP JIS X 0212", Encoding::eucJp, "\x8F\xB0\xA1", "\xE4\xB8\x82"},
      {"EUC-JP a lead, then ASCII", Encoding::eucJp, "\xC6<", "\xEF\xBF\xBD<"},
      {"EUC-JP a byte that leads nothing", Encoding::eucJp, "\x80\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"EUC-JP 0x8F then a bad byte", Encoding::eucJp, "\x8F\x41", "\xEF\xBF\xBD\x41"},
      {"ISO-2022-JP kanji", Encoding::iso2022Jp, "a\x1B$B\x46\x7C\x4B\x5C\x1B(Bb", "a\xE6\x97\xA5\xE6\x9C\xAC" "b"},
      {"ISO-2022-JP Roman yen and overline", Encoding::iso2022Jp, "\x1B(J\\~\x1B(B\\", "\xC2\xA5\xE2\x80\xBE\\"},
      {"ISO-2022-JP katakana", Encoding::iso2022Jp, "\x1B(I\x31\x1B(B", "\xEF\xBD\xB1"},
      {"ISO-2022-JP shift bytes are errors", Encoding::iso2022Jp, "\x0E\x0F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ISO-2022-JP two escapes in a row", Encoding::iso2022Jp, "\x1B(J\x1B(Ba", "\xEF\xBF\xBD" "a"},
      {"ISO-2022-JP an unknown escape is read as text", Encoding::iso2022Jp, "\x1B(Zq", "\xEF\xBF\xBD(Zq"},
      {"ISO-2022-JP ESC alone at the end", Encoding::iso2022Jp, "a\x1B", "a\xEF\xBF\xBD"},
      {"ISO-2022-JP a lead at the end", Encoding::iso2022Jp, "\x1B$B\x46", "\xEF\xBF\xBD"},
      {"ISO-2022-JP ESC after a lead", Encoding::iso2022Jp, "\x1B$B\x46\x1B(Ba", "\xEF\xBF\xBD" "a"},
      {"ISO-2022-JP a byte above 0x7F", Encoding::iso2022Jp, "\xA4z", "\xEF\xBF\xBDz"},
  });
}

// Leads, trails and errors for the two-byte encodings, and the four-byte form of gb18030. When a
// longer sequence breaks, just its first byte is given up: 81 30 81 and a blank become U+FFFD,
// then "0", then U+FFFD for the second 81, then the blank. Big5 can also yield two characters for
// one code, as 88 62 gives U+00CA and the combining U+0304.
TEST(Html5Decode, ChineseAndKoreanEncodings) {
  // Four bytes count as a mixed-radix number, with steps of 12600, 1260, 10 and 1 from 81 30 81
  // 30. So 84 31 A4 39 is 37800 + 1260 + 350 + 9 = 39419, which is U+FFFF, and the next code, 84
  // 31 A5 30, falls in the gap and is an error. 90 30 81 30 is 189000, where U+10000 begins, and
  // E3 32 9A 35 is 1048575 further on, at U+10FFFF.
  expectRows({
      {"GBK two bytes", Encoding::gbk, "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"0x80 is the euro", Encoding::gbk, "\x80", "\xE2\x82\xAC"},
      {"0xFF is an error", Encoding::gb18030, "\xFF", "\xEF\xBF\xBD"},
      {"four bytes, first and last of the BMP ranges", Encoding::gb18030, "\x81\x30\x81\x30\x84\x31\xA4\x39",
       "\xC2\x80\xEF\xBF\xBF"},
      {"four bytes past the BMP", Encoding::gb18030, "\x90\x30\x81\x30\xE3\x32\x9A\x35",
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"the private use point the standard keeps", Encoding::gb18030, "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
      {"four bytes of characters that have two-byte codes too", Encoding::gb18030, "\x82\x35\x90\x37\x84\x31\x82\x36",
       "\xE9\xBE\xB4\xEF\xB8\x90"},
      {"four bytes between the ranges", Encoding::gb18030, "\x84\x31\xA5\x30", "\xEF\xBF\xBD"},
      {"a cut four-byte sequence, the rest read again", Encoding::gb18030, "\x81\x30\x20",
       "\xEF\xBF\xBD" "0 "},
      {"three of four bytes, the rest read again", Encoding::gb18030, "\x81\x30\x81 ",
       "\xEF\xBF\xBD" "0\xEF\xBF\xBD "},
      {"a lead, then ASCII", Encoding::gbk, "\xC4<", "\xEF\xBF\xBD<"},
      {"a lead at the end", Encoding::gbk, "\xC4", "\xEF\xBF\xBD"},
      {"Big5", Encoding::big5, "\xA4\xA4\xA4\xE5\xA4\x41", "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB9\x99"},
      {"Big5 letters with a combining mark", Encoding::big5, "\x88\x62\x88\xA5", "\xC3\x8A\xCC\x84\xC3\xAA\xCC\x8C"},
      {"Big5 0x80 and 0xFF", Encoding::big5, "\x80\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Big5 a lead, then ASCII", Encoding::big5, "\xA4 ", "\xEF\xBF\xBD "},
      {"EUC-KR", Encoding::eucKr, "\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80"},
      {"EUC-KR Microsoft's extension", Encoding::eucKr, "\x81\x41", "\xEA\xB0\x82"},
      {"EUC-KR a lead, then ASCII", Encoding::eucKr, "\xC7z", "\xEF\xBF\xBDz"},
      {"EUC-KR 0x80", Encoding::eucKr, "\x80", "\xEF\xBF\xBD"},
  });
}

// However long the page, none of its bytes come through, not even the ASCII ones: the result is
// one U+FFFD. An empty page has nothing to replace and stays empty.
TEST(Html5Decode, ReplacementReadsAPageAsOneReplacementCharacter) {
  expectRows({
      {"a page", Encoding::replacement, "<p>\x1B$)C\x0E", "\xEF\xBF\xBD"},
      {"nothing", Encoding::replacement, "", ""},
  });
}

// Tells a reused buffer from a new one by its address. ASCII bytes may pass unchanged just where
// they mean the same in UTF-8: UTF-16 reads them in pairs, and in ISO-2022-JP the ESC byte
// switches character sets although it is itself ASCII.
TEST(Html5Decode, PagesAlreadyUtf8AreHandedBackWithoutACopy) {
  struct CopyRow {
    std::string_view name;
    std::string page;
    Encoding encoding;
    size_t bomBytes;
    bool sameBytes;
  };
  const std::string big = std::string(2 << 20, 'a') + "caf\xC3\xA9";  // a mapped buffer
  const CopyRow rows[] = {
      {"valid UTF-8", "<p>caf\xC3\xA9</p>", Encoding::utf8, 0, true},
      {"a large page", big, Encoding::utf8, 0, true},
      {"ASCII in an encoding that keeps it", "<p>cafe</p>", Encoding::shiftJis, 0, true},
      {"ASCII in UTF-16 is no ASCII", "<p>cafe</p>", Encoding::utf16le, 0, false},
      {"ASCII with escapes in ISO-2022-JP", "<p>\x1B(J~</p>", Encoding::iso2022Jp, 0, false},
      {"invalid UTF-8", "<p>caf\xE9</p>", Encoding::utf8, 0, false},
      {"a byte order mark to drop", "\xEF\xBB\xBF<p>", Encoding::utf8, 3, false},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    // Each row needs a buffer of its own, because decodeToUtf8 takes it over by move.
    base::ByteBuffer page(row.page);
    // Taken before the move, since afterwards the page no longer has to point at its bytes.
    const char* before = page.data();
    const base::ByteBuffer out = html5::decodeToUtf8(std::move(page), row.encoding, row.bomBytes);
    // Checked in both directions, so a row that must be converted fails if the old buffer comes
    // back.
    EXPECT_EQ(out.data() == before, row.sameBytes);
    EXPECT_TRUE(html5::isValidUtf8(out.view()));
  }
  // The table compares addresses and validity, which a result with the mark still in place could
  // satisfy. This checks the text itself: the three bytes of the mark are gone and "<p>" is left.
  base::ByteBuffer marked(std::string_view("\xEF\xBB\xBF<p>"));
  EXPECT_EQ(html5::decodeToUtf8(std::move(marked), Encoding::utf8, 3), "<p>");
}

// The result counts bytes up to the end of the last whole character. Sixteen ASCII bytes, a
// two-byte letter and sixteen more give 34. A sequence cut at the end isn't counted, so three
// bytes, three bytes and a lone E8 AA give 6. F4 8F BF BF, the highest code point, counts as 4,
// while F4 90 after it is out of range. A byte order mark and U+FFFF are valid and count.
TEST(Html5Decode, ValidUtf8PrefixStopsAtTheFirstMalformedSequence) {
  struct PrefixRow {
    std::string_view bytes;
    size_t expected;
  };
  const PrefixRow rows[] = {
      {"", 0},
      {"0123456789abcdef0123456789abcdef", 32},
      {"0123456789abcdef\xC3\xA9" "0123456789abcdef", 34},
      {"0123456789abcde\x80", 15},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA", 6},
      {"\xF4\x8F\xBF\xBF\xF4\x90", 4},
      {"\xEF\xBB\xBF\xEF\xBF\xBF", 6},
  };
  for (const PrefixRow& row : rows) {
    // The bytes are often not valid text, so they are printed in escaped form.
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    EXPECT_EQ(html5::validUtf8Prefix(row.bytes), row.expected);
  }
}

}  // namespace
