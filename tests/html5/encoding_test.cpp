// Finding a page's encoding: labels resolved by the Encoding standard's
// table, the order of byte order mark, user, server and <meta>, the
// prescan as a reader of markup (not a search for a string), and the
// <meta> the tree builder meets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html5/encoding.h"

namespace {

using html5::Confidence;
using html5::Encoding;
using html5::EncodingSource;

// Lets the tests compare encodings by name, so that a failure prints readable text. A plain
// Encoding converts to the optional, so both forms can be passed, and an absent one becomes
// "(none)".
std::string nameOf(std::optional<Encoding> encoding) {
  return encoding ? std::string(html5::encodingName(*encoding)) : "(none)";
}

// A label must match as a whole, without regard to ASCII case, once the whitespace around it is
// trimmed. Nothing is matched by its beginning: "iso-8859-1x" and "utf-8;" name no encoding, and
// neither does a string longer than the table's labels. Several labels lead to an encoding of
// another name, as latin1 and ascii both do to windows-1252.
TEST(Html5EncodingLabels, LabelsNameTheStandardsEncodings) {
  struct Row {
    std::string_view label;
    std::optional<Encoding> expected;
  };
  const Row rows[] = {
      {"latin1", Encoding::windows1252},
      {"iso-8859-1", Encoding::windows1252},
      {"ISO-8859-1", Encoding::windows1252},
      {"us-ascii", Encoding::windows1252},
      {"ascii", Encoding::windows1252},
      {"iso-8859-9", Encoding::windows1254},  // Latin-5 reads as its Windows superset
      {"iso-8859-11", Encoding::windows874},
      {"x-sjis", Encoding::shiftJis},
      {"Windows-31J", Encoding::shiftJis},
      {"gb2312", Encoding::gbk},
      {"GB18030", Encoding::gb18030},
      {"big5-hkscs", Encoding::big5},
      {"ks_c_5601-1987", Encoding::eucKr},
      {"utf8", Encoding::utf8},
      {"unicode-1-1-utf-8", Encoding::utf8},
      {"utf-16", Encoding::utf16le},
      {"unicodefffe", Encoding::utf16be},
      {"iso-2022-kr", Encoding::replacement},
      {"hz-gb-2312", Encoding::replacement},
      {"x-user-defined", Encoding::xUserDefined},
      {"koi8-ru", Encoding::koi8u},
      {"iso8859-2", Encoding::iso8859_2},
      {"logical", Encoding::iso8859_8i},
      {"x-mac-ukrainian", Encoding::xMacCyrillic},
      // ASCII whitespace around a label is no part of it; other blanks are.
      {" \t\n\f\rutf-8\r\n ", Encoding::utf8},
      {"\vutf-8", std::nullopt},
      {"utf-8\xC2\xA0", std::nullopt},
      {"utf 8", std::nullopt},
      {"", std::nullopt},
      {"bogus", std::nullopt},
      {"iso-8859-1x", std::nullopt},
      {"utf-8;", std::nullopt},
      {"x-unicode20utf8-and-far-too-long-to-be-any-label-at-all", std::nullopt},
      // Names the C library knows are no labels of the standard.
      {"cp932", std::nullopt},
      {"iso-8859-1//TRANSLIT", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.label));
    EXPECT_EQ(nameOf(html5::encodingForLabel(row.label)), nameOf(row.expected));
  }
}

// Each encoding's name must itself be a label that leads back to it, so a name can be stored or
// shown and resolved again later.
TEST(Html5EncodingLabels, EveryEncodingIsNamedByItsOwnName) {
  // The cast relies on the enumerators running from 0 to kEncodingCount - 1 without gaps; an
  // encoding added to the enum is then covered with no change here.
  for (size_t i = 0; i < html5::kEncodingCount; ++i) {
    const auto encoding = static_cast<Encoding>(i);
    SCOPED_TRACE(std::string(html5::encodingName(encoding)));
    EXPECT_EQ(html5::encodingForLabel(html5::encodingName(encoding)), encoding);
  }
  EXPECT_EQ(html5::encodingName(html5::utf8Encoding()), "UTF-8");
}

// Each source is asked in turn and the first that yields a known encoding ends the search; a label
// nobody knows counts as no answer and the next source is tried. A mark, the user and the server
// give a certain result. The prescan, the check for valid UTF-8 and the fallback to windows-1252
// give a tentative one, which leaves room for a <meta> met later.
TEST(Html5Sniffing, FirstFoundWinsInTheStandardsOrder) {
  struct Row {
    std::string_view name;
    std::string_view page;
    std::string_view userChoice;
    std::string_view contentType;
    Encoding expected;
    Confidence confidence;
    EncodingSource source;
    size_t bomBytes;
  };
  // A page with a usable <meta> of its own, so that the rows sharing it differ in the user's and
  // server's labels alone and show which of the three wins.
  const std::string_view metaShiftJis = "<meta charset=shift_jis>caf\xe9";
  // A page cut in the middle of a character still counts as UTF-8 if the cut sequence could have
  // been completed: E2 82 could, so it passes. E0 80 could not, since E0 must be followed by A0 to
  // BF, and A9 alone is a continuation without a lead, so both fall back to windows-1252. The same
  // bytes before the end of the page would be plain errors.
  const Row rows[] = {
      {"a UTF-8 mark beats meta, user and server", "\xEF\xBB\xBF<meta charset=shift_jis>", "euc-kr",
       "text/html; charset=big5", Encoding::utf8, Confidence::certain, EncodingSource::byteOrderMark, 3},
      {"a UTF-16LE mark", "\xFF\xFE<\0p\0", "euc-kr", "text/html; charset=big5", Encoding::utf16le,
       Confidence::certain, EncodingSource::byteOrderMark, 2},
      {"a UTF-16BE mark", "\xFE\xFF\0<\0p", "", "", Encoding::utf16be, Confidence::certain,
       EncodingSource::byteOrderMark, 2},
      {"the user beats the server", metaShiftJis, "euc-kr", "text/html; charset=big5", Encoding::eucKr,
       Confidence::certain, EncodingSource::userChoice, 0},
      {"an unknown user label is passed over", metaShiftJis, "klingon", "text/html; charset=big5", Encoding::big5,
       Confidence::certain, EncodingSource::contentType, 0},
      {"the server beats the meta", metaShiftJis, "", "text/html; charset=big5", Encoding::big5,
       Confidence::certain, EncodingSource::contentType, 0},
      {"the server may say UTF-16", "<p>", "", "text/html; charset=utf-16", Encoding::utf16le, Confidence::certain,
       EncodingSource::contentType, 0},
      {"an unknown server label is passed over", metaShiftJis, "", "text/html; charset=klingon",
       Encoding::shiftJis, Confidence::tentative, EncodingSource::prescan, 0},
      {"the meta beats the bytes", metaShiftJis, "", "text/html", Encoding::shiftJis, Confidence::tentative,
       EncodingSource::prescan, 0},
      {"valid UTF-8", "<p>caf\xC3\xA9</p>", "", "", Encoding::utf8, Confidence::tentative,
       EncodingSource::validUtf8, 0},
      {"plain ASCII", "<p>cafe</p>", "", "", Encoding::utf8, Confidence::tentative, EncodingSource::validUtf8, 0},
      {"an empty page", "", "", "", Encoding::utf8, Confidence::tentative, EncodingSource::validUtf8, 0},
      {"UTF-8 cut short at the end", "<p>caf\xC3\xA9 \xE2\x82", "", "", Encoding::utf8, Confidence::tentative,
       EncodingSource::validUtf8, 0},
      {"UTF-8 cut short at the end, four bytes", "<p>\xF0\x9F\x98", "", "", Encoding::utf8, Confidence::tentative,
       EncodingSource::validUtf8, 0},
      {"a cut sequence that could never be valid", "<p>\xE0\x80", "", "", Encoding::windows1252,
       Confidence::tentative, EncodingSource::fallback, 0},
      {"a stray byte before the end", "<p>caf\xE9!</p>", "", "", Encoding::windows1252, Confidence::tentative,
       EncodingSource::fallback, 0},
      {"a continuation byte at the end", "<p>caf\xA9", "", "", Encoding::windows1252, Confidence::tentative,
       EncodingSource::fallback, 0},
      // The price of reading cut pages as UTF-8: a Latin-1 letter as the
      // very last byte looks like the start of a sequence.
      {"a lead byte at the end", "<p>caf\xE9", "", "", Encoding::utf8, Confidence::tentative,
       EncodingSource::validUtf8, 0},
      {"a surrogate in UTF-8 form", "<p>\xED\xA0\x80</p>", "", "", Encoding::windows1252, Confidence::tentative,
       EncodingSource::fallback, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    const html5::SniffedEncoding found = html5::sniffEncoding(row.page, row.userChoice, row.contentType);
    EXPECT_EQ(html5::encodingName(found.encoding), html5::encodingName(row.expected));
    // Confidence and source are checked as well as the encoding, because different routes can
    // reach the same answer: a UTF-8 mark is certain, while a page of plain ASCII is UTF-8 just
    // tentatively.
    EXPECT_EQ(found.confidence, row.confidence);
    EXPECT_EQ(found.source, row.source);
    // The count is what decodeToUtf8 takes to drop the mark: 3 for UTF-8, 2 for UTF-16, and 0 when
    // something other than a mark decided.
    EXPECT_EQ(found.bomBytes, row.bomBytes);
  }
}

// The header is split into parameters, not searched for the word. A charset inside the quoted
// title is part of that value, "charset =big5" has a blank in its name and so is another
// parameter, and a bare "charset=big5" stands where the type belongs. The first charset with a
// value wins, so an empty one lets the next be read. In a quoted value a backslash is dropped and
// the character after it kept.
TEST(Html5Sniffing, ContentTypeCharsetIsReadAsAMimeTypeParameter) {
  struct Row {
    std::string_view contentType;
    std::optional<Encoding> expected;  // nothing: the page's own bytes decide
  };
  const Row rows[] = {
      {"text/html; charset=Shift_JIS", Encoding::shiftJis},
      {"text/html;charset=shift_jis", Encoding::shiftJis},
      {"TEXT/HTML; CHARSET=SHIFT_JIS", Encoding::shiftJis},
      {"text/html; charset=\"shift_jis\"", Encoding::shiftJis},
      {"text/html; charset=\"shift\\_jis\"", Encoding::shiftJis},
      {"text/html; charset=\"shift_jis", Encoding::shiftJis},
      {"text/html; charset=shift_jis ; level=1", Encoding::shiftJis},
      {"text/html; level=1; charset=shift_jis", Encoding::shiftJis},
      {"text/html; title=\"a;charset=big5\"; charset=shift_jis", Encoding::shiftJis},
      {"text/html; charset=shift_jis; charset=big5", Encoding::shiftJis},
      {"text/html; charset=; charset=big5", Encoding::big5},
      {"text/html; charset", std::nullopt},
      {"text/html; xcharset=big5", std::nullopt},
      {"text/html; charset =big5", std::nullopt},
      {"charset=big5", std::nullopt},
      {"text/html", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.contentType));
    // The page is plain ASCII with no <meta>, so when the header gives nothing the search ends at
    // valid UTF-8. That source is how the rows without an expected encoding recognise that the
    // header was passed over.
    const html5::SniffedEncoding found = html5::sniffEncoding("<p>", "", row.contentType);
    if (row.expected) {
      EXPECT_EQ(nameOf(found.encoding), nameOf(row.expected));
      EXPECT_EQ(found.source, EncodingSource::contentType);
    } else {
      EXPECT_EQ(found.source, EncodingSource::validUtf8);
    }
  }
}

// The scan must step over comments, other tags and quoted values, so that a <meta> inside one of
// them doesn't count. A tag is judged once it has been read whole: of repeated attributes the
// first holds, content needs http-equiv=content-type beside it in either order, and a charset that
// is present decides alone, even when its label is unknown. The scan then goes on to the next
// <meta>.
TEST(Html5Prescan, ReadsMetaTagsAsTheTokenizerWould) {
  struct Row {
    std::string_view name;
    std::string page;
    std::optional<Encoding> expected;
  };
  // Sized for the two window rows. The comment takes 4 + 990 + 3 = 997 bytes and the <meta> 21
  // more, so it ends at 1018, inside the 1024. With a second padding the <meta> starts at 1987,
  // well past them.
  const std::string padding(990, 'x');
  // A <meta> that could be read as ASCII shows that the page is not UTF-16, so such a label is
  // taken as UTF-8. The comment "<!-->" is complete because its two dashes both open and close it.
  // A tag or value cut off by the end of the page yields nothing, even if the label could already
  // be read.
  const Row rows[] = {
      {"charset", "<meta charset=euc-kr>", Encoding::eucKr},
      {"charset quoted", "<META CHARSET='EUC-KR'>", Encoding::eucKr},
      {"charset after a slash", "<meta/charset=\"euc-kr\">", Encoding::eucKr},
      {"http-equiv and content", "<meta http-equiv=Content-Type content='text/html; charset=euc-kr'>",
       Encoding::eucKr},
      {"content before http-equiv", "<meta content=\"text/html;charset=euc-kr\" http-equiv=\"content-type\">",
       Encoding::eucKr},
      {"content without http-equiv", "<meta content=\"text/html; charset=euc-kr\">", std::nullopt},
      {"content with another http-equiv", "<meta http-equiv=refresh content=\"0; charset=euc-kr\">", std::nullopt},
      {"the first of repeated attributes", "<meta charset=euc-kr charset=big5>", Encoding::eucKr},
      {"charset beats content", "<meta http-equiv=content-type content='charset=big5' charset=euc-kr>",
       Encoding::eucKr},
      {"an unknown charset stops content", "<meta charset=bogus http-equiv=content-type content='charset=big5'>",
       std::nullopt},
      {"an unknown label, then a good meta", "<meta charset=bogus><meta charset=euc-kr>", Encoding::eucKr},
      {"UTF-16 means UTF-8", "<meta charset=utf-16le>", Encoding::utf8},
      {"x-user-defined means windows-1252", "<meta charset=x-user-defined>", Encoding::windows1252},
      {"replacement stays", "<meta charset=iso-2022-kr>", Encoding::replacement},
      {"in a comment", "<!-- <meta charset=euc-kr> --><meta charset=big5>", Encoding::big5},
      {"after an empty comment", "<!--><meta charset=euc-kr>", Encoding::eucKr},
      {"in an unclosed comment", "<!-- <meta charset=euc-kr>", std::nullopt},
      {"in another tag's value", "<a title='<meta charset=euc-kr>'><meta charset=big5>", Encoding::big5},
      {"in an end tag's value", "</a title='<meta charset=euc-kr>'><meta charset=big5>", Encoding::big5},
      {"after a doctype", "<!DOCTYPE html><meta charset=euc-kr>", Encoding::eucKr},
      {"after a processing instruction", "<?xml version='1.0'?><meta charset=euc-kr>", Encoding::eucKr},
      {"in a bogus comment up to its '>'", "<! <meta charset=euc-kr>", std::nullopt},
      {"metadata is no meta", "<metadata charset=euc-kr>", std::nullopt},
      {"meta without a blank", "<metacharset=euc-kr>", std::nullopt},
      {"'<' alone is text", "a < b <meta charset=euc-kr>", Encoding::eucKr},
      {"a tag cut at the end", "<meta charset=euc-kr", std::nullopt},
      {"a value cut at the end", "<meta charset='euc-kr", std::nullopt},
      {"within the first 1024 bytes", "<!--" + padding + "--><meta charset=euc-kr>", Encoding::eucKr},
      {"past the first 1024 bytes", "<!--" + padding + "-->" + padding + "<meta charset=euc-kr>", std::nullopt},
      {"content quoted inside", "<meta http-equiv=content-type content=\"charset='euc-kr'\">", Encoding::eucKr},
      {"content quote unclosed", "<meta http-equiv=content-type content=\"charset='euc-kr\">", std::nullopt},
      {"content with blanks", "<meta http-equiv=content-type content=\"CHARSET = euc-kr ;x\">", Encoding::eucKr},
      {"content charset without '='", "<meta http-equiv=content-type content=\"charset; charset=euc-kr\">",
       Encoding::eucKr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(nameOf(html5::prescanEncoding(row.page)), nameOf(row.expected));
  }
}

// The page's last byte is the ">" that closes its one usable <meta>, so a single byte less must
// give no encoding, however much of the label is there. The earlier <meta> has content but no
// http-equiv, and must not answer in its place.
TEST(Html5Prescan, AnyBytesEndTheScanWithinItsWindow) {
  // Every prefix of a page full of markup ends the scan without reading
  // past it (the sanitizer build checks the reads).
  const std::string page =
      "<!DOCTYPE html><!-- c --><html lang='en'><head><title>t</title>"
      "<meta name=x content=\"a=b\"><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">";
  // The bound is inclusive: the first pass scans an empty page and the last one the whole of it,
  // the single pass that expects an answer.
  for (size_t length = 0; length <= page.size(); ++length) {
    // Each prefix is copied into a string of its own, so a read past its end leaves the allocation
    // instead of landing unnoticed in the rest of the page.
    const std::string prefix = page.substr(0, length);
    const std::optional<Encoding> found = html5::prescanEncoding(prefix);
    if (length < page.size()) {
      EXPECT_EQ(found, std::nullopt) << length;
    } else {
      EXPECT_EQ(found, Encoding::eucKr);
    }
  }
}

// The same question as the prescan's, put to attributes that are already tokenized. Their order
// doesn't matter, and UTF-16 and x-user-defined labels are replaced as they are there.
TEST(Html5MetaInTree, CharsetOrHttpEquivWithContent) {
  struct Row {
    std::string_view name;
    std::vector<html5::TokenAttribute> attributes;
    std::optional<Encoding> expected;
  };
  // One row departs from the prescan: with charset=bogus beside a content-type naming big5, the
  // prescan finds nothing in that tag, but here the unknown charset is passed over and content
  // gives Big5. Whoever merges the two readers must keep this difference.
  const Row rows[] = {
      {"charset", {{"charset", "Shift_JIS"}}, Encoding::shiftJis},
      {"http-equiv and content", {{"http-equiv", "Content-Type"}, {"content", "text/html; charset=big5"}},
       Encoding::big5},
      {"content first", {{"content", "text/html; charset=big5"}, {"http-equiv", "content-type"}}, Encoding::big5},
      {"content alone", {{"content", "text/html; charset=big5"}}, std::nullopt},
      {"an unknown charset leaves content to decide",
       {{"charset", "bogus"}, {"http-equiv", "content-type"}, {"content", "charset=big5"}},
       Encoding::big5},
      {"another http-equiv", {{"http-equiv", "refresh"}, {"content", "charset=big5"}}, std::nullopt},
      {"UTF-16 means UTF-8", {{"charset", "utf-16be"}}, Encoding::utf8},
      {"x-user-defined means windows-1252", {{"charset", "x-user-defined"}}, Encoding::windows1252},
      {"none", {{"name", "viewport"}, {"content", "width=device-width"}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(nameOf(html5::encodingOfMeta(row.attributes)), nameOf(row.expected));
  }
}

}  // namespace
