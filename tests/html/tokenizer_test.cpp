/*
 * Feeds small inputs to the tokenizer and compares what comes out: the sequence of events, the
 * position after a number of events, the error messages, and whether a text still points into the
 * page. The sequence tests go through checkRows, which compares events as lines of text. The
 * others drive a parser by hand: open, then next once per event, then the queries, then close. A
 * text is a view that a later next may overwrite, so its bytes are compared before the parser
 * moves on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/failure.h"
#include "event_dump.h"
#include "html/parsexml.h"

namespace {

using htmltest::dumpEvents;
using htmltest::joinLines;

struct EventRow {
  const char* name;
  // A std::string, so that a row can hold a NUL byte: "ab\0cd" is given with its length of 5.
  std::string input;
  std::vector<std::string> events;  // every event up to and including eof
};

// One set of options applies to all rows of a call. The lists are compared whole, so a missing,
// extra or reordered event fails the row, and each expected list has to end with "eof".
void checkRows(const std::vector<EventRow>& rows,
               html::XmlOptionSet flags = htmltest::kHtmlOptions) {
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Joined into one string so that a failure prints both event lists line by line.
    EXPECT_EQ(joinLines(dumpEvents(row.input, flags)), joinLines(row.events));
  }
}

// A run that begins with whitespace holds whitespace alone, while whitespace after the first other
// byte belongs to the text: "  hello world" gives two events, "a \n\tb " gives one.
TEST(TokenizerText, SplitsTextAndWhitespaceRuns) {
  // A less-than sign that starts no tag comes out as a text of its own, followed by the error, and
  // reading goes on right behind it. In "a < b" the next event therefore starts at the space,
  // which makes " " and "b" two events instead of one text.
  checkRows({
      {"empty input", "", {"eof"}},
      {"NUL ends the input", std::string("ab\0cd", 5), {"text \"ab\"", "eof"}},
      {"CR LF inside text", "a\r\nb", {"text \"a\\nb\"", "eof"}},
      {"lone CR inside text", "a\rb", {"text \"a\\nb\"", "eof"}},
      {"leading whitespace is its own run", "  hello world",
       {"space \"  \"", "text \"hello world\"", "eof"}},
      {"whitespace inside text stays", "a \n\tb ", {"text \"a \\n\\tb \"", "eof"}},
      {"line breaks in a run become LF", " \r\n\t\r ", {"space \" \\n\\t\\n \"", "eof"}},
      {"vertical tab and form feed are text", "\v\f", {"text \"\\x0B\\x0C\"", "eof"}},
      {"high bytes are text", "\xC3\xA9t\xC3\xA9", {"text \"\\xC3\\xA9t\\xC3\\xA9\"", "eof"}},
      {"byte order mark is skipped", "\xEF\xBB\xBFx", {"text \"x\"", "eof"}},
      {"byte order mark only at the start", "x\xEF\xBB\xBF", {"text \"x\\xEF\\xBB\\xBF\"", "eof"}},
      {"a lone less-than sign is text", "a < b",
       {"text \"a \"", "text \"<\"", "error \"name expected\"", "space \" \"", "text \"b\"",
        "eof"}},
      {"empty angle brackets", "<>", {"text \"<\"", "error \"name expected\"", "text \">\"", "eof"}},
      {"less-than sign before a digit", "<3", {"text \"<\"", "error \"name expected\"",
                                               "text \"3\"", "eof"}},
  });
}

// A tag without attributes is one "start" event; with attributes it is "open", one "attr" for
// each, then "close". An element closed by "/>" adds an "end" with the same name, so a caller sees
// a start and an end as for a written pair.
TEST(TokenizerTags, ReadsStartAndEndTags) {
  // The tag event comes before the error about its missing '>', and reading resumes as text where
  // the '>' should have stood. For "</a b>" that is "end", the error, then "b>" as text, since the
  // whitespace after the name is already consumed.
  checkRows({
      {"plain start tag", "<p>", {"start \"p\"", "eof"}},
      {"names keep their case", "<DIV Class=\"A\">",
       {"open \"DIV\"", "attr \"Class\" \"A\"", "close", "eof"}},
      {"name bytes", "<h1:x-y.z_2>", {"start \"h1:x-y.z_2\"", "eof"}},
      {"whitespace before the end", "<p \r\n>", {"start \"p\"", "eof"}},
      {"empty element", "<br/>", {"start \"br\"", "end \"br\"", "eof"}},
      {"empty element with attributes", "<img src=x />",
       {"open \"img\"", "attr \"src\" \"x\"", "close", "end \"img\"", "eof"}},
      {"slash not followed by greater-than", "<p/x>",
       {"start \"p\"", "error \"'>' expected\"", "text \"x>\"", "eof"}},
      {"start tag cut off after its name", "<p", {"start \"p\"", "error \"'>' expected\"", "eof"}},
      {"end tag", "</a>", {"end \"a\"", "eof"}},
      {"end tag with whitespace", "</a >", {"end \"a\"", "eof"}},
      {"end tag without a name", "</ a>",
       {"end \"\"", "error \"'>' expected\"", "text \"a>\"", "eof"}},
      {"end tag with something after the name", "</a b>",
       {"end \"a\"", "error \"'>' expected\"", "text \"b>\"", "eof"}},
      {"end tag cut off", "</a", {"end \"a\"", "error \"'>' expected\"", "eof"}},
  });
}

// A run of whitespace in a quoted value becomes one space, written once something follows it. So "
// x  y  " keeps a leading space and loses the trailing ones, giving " x y", and a reference counts
// as something that follows: "x  &amp;" gives "x &".
TEST(TokenizerAttributes, ReadsNamesAndValues) {
  // After an error inside a tag there is no "close", and the rest of the tag arrives as text, as
  // with href after the lone ampersand. A bare attribute has to be followed by whitespace or '>':
  // "a b\n/>" is read to its end, while "disabled/>" brings an error at the slash.
  checkRows({
      {"double quoted", "<a href=\"x\">", {"open \"a\"", "attr \"href\" \"x\"", "close", "eof"}},
      {"single quoted holds a double quote", "<a href='x\"y'>",
       {"open \"a\"", "attr \"href\" \"x\\\"y\"", "close", "eof"}},
      {"markup bytes inside quotes", "<a t=\"<b>/\">",
       {"open \"a\"", "attr \"t\" \"<b>/\"", "close", "eof"}},
      {"whitespace around the equals sign", "<a\n  b = 'v' >",
       {"open \"a\"", "attr \"b\" \"v\"", "close", "eof"}},
      {"several attributes", "<a x=\"1\"y='2' z=3>",
       {"open \"a\"", "attr \"x\" \"1\"", "attr \"y\" \"2\"", "attr \"z\" \"3\"", "close", "eof"}},
      {"whitespace in a value shrinks to one space", "<a title=\"  x  y  \">",
       {"open \"a\"", "attr \"title\" \" x y\"", "close", "eof"}},
      {"line breaks in a value count as whitespace", "<a title=\"\r\n x\n\r y\t\">",
       {"open \"a\"", "attr \"title\" \" x y\"", "close", "eof"}},
      {"empty quoted value", "<a t=\"\" u=''>",
       {"open \"a\"", "attr \"t\" \"\"", "attr \"u\" \"\"", "close", "eof"}},
      {"whitespace after the first piece of a value", "<a t=\"ab  cd\">",
       {"open \"a\"", "attr \"t\" \"ab cd\"", "close", "eof"}},
      {"reference after the first piece of a value", "<a t='ab&amp;cd'>",
       {"open \"a\"", "attr \"t\" \"ab&cd\"", "close", "eof"}},
      {"quote left open after whitespace", "<a t=\"x y",
       {"open \"a\"", "attr \"t\" \"x y\"", "error \"'\\\"' or \\\"'\\\" expected\"", "eof"}},
      {"reference in a quoted value", "<a t=\"&lt;&#65;\">",
       {"open \"a\"", "attr \"t\" \"<A\"", "close", "eof"}},
      {"space before a reference is kept", "<a t=\"x  &amp;\">",
       {"open \"a\"", "attr \"t\" \"x &\"", "close", "eof"}},
      {"named reference leaves its bare name", "<a x=\"&nbsp;\">",
       {"open \"a\"", "attr \"x\" \"nbsp\"", "close", "eof"}},
      {"reference without semicolon stays as written", "<a x=\"&copy=1\">",
       {"open \"a\"", "attr \"x\" \"&copy=1\"", "close", "eof"}},
      {"lone ampersand ends the start tag", "<a title=\"x & y\" href=\"z\">",
       {"open \"a\"", "attr \"title\" \"x & y\"", "error \"';' expected\"",
        "text \"href=\\\"z\\\">\"", "eof"}},
      {"unquoted value with a reference", "<a href=a&amp;b>",
       {"open \"a\"", "attr \"href\" \"a&b\"", "close", "eof"}},
      {"unquoted value keeps a CR", "<a x=1\r2>",
       {"open \"a\"", "attr \"x\" \"1\\r2\"", "close", "eof"}},
      {"unquoted value stops at a backquote", "<a x=1`>",
       {"open \"a\"", "attr \"x\" \"1\"", "attr \"\" \"\"", "error \"'>' expected\"",
        "text \"`>\"", "eof"}},
      {"empty unquoted value", "<a href=>",
       {"open \"a\"", "attr \"href\" \"\"", "error \"attribute value expected\"", "text \">\"",
        "eof"}},
      {"bare attribute before the end", "<input disabled>",
       {"open \"input\"", "attr \"disabled\" \"\"", "close", "eof"}},
      {"bare attributes separated by whitespace", "<input a b\n/>",
       {"open \"input\"", "attr \"a\" \"\"", "attr \"b\" \"\"", "close", "end \"input\"", "eof"}},
      {"bare attribute before a slash", "<input disabled/>",
       {"open \"input\"", "attr \"disabled\" \"\"", "error \"'=' expected\"", "text \"/>\"",
        "eof"}},
      {"attribute name expected", "<a x=1 2>",
       {"open \"a\"", "attr \"x\" \"1\"", "attr \"\" \"\"", "error \"'>' expected\"",
        "text \"2>\"", "eof"}},
      {"slash inside the attribute list", "<a b=\"1\" / c>",
       {"open \"a\"", "attr \"b\" \"1\"", "attr \"b\" \"1\"", "error \"'>' expected\"",
        "space \" \"", "text \"c>\"", "eof"}},
      {"start tag cut off after a value", "<a href=\"x\"",
       {"open \"a\"", "attr \"href\" \"x\"", "attr \"\" \"\"", "error \"'>' expected\"", "eof"}},
      {"quote left open", "<a href=\"x",
       {"open \"a\"", "attr \"href\" \"x\"", "error \"'\\\"' or \\\"'\\\" expected\"", "eof"}},
      {"bare attribute cut off", "<a b",
       {"open \"a\"", "attr \"b\" \"\"", "error \"'=' expected\"", "eof"}},
      {"repeated names are all delivered", "<a x=1 x=2>",
       {"open \"a\"", "attr \"x\" \"1\"", "attr \"x\" \"2\"", "close", "eof"}},
  });
}

// Five predefined names and numeric references come out as decoded text; other names are handed
// over as "entity" events. The name is read whole before it is compared, so "&ltfoo;" is the
// entity "ltfoo" and not "<" followed by "foo". Without its semicolon a name stays text as
// written, ampersand included.
TEST(TokenizerReferences, DecodesNumericAndPredefinedReferences) {
  // A number outside the signed 32-bit range still gives an event, with an empty text, and its
  // semicolon is consumed: "&#2147483648;x" gives "" and then "x". Hex digits beyond 64 bits drop
  // off the top, so 2^64 + 0x41 reads as 0x41. This differs from entityToRune, which answers 0 for
  // huge numbers.
  checkRows({
      {"decimal", "&#65;", {"text \"A\"", "eof"}},
      {"hex", "&#x41;", {"text \"A\"", "eof"}},
      {"hex with upper-case digits", "&#x1F600;", {"text \"\\xF0\\x9F\\x98\\x80\"", "eof"}},
      {"upper-case X reads as decimal without digits", "&#X41;",
       {"text \"\\x00\"", "text \"X41;\"", "eof"}},
      {"no digits is a NUL byte", "&#;", {"text \"\\x00\"", "eof"}},
      {"numeric reference at the end of input", "&#65", {"text \"A\"", "eof"}},
      {"largest signed 32-bit value", "&#2147483647;",
       {"text \"\\xFD\\xBF\\xBF\\xBF\\xBF\\xBF\"", "eof"}},
      {"decimal past the signed 32-bit range", "&#2147483648;x", {"text \"\"", "text \"x\"", "eof"}},
      {"twenty decimal digits", "&#99999999999999999999;x", {"text \"\"", "text \"x\"", "eof"}},
      {"hex past the signed 32-bit range", "&#x80000000;", {"text \"\"", "eof"}},
      {"hex of minus one", "&#xFFFFFFFFFFFFFFFF;", {"text \"\"", "eof"}},
      {"hex keeps the low 64 bits", "&#x10000000000000041;", {"text \"A\"", "eof"}},
      {"predefined names", "&lt;&gt;&amp;&apos;&quot;",
       {"text \"<\"", "text \">\"", "text \"&\"", "text \"'\"", "text \"\\\"\"", "eof"}},
      {"predefined name without semicolon", "&lt b",
       {"text \"&lt\"", "space \" \"", "text \"b\"", "eof"}},
      {"predefined name as a prefix", "&ltfoo;", {"entity \"ltfoo\"", "eof"}},
      {"other names reach the caller", "&nbsp;x", {"entity \"nbsp\"", "text \"x\"", "eof"}},
      {"other name without semicolon", "&nbsp x",
       {"text \"&nbsp\"", "space \" \"", "text \"x\"", "eof"}},
      {"ampersand and semicolon", "&;", {"text \"&\"", "error \"name expected\"", "eof"}},
      {"ampersand and space", "& x",
       {"text \"&\"", "error \"';' expected\"", "space \" \"", "text \"x\"", "eof"}},
      {"text around a reference", "a &amp; b",
       {"text \"a \"", "text \"&\"", "space \" \"", "text \"b\"", "eof"}},
  });
}

// Each construct ends at the first match of its closing bytes, so " a -- b --->" keeps one dash.
// Declarations count nested angle brackets instead, and "<!x <y> z>" ends at the second '>'. When
// the closing bytes never come, the text read so far is delivered first and the error second.
TEST(TokenizerSpecials, ReadsCommentsCDataInstructionsAndDeclarations) {
  // The XML declaration is dropped just at the very start and just in lower case. After a byte of
  // text, or written as "<?XML?>", it arrives as an ordinary instruction.
  checkRows({
      {"comment", "<!-- note -->", {"comment \" note \"", "eof"}},
      {"dashes inside a comment", "<!-- a -- b --->", {"comment \" a -- b -\"", "eof"}},
      {"line breaks in a comment", "<!--a\r\nb\rc-->", {"comment \"a\\nb\\nc\"", "eof"}},
      {"unterminated comment", "<!-- x", {"comment \" x\"", "error \"'-->' expected\"", "eof"}},
      {"CDATA", "<![CDATA[x]]y]]>", {"cdata \"x]]y\"", "eof"}},
      {"CDATA keeps markup", "<![CDATA[<a>&amp;]]>", {"cdata \"<a>&amp;\"", "eof"}},
      {"unterminated CDATA", "<![CDATA[x\r\n", {"cdata \"x\\n\"", "error \"']]>' expected\"",
                                                "eof"}},
      {"lower-case cdata is a declaration", "<![cdata[x]]>", {"decl \"[cdata[x]]\"", "eof"}},
      {"leading XML declaration is skipped", "<?xml version=\"1.0\"?><p>", {"start \"p\"", "eof"}},
      {"later XML declaration is delivered", "a<?xml version=\"1.0\"?>",
       {"text \"a\"", "pi \"xml\" \" version=\\\"1.0\\\"\"", "eof"}},
      {"upper-case XML is delivered", "<?XML?>", {"pi \"XML\" \"\"", "eof"}},
      {"processing instruction", "<?php x ?>", {"pi \"php\" \" x \"", "eof"}},
      {"question mark inside an instruction", "<?a?b?>", {"pi \"a\" \"?b\"", "eof"}},
      {"instruction without a target", "<? x?>",
       {"pi \"\" \" x\"", "error \"name expected\"", "eof"}},
      {"unterminated instruction", "<?x y", {"pi \"x\" \" y\"", "error \"'?>' expected\"", "eof"}},
      {"document type", "<!DOCTYPE html>", {"decl \"DOCTYPE html\"", "eof"}},
      {"conditional comment", "<![if IE]>", {"decl \"[if IE]\"", "eof"}},
      {"nested brackets in a declaration", "<!x <y> z>", {"decl \"x <y> z\"", "eof"}},
      {"one dash is a declaration", "<!-x->", {"decl \"-x-\"", "eof"}},
      {"empty declaration", "<!>", {"decl \"\"", "eof"}},
      {"unterminated declaration", "<!x\n", {"decl \"x\\n\"", "error \"'>' expected\"", "eof"}},
  });
}

// With an empty option set, whitespace between two tags disappears, but whitespace after a
// reference or a skipped comment is still delivered. In "&amp; <p>" the space separates the
// decoded text from what comes next, so dropping it would change the content.
TEST(TokenizerOptions, WithoutOptionsSkipsAndRefuses) {
  // A refused form still delivers its attribute before the error: "x=1" gives the value "1", then
  // the complaint about the quote, and "y=2>" is left as text.
  checkRows(
      {
          {"comments are skipped", "a<!-- c -->b", {"text \"a\"", "text \"b\"", "eof"}},
          {"whitespace after a skipped comment is kept", "<p><!-- c --> <b>",
           {"start \"p\"", "space \" \"", "start \"b\"", "eof"}},
          {"whitespace between tags is skipped", "<p> \n <b>", {"start \"p\"", "start \"b\"",
                                                                 "eof"}},
          {"whitespace after a decoded reference is kept", "&amp; <p>",
           {"text \"&\"", "space \" \"", "start \"p\"", "eof"}},
          {"whitespace after a named reference is kept", "&nbsp; <p>",
           {"entity \"nbsp\"", "space \" \"", "start \"p\"", "eof"}},
          {"unquoted value refused", "<a x=1 y=2>",
           {"open \"a\"", "attr \"x\" \"1\"", "error \"'\\\"' or \\\"'\\\" expected\"",
            "text \"y=2>\"", "eof"}},
          {"bare attribute refused", "<input disabled>",
           {"open \"input\"", "attr \"disabled\" \"\"", "error \"'=' expected\"", "text \">\"",
            "eof"}},
      },
      html::XmlOptionSet{});
}

// The first next takes the "x". Each of the three calls after it must report the end again with an
// empty text, so a caller may ask once too often without harm to its loop.
TEST(TokenizerEnd, RepeatsTheEndOfInput) {
  html::XmlParser parser;
  html::open(parser, "x", "test", htmltest::kHtmlOptions);
  html::next(parser);
  for (int i = 0; i < 3; ++i) {
    html::next(parser);
    EXPECT_EQ(html::kind(parser), html::xmlEndOfInput);
    EXPECT_EQ(html::eventText(parser).bytes, "");
  }
  html::close(parser);
}

struct PositionRow {
  const char* name;
  std::string input;
  // Zero is allowed and reads the position right after open.
  int events;  // how many times `next` is called
  // Counted from 1. CR LF, a lone CR and a lone LF each count as one break, so LF CR counts as
  // two.
  int64_t line;
  // Bytes consumed since the last line break, counted from 0; a skipped byte order mark adds
  // nothing.
  int64_t column;
};

TEST(TokenizerPosition, CountsLinesAndColumnsAfterEachEvent) {
  const PositionRow rows[] = {
      {"start", "", 0, 1, 0},
      {"after a start tag", "<p>", 1, 1, 3},
      {"after a byte order mark", "\xEF\xBB\xBF<p>", 1, 1, 3},
      {"CR LF in text", "a\r\nb", 1, 2, 1},
      {"lone CR in text", "a\rb", 1, 2, 1},
      {"LF CR is two lines", "a\n\rb", 1, 3, 1},
      {"whitespace inside a tag", "<a\r\n\r\n x=1>", 1, 3, 1},
      {"quoted value", "<a x='\n\n'>", 2, 3, 1},
      {"CR in an unquoted value is not counted", "<a x=1\r2>", 2, 1, 8},
      {"comment", "<!--\n\n-->", 1, 3, 3},
      {"declaration", "<!x\r\n>", 1, 2, 1},
      {"instruction", "a<?x\n?>", 2, 2, 2},
      {"CDATA", "<![CDATA[\r]]>", 1, 2, 3},
      {"end tag", "</a\n>", 1, 2, 1},
      // Long runs are scanned a block at a time: line feeds before, at and
      // after block edges, and line feeds behind the end of the run.
      {"lines in a long text", "one\ntwo\nthree\nfour five six\nseven eight nine ten\nx", 1, 6, 1},
      {"line feeds behind a tag in the same block", "ab\ncd<p>\n\n\nxyz", 1, 2, 2},
      {"line feed as the block's last byte", std::string(15, 'a') + "\n" + "bc<p>", 1, 2, 2},
      {"line feeds across many blocks", "x" + std::string(40, '\n') + std::string(37, 'z'), 1, 41, 37},
      {"lines in a long comment", "<!--" + std::string(20, 'c') + "\n-\n--" + "\n-->", 1, 4, 3},
  };
  for (const PositionRow& row : rows) {
    SCOPED_TRACE(row.name);
    html::XmlParser parser;
    html::open(parser, row.input, "test", htmltest::kHtmlOptions);
    for (int i = 0; i < row.events; ++i) html::next(parser);
    EXPECT_EQ(html::getLine(parser), row.line);
    EXPECT_EQ(html::getColumn(parser), row.column);
    html::close(parser);
  }
}

// Two calls of next are needed to reach the tag, as the line feeds form a whitespace event of
// their own. "</abcd " is seven bytes on the third line, hence (3, 7).
TEST(TokenizerMessages, NamesTheSourceLineAndColumn) {
  html::XmlParser parser;
  html::open(parser, "\n\n</abcd e>", "unknown_html_doc", htmltest::kHtmlOptions);
  html::next(parser);
  html::next(parser);
  EXPECT_STREQ(html::eventName(html::kind(parser)), "xmlTagEnd");
  // Given its own message, errorMsg works on an event that is no error; it supplies the source
  // name passed to open, the line and the column.
  EXPECT_EQ(html::errorMsg(parser, "custom"), "unknown_html_doc(3, 7) Error: custom");
  html::next(parser);
  // ASSERT rather than EXPECT, because errorMsg without a message throws on any other event. The
  // error consumes nothing, so the position is the same as before.
  ASSERT_STREQ(html::eventName(html::kind(parser)), "xmlError");
  EXPECT_EQ(html::errorMsg(parser), "unknown_html_doc(3, 7) Error: '>' expected");
  html::close(parser);
}

// Every error of the list is delivered, with its text, for some input; an
// error added to the list needs a row here.
TEST(TokenizerMessages, EveryListedErrorIsReachable) {
  const struct {
    html::XmlErrorCode code;
    std::string input;
    // Set for each row because "<a b c>" and "<a x=1>" are read without an error under
    // kHtmlOptions; they fail only while the options for bare attributes and unquoted values are
    // off.
    html::XmlOptionSet flags;
  } rows[] = {
      {html::errEndOfCDataExpected, "<![CDATA[x", htmltest::kHtmlOptions},
      {html::errNameExpected, "a < b", htmltest::kHtmlOptions},
      {html::errSemicolonExpected, "& x", htmltest::kHtmlOptions},
      {html::errQmGtExpected, "<?x y", htmltest::kHtmlOptions},
      {html::errGtExpected, "</a", htmltest::kHtmlOptions},
      {html::errEqualsExpected, "<a b c>", html::XmlOptionSet{}},
      {html::errQuoteExpected, "<a x=1>", html::XmlOptionSet{}},
      {html::errEndOfCommentExpected, "<!-- x", htmltest::kHtmlOptions},
      {html::errAttributeValueExpected, "<a x=>", htmltest::kHtmlOptions},
  };
  // Indexed by error code and all false at first; a row sets its entry after its dump has been
  // searched.
  std::vector<bool> reached(html::kXmlErrorCount);
  for (const auto& row : rows) {
    // Built with the same quoting as describeEvent, so it can be compared with a dumped line as a
    // whole.
    const std::string event = "error " + htmltest::quoted(html::errorMessages[row.code]);
    SCOPED_TRACE(event);
    const std::vector<std::string> events = dumpEvents(row.input, row.flags);
    // The error may stand anywhere in the dump, since most inputs deliver a tag, an attribute or a
    // text before it.
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << joinLines(events);
    reached[row.code] = true;
  }
  // Starts behind errNone, which is no error and needs no row. The loop runs up to the count, so a
  // code without a row is reported by its message.
  for (int code = html::errNone + 1; code < html::kXmlErrorCount; ++code) {
    EXPECT_TRUE(reached[code]) << "no row for " << html::errorMessages[code];
  }
}

// The event is a text run, so asking for the tokenizer's own error message breaks a precondition
// and must throw.
TEST(TokenizerMessages, ErrorMessageOnlyForAnErrorEvent) {
  html::XmlParser parser;
  html::open(parser, "x", "test", htmltest::kHtmlOptions);
  html::next(parser);
  // The line after the call is reached when nothing was thrown, and it turns that silence into a
  // failure.
  try {
    (void)html::errorMsg(parser);
    ADD_FAILURE() << "expected an AssertionDefect";
  } catch (const base::Failure& failure) {
    // The handler takes the base type, so the concrete kind has to be checked by name.
    EXPECT_STREQ(failure.typeName(), "AssertionDefect");
    // Compares just the tail, the condition and the kind found, which leaves the front of the
    // message free to change.
    EXPECT_TRUE(failure.message().ends_with("`parser.kind == xmlError` Got xmlTextRun"))
        << failure.message();
  }
  html::close(parser);
}

TEST(TokenizerInput, ReadsTheUnreadBytesOfAStream) {
  base::StringStream stream = base::newStringStream("skip<p>");
  // Skips "skip", so the parser must begin at the '<' and not at the start of the stream's data.
  base::setPosition(*stream, 4);
  html::XmlParser parser;
  html::open(parser, stream, "test", htmltest::kHtmlOptions);
  html::next(parser);
  EXPECT_EQ(htmltest::describeEvent(parser), "start \"p\"");
  // Columns count from where the parser began: "<p>" is three bytes, so 3 and not 7.
  EXPECT_EQ(html::getColumn(parser), 3);
  html::close(parser);
  // The parser has taken the rest of the stream, so nothing is left for a later reader.
  EXPECT_EQ(base::unread(*stream), "");
}

// Four events are read: the start tag, a long text, the end tag and a short text. Both texts have
// a CR turned into LF, so they are built in the parser's own buffer, and the short one must land
// in the memory the long one made it acquire.
TEST(TokenizerInput, ScratchTextsKeepTheirCapacityBetweenEvents) {
  // The CRs make both runs texts the tokenizer changes.
  const std::string page = "<p>" + std::string(200, 'x') + "\r</p>y\rz";
  html::XmlParser parser;
  html::open(parser, page, "test", htmltest::kHtmlOptions);
  html::next(parser);
  html::next(parser);
  const html::EventText first = html::eventText(parser);
  // If the text were still in the page, comparing addresses below would say nothing about the
  // buffer.
  ASSERT_FALSE(first.inPage);
  // 200 letters and the CR, which became one LF.
  ASSERT_EQ(first.bytes.size(), 201u);
  html::next(parser);
  html::next(parser);
  const html::EventText second = html::eventText(parser);
  EXPECT_EQ(second.bytes, "y\nz");
  // The first view is stale by now, as its bytes have been overwritten; its address is all that
  // may be used.
  EXPECT_EQ(second.bytes.data(), first.bytes.data());
  html::close(parser);
}

// Which texts stay in the page: those the tokenizer passes on unchanged.
TEST(TokenizerInput, TextsNeedingNoChangeStayInThePage) {
  struct Row {
    const char* name;
    // The parser's texts may point into this string, so it has to stay alive and unchanged until
    // the last check of the row.
    std::string input;
    int events;  // how many times `next` is called
    std::string text;
    bool inPage;
    std::string text2;  // for attributes and instructions
    bool inPage2;
  };
  // Being unchanged is not enough for every kind: whitespace, comments, instruction bodies and
  // values with a space are copied even when their bytes stay the same. An empty quoted value
  // counts as lying in the page, while the missing value of a bare attribute does not.
  const Row rows[] = {
      {"a text run", "ab c", 1, "ab c", true, "", false},
      {"a text run with a CR", "a\rb", 1, "a\nb", false, "", false},
      {"a reference", "&amp;", 1, "&", false, "", false},
      {"a named reference", "&nbsp;", 1, "nbsp", false, "", false},
      {"whitespace", " \n", 1, " \n", false, "", false},
      {"a comment", "<!--c-->", 1, "c", false, "", false},
      {"a start tag's name", "<Div>", 1, "Div", true, "", false},
      {"an end tag's name", "</Div >", 1, "Div", true, "", false},
      {"the end of an empty element", "<br x=\"1\"/>", 4, "br", true, "", false},
      {"an attribute", "<a href=\"x.html\">", 2, "href", true, "x.html", true},
      {"a value with a space", "<a t=\"x y\">", 2, "t", true, "x y", false},
      {"a value with a reference", "<a t=\"a&lt;b\">", 2, "t", true, "a<b", false},
      {"a value with a line break", "<a t='a\nb'>", 2, "t", true, "a b", false},
      {"an empty value", "<a t=\"\">", 2, "t", true, "", true},
      {"an unquoted value", "<a t=x/y>", 2, "t", true, "x/y", true},
      {"an unquoted value with a reference", "<a t=x&amp;y>", 2, "t", true, "x&y", false},
      {"a bare attribute", "<a t>", 2, "t", true, "", false},
      {"an instruction", "<?php x ?>", 1, "php", true, " x ", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    html::XmlParser parser;
    html::open(parser, row.input, "test", htmltest::kHtmlOptions);
    for (int i = 0; i < row.events; ++i) html::next(parser);
    const html::EventText text = html::eventText(parser);
    EXPECT_EQ(text.bytes, row.text);
    EXPECT_EQ(text.inPage, row.inPage);
    const char* const page = row.input.data();
    // Works out from addresses alone what inPage claims, so a flag that disagrees with the real
    // location of the bytes fails even if the text is right.
    const bool withinPage = text.bytes.data() >= page &&
                            text.bytes.data() + text.bytes.size() <= page + row.input.size();
    EXPECT_EQ(withinPage, row.inPage);
    const html::EventText text2 = html::eventText2(parser);
    // Attributes and instructions are the kinds with a second text; for other rows text2 and
    // inPage2 are not compared.
    if (parser.kind == html::xmlAttr || parser.kind == html::xmlInstruction) {
      EXPECT_EQ(text2.bytes, row.text2);
      EXPECT_EQ(text2.inPage, row.inPage2);
    }
    html::close(parser);
  }
}

}  // namespace
