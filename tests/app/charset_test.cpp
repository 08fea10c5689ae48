// Character sets: which one a page declares (header, meta, byte-order mark,
// in that order), and pages in other encodings turned into UTF-8, with bytes
// that can't be read replaced and unknown names refused.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/charset.h"
#include "failure_assertions.h"

namespace {

using base::ByteBuffer;

// Splits each UTF-16 unit into two bytes, the high one first for big-endian: U+00E9 gives 00 E9,
// or E9 00 in little-endian. Characters above U+FFFF already arrive as two surrogate units, so
// they need no case of their own. No byte-order mark is written; the rows that test one put it in
// front themselves.
std::string utf16Of(std::u16string_view text, bool bigEndian) {
  std::string bytes;
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xff);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// Feeds the name detected from header and page straight into the conversion, an empty name
// included. The result is copied into a string because view() looks into a temporary buffer that
// ends with this statement.
std::string converted(std::string_view contentType, std::string_view page) {
  return std::string(app::toUtf8(ByteBuffer(page), app::detectCharset(contentType, page)).view());
}

// Skips detection. The second argument decides between the overloads: a std::string there can only
// be the page, while a const char* or a literal fits this one better and counts as the charset. A
// page written as a bare literal in second place would therefore be taken for a charset name.
std::string converted(std::string_view page, const char* charset) {
  return std::string(app::toUtf8(ByteBuffer(page), charset).view());
}

// One page per encoding, declared each way it can be; what comes out is the
// same UTF-8 text.
TEST(AppCharset, PagesInEachEncodingComeOutAsUtf8) {
  constexpr std::string_view kHeader = "text/html; charset=";
  struct Encoded {
    const char* charset;
    std::string body;      // in that encoding
    std::string expected;  // the same in UTF-8
  };
  // In Shift_JIS the second byte of the middle kanji is 0x7B, an ASCII brace when it stands alone,
  // so pairs have to be read whole; 0xB1 is a single-byte katakana that grows to three bytes. In
  // windows-1252, 0x80 is the euro sign, U+20AC, which is E2 82 AC in UTF-8.
  const Encoded pages[] = {
      {"ISO-8859-1", "<p>caf\xe9 na\xefve \xa9</p>", "<p>caf\xc3\xa9 na\xc3\xafve \xc2\xa9</p>"},
      {"windows-1252", "<p>\x80 \x93q\x94 \x96 \x9c</p>",
       "<p>\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\x93 \xc5\x93</p>"},
      {"Shift_JIS", "<p>\x93\xfa\x96\x7b\x8c\xea \\ \xb1</p>",
       "<p>\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \\ \xef\xbd\xb1</p>"},
  };
  for (const Encoded& page : pages) {
    SCOPED_TRACE(page.charset);
    EXPECT_EQ(converted(std::string(kHeader) + page.charset, page.body), page.expected);
    // The tag is plain ASCII, which reads the same in these three encodings, so it is expected
    // back byte for byte. It still names the old charset afterwards: the conversion doesn't
    // rewrite declarations.
    const std::string metaCharset = std::string("<meta charset=\"") + page.charset + "\">";
    EXPECT_EQ(converted("text/html", metaCharset + page.body), metaCharset + page.expected);
    const std::string httpEquiv = std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                                  page.charset + "\">";
    EXPECT_EQ(converted("", httpEquiv + page.body), httpEquiv + page.expected);
  }

  // The non-ASCII characters take two, three and four bytes in UTF-8. The last is the surrogate
  // pair D83D DE00 in UTF-16, which must be joined into one four-byte sequence, not turned into
  // two of three bytes.
  const std::u16string text = u"<p>caf\u00e9 \u65e5\u672c \U0001F600</p>";
  const std::string utf8 = "<p>caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80</p>";
  const std::string le = utf16Of(text, false);
  const std::string be = utf16Of(text, true);
  struct Row {
    const char* name;
    const char* contentType;
    std::string page;
  };
  // The expected text holds no mark, so a leading one must be dropped whether it chose the
  // encoding itself or the header did. Under the plain name utf-16 the mark settles the byte
  // order; without a mark, little-endian is assumed.
  const Row rows[] = {
      {"UTF-16LE mark", "text/html", "\xff\xfe" + le},
      {"UTF-16BE mark", "text/html", "\xfe\xff" + be},
      {"UTF-16LE header", "text/html; charset=utf-16le", le},
      {"UTF-16BE header and mark", "text/html; charset=UTF-16BE", "\xfe\xff" + be},
      {"UTF-16 header, big-endian mark", "text/html; charset=utf-16", "\xfe\xff" + be},
      {"UTF-16 header, no mark", "text/html; charset=utf-16", le},
      {"UTF-8 mark", "text/html", "\xef\xbb\xbf" + utf8},
      {"UTF-8 header", "text/html; charset=utf-8", utf8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(converted(row.contentType, row.page), utf8);
  }
}

TEST(AppCharset, DeclarationsAreFoundInOrder) {
  struct Row {
    const char* name;
    const char* contentType;
    std::string page;
    const char* expected;
  };
  // A declared name comes back as written, case kept, without surrounding blanks or quotes; an
  // empty result means that nothing usable was declared. The limit rows count bytes: 1000 blanks
  // and a 21-byte tag end at 1021, so the tag is found, while 1010 blanks and 23 bytes reach 1033,
  // and the first 1024 stop right after "charset=".
  const Row rows[] = {
      // The header.
      {"bare", "text/html; charset=ISO-8859-1", "", "ISO-8859-1"},
      {"quoted", "text/html;charset=\"Shift_JIS\"", "", "Shift_JIS"},
      {"any case, blanks", "Text/HTML ;  CharSet = utf-8 ", "", "utf-8"},
      {"quoted escape", "text/html; charset=\"utf\\-8\"", "", "utf-8"},
      {"after a quoted parameter", "text/html; x=\"a;charset=koi8-r\"; charset=euc-jp", "", "euc-jp"},
      {"parameter without value", "text/html; level; charset=big5", "", "big5"},
      {"empty: the meta counts", "text/html; charset=", "<meta charset=koi8-r>", "koi8-r"},
      {"unknown: passed over", "text/html; charset=klingon", "<meta charset=koi8-r>", "koi8-r"},
      {"header over meta and mark", "text/html; charset=windows-1252", "\xef\xbb\xbf<meta charset=koi8-r>",
       "windows-1252"},
      // <meta charset>.
      {"meta over mark", "text/html", "\xef\xbb\xbf<meta charset=koi8-r>", "koi8-r"},
      {"single quotes, capitals", "", "<META CHARSET='Windows-1251'>", "Windows-1251"},
      {"closed with />", "", "<head><meta charset=\"euc-kr\"/></head>", "euc-kr"},
      {"blanks in the value", "", "<meta charset=\" koi8-r \">", "koi8-r"},
      {"first meta", "", "<meta charset=koi8-r><meta charset=big5>", "koi8-r"},
      {"unknown meta passed over", "", "<meta charset=klingon><meta charset=koi8-r>", "koi8-r"},
      {"UTF-16 in a meta means UTF-8", "", "<meta charset=utf-16le>", "UTF-8"},
      // <meta http-equiv>.
      {"http-equiv", "", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">", "koi8-r"},
      {"content first, quoted inside", "", "<meta content='text/html;charset=\"big5\"' HTTP-EQUIV=content-type>",
       "big5"},
      {"charset before the content ends", "", "<meta http-equiv=content-type content=\"charset=gbk;x\">", "gbk"},
      {"charset attribute over content", "",
       "<meta http-equiv=content-type content=\"charset=big5\" charset=koi8-r>", "koi8-r"},
      {"other http-equiv", "", "<meta http-equiv=refresh content=\"0; charset=koi8-r\">", ""},
      {"content without http-equiv", "", "<meta content=\"text/html; charset=koi8-r\">", ""},
      {"content without charset", "", "<meta http-equiv=content-type content=text/html><meta charset=big5>",
       "big5"},
      // What the scan steps over.
      {"in a comment", "", "<!-- <meta charset=koi8-r> --><meta charset=big5>", "big5"},
      {"after an empty comment", "", "<!--><meta charset=koi8-r>", "koi8-r"},
      {"in an unclosed comment", "", "<!-- <meta charset=koi8-r>", ""},
      {"in an attribute value", "", "<a title=\"<meta charset=koi8-r>\"><meta charset=big5>", "big5"},
      {"end tag attributes", "", "</p charset=koi8-r><meta charset=big5>", "big5"},
      {"doctype", "", "<!DOCTYPE html><meta charset=big5>", "big5"},
      {"not a meta", "", "<metadata charset=koi8-r><meta charset=big5>", "big5"},
      {"past 1024 bytes", "", std::string(1100, ' ') + "<meta charset=koi8-r>", ""},
      {"cut at 1024 bytes", "", std::string(1010, ' ') + "<meta charset=\"koi8-r\">", ""},
      {"just within 1024 bytes", "", std::string(1000, ' ') + "<meta charset=koi8-r>", "koi8-r"},
      // Byte-order marks.
      {"UTF-8 mark", "text/html", "\xef\xbb\xbf<p>", "UTF-8"},
      {"UTF-16LE mark", "", "\xff\xfe<\0", "UTF-16LE"},
      {"UTF-16BE mark", "", "\xfe\xff\0<", "UTF-16BE"},
      {"nothing", "text/html", "<p charset=koi8-r>x</p>", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(app::detectCharset(row.contentType, row.page), row.expected);
  }
}

TEST(AppCharset, Conversions) {
  struct Row {
    const char* charset;
    std::string input;
    std::string expected;
  };
  // Inputs with a zero byte give their length, as a string built from a bare literal would stop
  // there. In the three-byte utf-16le row, 41 00 is A and the lone 42 is half a unit, hence one
  // U+FFFD. In the next, 00 D8 is a high surrogate without its partner: it alone is replaced and
  // the A after it survives. The iso-2022-jp escapes switch to two-byte characters and back, and
  // leave nothing in the output.
  const Row rows[] = {
      // Labels browsers read as windows-1252; its five undefined bytes are
      // the C1 controls of the same number.
      {"iso-8859-1", "\x80\xe9", "\xe2\x82\xac\xc3\xa9"},
      {"latin1", "\x80", "\xe2\x82\xac"},
      {"US-ASCII", "\x80", "\xe2\x82\xac"},
      {" ISO_8859-1 ", "\x80", "\xe2\x82\xac"},
      {"windows-1252", "a\x81\x8d\x8f\x90\x9d", "a\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},
      // Names iconv knows as they are.
      {"koi8-r", "\xf0\xd2\xc9", "\xd0\x9f\xd1\x80\xd0\xb8"},
      {"ISO-8859-2", "\xb1", "\xc4\x85"},
      {"iso-2022-jp", "\x1b$BF|K\\\x1b(B!", "\xe6\x97\xa5\xe6\x9c\xac!"},
      // Bytes that can't be read, each a U+FFFD; a cut sequence at the end
      // one U+FFFD.
      {"shift_jis", "\x93\xfa\xff\x96\x7b", "\xe6\x97\xa5\xef\xbf\xbd\xe6\x9c\xac"},
      {"euc-jp", "a\xc6", "a\xef\xbf\xbd"},
      {"utf-16le", std::string("A\0B", 3), "A\xef\xbf\xbd"},
      {"utf-16le", std::string("\x00\xd8" "A\0", 4), "\xef\xbf\xbd" "A"},
      {"utf-16be", std::string("\xfe\xff\0A", 4), "A"},
      {"utf-16", std::string("\xff\xfe" "A\0", 4), "A"},
      // Invalid UTF-8 is left for the writers to deal with.
      {"utf-8", "a\xff", "a\xff"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.charset);
    EXPECT_EQ(converted(row.input, row.charset), row.expected);
  }
}

TEST(AppCharset, LongPagesConvertWhole) {
  std::string latin1;
  std::string utf8;
  // Each round adds 7 bytes of input and 10 of output, 420,000 against 600,000 in all, so the
  // result outgrows a buffer of the input's size.
  for (int i = 0; i < 60000; ++i) {
    latin1 += "caf\xe9 \x80 ";
    utf8 += "caf\xc3\xa9 \xe2\x82\xac ";
  }
  EXPECT_EQ(converted(latin1, "latin1"), utf8);
  // Here the text shrinks instead: 500,002 units make 1,000,004 bytes, which become 500,004 in
  // UTF-8, three of them for the first character.
  const std::string page = utf16Of(u"\u65e5x" + std::u16string(500000, u'a'), false);
  EXPECT_EQ(converted(page, "utf-16le"), "\xe6\x97\xa5x" + std::string(500000, 'a'));
}

TEST(AppCharset, PagesAlreadyReadableAreHandedBackWithoutACopy) {
  struct Row {
    const char* charset;
    std::string page;
  };
  const Row rows[] = {
      {"", "<p>caf\xc3\xa9</p>"},
      {"utf-8", "<p>caf\xc3\xa9</p>"},
      {"UTF8", "<p>caf\xc3\xa9</p>"},
      {"unicode-1-1-utf-8", "<p>x</p>"},
      {" Utf-8\t", "<p>x</p>"},
      // ASCII reads the same in these.
      {"iso-8859-1", std::string(1000, 'a')},
      {"shift_jis", "<p>plain</p>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.charset);
    ByteBuffer page(row.page);
    // Taken before the move, so that finding the same address in the result shows the storage
    // itself was passed through. The content is then compared with row.page, since the moved-from
    // buffer can't be relied on.
    const char* bytes = page.data();
    const ByteBuffer out = app::toUtf8(std::move(page), row.charset);
    EXPECT_EQ(out.data(), bytes);
    EXPECT_EQ(out.view(), row.page);
  }
  // A mark is the exception for readable pages: the output has to begin three bytes later, so this
  // case is checked by content and not by address.
  EXPECT_EQ(converted("\xef\xbb\xbf<p>", "utf-8"), "<p>");
}

TEST(AppCharset, UnknownNamesAreRefused) {
  struct Row {
    const char* charset;
    const char* message;
  };
  // The message quotes the name with its outer blanks removed; a blank inside stays and makes the
  // name unknown. "//TRANSLIT" is a suffix that some iconv implementations accept as an option, so
  // a name handed over unchecked could pass there.
  const Row rows[] = {
      {"klingon", "unknown character set: klingon"},
      {" x-user-defined ", "unknown character set: x-user-defined"},
      {"utf-8//TRANSLIT", "unknown character set: utf-8//TRANSLIT"},
      {"latin 1", "unknown character set: latin 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.charset);
    // Both functions get the same raw name, blanks included, so that the question and the
    // conversion can't disagree about it.
    EXPECT_FAILURE(app::toUtf8(ByteBuffer("<p>x</p>"), row.charset), "ValueError", row.message);
    EXPECT_FALSE(app::isKnownCharset(row.charset));
  }
  EXPECT_TRUE(app::isKnownCharset("KOI8-R"));
  EXPECT_TRUE(app::isKnownCharset("Shift_JIS"));
}

}  // namespace
