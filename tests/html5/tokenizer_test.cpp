// What the public suite does not reach: texts handed out as views of the
// input, the lifetime of the views, the tree builder switching states and
// foreign content, allocations after warm-up, and the work of an attribute
// flood.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "html5/tokenizer.h"

namespace {

int64_t allocations = 0;

}  // namespace

void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using html5::ContentState;
using html5::Token;
using html5::TokenKind;
using html5::Tokenizer;

// One token as a line: "S:name a=v /" (start tag, '/' when self-closing),
// "E:name", "T:text", "C:comment", "D:name", "EOF".
std::string describe(const Token& t) {
  std::string s;
  switch (t.kind) {
    case TokenKind::characters: s.append("T:").append(t.data); break;
    case TokenKind::comment: s.append("C:").append(t.data); break;
    case TokenKind::doctype: s.append("D:").append(t.name); break;
    case TokenKind::endTag: s.append("E:").append(t.name); break;
    case TokenKind::endOfFile: s.append("EOF"); break;
    case TokenKind::startTag:
      s.append("S:").append(t.name);
      for (const auto& a : t.attributes) s.append(" ").append(a.name).append("=").append(a.value);
      if (t.selfClosing) s.append(" /");
      break;
  }
  return s;
}

bool isInside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

struct ViewRow {
  const char* name;
  std::string input;
  ContentState state;
  TokenKind kind;  // of the first token
  std::string data;
  bool isInput;
};

TEST(Html5TokenizerViews, DataIsAViewOfTheInputExactlyWhenUnchanged) {
  const ViewRow rows[] = {
      {"plain text", "hello world", ContentState::data, TokenKind::characters, "hello world", true},
      {"a '<' that opens nothing", "a < b <3 <", ContentState::data, TokenKind::characters, "a < b <3 <", true},
      {"references that resolve to nothing", "AT&T &zz; & &#x;", ContentState::data, TokenKind::characters,
       "AT&T &zz; & &#x;", true},
      {"NUL kept in data", std::string("a\0b", 3), ContentState::data, TokenKind::characters,
       std::string("a\0b", 3), true},
      {"a resolved reference", "a&amp;b<p>", ContentState::data, TokenKind::characters, "a&b", false},
      {"a legacy reference without ';'", "&copy 2024", ContentState::data, TokenKind::characters,
       "\xC2\xA9 2024", false},
      {"CR LF and a lone CR", "a\r\nb\rc", ContentState::data, TokenKind::characters, "a\nb\nc", false},
      {"NUL replaced in RCDATA", std::string("a\0b", 3), ContentState::rcdata, TokenKind::characters,
       "a\xEF\xBF\xBD" "b", false},
      {"script text with markup in it", "if (a<b) x='<p>';", ContentState::scriptData, TokenKind::characters,
       "if (a<b) x='<p>';", true},
      {"a comment", "<!-- x -->", ContentState::data, TokenKind::comment, " x ", true},
      {"a comment with CR LF", "<!--a\r\nb-->", ContentState::data, TokenKind::comment, "a\nb", false},
      {"a bogus comment", "<?php x ?>", ContentState::data, TokenKind::comment, "?php x ?", true},
  };
  for (const ViewRow& row : rows) {
    SCOPED_TRACE(row.name);
    Tokenizer tokenizer(row.input);
    tokenizer.setContentState(row.state);
    Token token;
    tokenizer.next(token);
    ASSERT_EQ(token.kind, row.kind);
    EXPECT_EQ(token.data, row.data);
    EXPECT_EQ(token.dataIsInput, row.isInput);
    EXPECT_EQ(isInside(token.data, row.input), row.isInput);
  }
}

TEST(Html5TokenizerViews, AttributesStayRightWhileTheirBufferGrows) {
  // Every value has a reference, so each is copied; the copies' buffer grows
  // many times while the tag is read, and no earlier view may move with it.
  std::string page = "<div";
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    page += " Data-" + std::to_string(i) + "=\"v" + std::to_string(i) + "&amp;" + std::string(i % 7, 'x') + "\"";
    expected.push_back("data-" + std::to_string(i) + "=v" + std::to_string(i) + "&" + std::string(i % 7, 'x'));
  }
  page += " plain=kept>";
  Tokenizer tokenizer(page);
  Token token;
  tokenizer.next(token);
  ASSERT_EQ(token.kind, TokenKind::startTag);
  ASSERT_EQ(token.attributes.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::string(token.attributes[i].name) + "=" + std::string(token.attributes[i].value), expected[i]);
    EXPECT_FALSE(isInside(token.attributes[i].value, page));
  }
  // A name and a value that need no change are slices of the page.
  EXPECT_TRUE(isInside(token.attributes.back().name, page));
  EXPECT_TRUE(isInside(token.attributes.back().value, page));
  EXPECT_TRUE(isInside(token.name, page));
}

struct SequenceRow {
  const char* name;
  std::string input;
  bool foreign;
  std::string expected;  // the tokens' lines joined by '|'
};

// Reads `input` as the tree builder would: after `title`/`textarea`,
// `style`, `script` and `plaintext` start tags it switches the state.
std::string tokensOf(const std::string& input, bool foreign) {
  Tokenizer tokenizer(input);
  tokenizer.setForeignContent(foreign);
  Token token;
  std::string out;
  for (;;) {
    tokenizer.next(token);
    if (!out.empty()) out += "|";
    out += describe(token);
    if (token.kind == TokenKind::endOfFile) return out;
    if (token.kind == TokenKind::characters && token.data.empty()) out += "(empty)";
    if (token.kind != TokenKind::startTag) continue;
    if (token.name == "title" || token.name == "textarea") tokenizer.setContentState(ContentState::rcdata);
    if (token.name == "style") tokenizer.setContentState(ContentState::rawtext);
    if (token.name == "script") tokenizer.setContentState(ContentState::scriptData);
    if (token.name == "plaintext") tokenizer.setContentState(ContentState::plaintext);
  }
}

TEST(Html5TokenizerStates, TheLastStartTagClosesTheStateItOpened) {
  const SequenceRow rows[] = {
      {"RCDATA ends at its own end tag only", "<title>a</b>&amp;</titlex></TITLE >x", false,
       "S:title|T:a</b>&</titlex>|E:title|T:x|EOF"},
      {"script text keeps markup", "<script>if (a<b) x=\"<p>\";</script><div>", false,
       "S:script|T:if (a<b) x=\"<p>\";|E:script|S:div|EOF"},
      {"an escaped script inside a comment-like run", "<script><!--<script></script>--></script>", false,
       "S:script|T:<!--<script></script>-->|E:script|EOF"},
      {"RAWTEXT resolves nothing", "<style>a&amp;<b></style>", false, "S:style|T:a&amp;<b>|E:style|EOF"},
      {"PLAINTEXT never ends", "<plaintext></plaintext><b>", false, "S:plaintext|T:</plaintext><b>|EOF"},
      {"the end tag of another element is text", "<textarea></title></textarea>", false,
       "S:textarea|T:</title>|E:textarea|EOF"},
      {"CDATA in foreign content is text", "<svg><![CDATA[x<y]]]>z", true, "S:svg|T:x<y]|T:z|EOF"},
      {"an empty CDATA section gives no token", "a<![CDATA[]]>b", true, "T:a|T:b|EOF"},
      {"CDATA in HTML content is a bogus comment", "<![CDATA[x<y]]>z", false, "C:[CDATA[x<y]]|T:z|EOF"},
      {"CDATA cut short by the end", "<![CDATA[x\r\ny", true, "T:x\ny|EOF"},
      {"a self-closing tag and an upper-case name", "<BR/><Img SRC=a.png />", false,
       "S:br /|S:img src=a.png /|EOF"},
      {"a later duplicate attribute is dropped", "<a href=1 HREF=2 id=x href=3>", false, "S:a href=1 id=x|EOF"},
      {"end tags hand out no attributes", "</p class=x>", false, "E:p|EOF"},
      {"a tag cut short is dropped", "x<div class=", false, "T:x|EOF"},
  };
  for (const SequenceRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tokensOf(row.input, row.foreign), row.expected);
  }
}

TEST(Html5TokenizerStates, EndOfFileRepeats) {
  Tokenizer tokenizer("<p>");
  Token token;
  tokenizer.next(token);
  for (int i = 0; i < 3; ++i) {
    tokenizer.next(token);
    EXPECT_EQ(token.kind, TokenKind::endOfFile);
  }
}

// Every kind of token and state, with references, upper case, CRs and
// attributes to copy: once the buffers have grown on the first copy of the
// block, the later copies allocate nothing.
TEST(Html5TokenizerMemory, NextAllocatesNothingAfterWarmUp) {
  const std::string block =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" 'x'>\r\n"
      "<HTML lang=en><title>T &amp; t</title><style>p{}</style>"
      "<script>var a = '<!--<script>x</script>-->';</script>"
      "<DIV Class=\"a&amp;b\" id='x' data-x=1 a b c d e f g h i j k l m n>"
      "text &copy; &#x2014; &notin; &noti\r more<!-- c\r\nc --><? pi ?></DIV>"
      "<svg><![CDATA[ raw ]]></svg>\r\n";
  const std::string page = block + "<!--half-->" + block + block;
  Tokenizer tokenizer(page);
  Token token;
  int64_t atHalf = -1;
  int64_t tokens = 0;
  for (;;) {
    tokenizer.next(token);
    ++tokens;
    if (token.kind == TokenKind::endOfFile) break;
    if (token.kind == TokenKind::comment && token.data == "half") atHalf = allocations;
    if (token.kind == TokenKind::startTag) {
      tokenizer.setForeignContent(token.name == "svg");
      if (token.name == "title") tokenizer.setContentState(ContentState::rcdata);
      if (token.name == "style") tokenizer.setContentState(ContentState::rawtext);
      if (token.name == "script") tokenizer.setContentState(ContentState::scriptData);
    }
  }
  ASSERT_GE(atHalf, 0);
  EXPECT_GT(tokens, 40);
  EXPECT_EQ(allocations - atHalf, 0);
}

struct FloodRow {
  const char* name;
  int attributes;
  int distinctNames;
};

// 100,000 attributes on one tag, as distinct names, all one name, and a few
// names over and over: the duplicate check stays within a few steps per
// attribute, and the first of each name wins.
TEST(Html5TokenizerFlood, TheDuplicateCheckStaysLinear) {
  const FloodRow rows[] = {
      {"distinct names", 100000, 100000},
      {"one name", 100000, 1},
      {"a handful of names", 100000, 5},
      {"a thousand names", 100000, 1000},
  };
  for (const FloodRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string page = "<a";
    for (int i = 0; i < row.attributes; ++i) {
      page += " n" + std::to_string(i % row.distinctNames) + "=" + std::to_string(i);
    }
    page += ">";
    Tokenizer tokenizer(page);
    Token token;
    tokenizer.next(token);
    ASSERT_EQ(token.kind, TokenKind::startTag);
    ASSERT_EQ(token.attributes.size(), static_cast<size_t>(row.distinctNames));
    for (size_t i = 0; i < token.attributes.size(); ++i) {
      ASSERT_EQ(token.attributes[i].value, std::to_string(i));
    }
    EXPECT_LE(tokenizer.duplicateCheckSteps(), 10 * static_cast<int64_t>(row.attributes));
  }
}

}  // namespace
