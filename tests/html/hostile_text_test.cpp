// Pages whose texts, comments and CDATA sections run for hundreds of
// kilobytes: the reader sizes long runs at once and hands long texts to
// their nodes without a copy (or, when it takes the page, leaves them in it),
// and the tree must be exactly what short runs would give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytebuffer.h"
#include "dom/xmltree.h"
#include "html/htmlparser.h"

namespace {

// About 300 KB of text with every form of line break, and no markup.
std::string longText(char seed) {
  std::string s;
  for (int i = 0; s.size() < 300 * 1024; ++i) {
    s += "line ";
    s += static_cast<char>(seed + i % 20);
    s += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n";
    if (i % 7 == 0) s += "  spaces\tand tabs ";
  }
  return s;
}

// About 300 KB of lines ending in LF only: a run the reader needs not change.
std::string plainText(char seed) {
  std::string s;
  for (int i = 0; s.size() < 300 * 1024; ++i) {
    s += "plain line ";
    s += static_cast<char>(seed + i % 20);
    s += i % 5 == 0 ? "\n\n" : "\n";
  }
  return s;
}

// What the reader stores: every line break as one LF.
std::string stored(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Node {
  dom::XmlNodeKind kind;
  std::string text;  // the text of a text, comment or CDATA node; an element's tag
};

void expectChildren(const dom::XmlNode& parent, const std::vector<Node>& want) {
  ASSERT_EQ(dom::len(parent), static_cast<int64_t>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("child " + std::to_string(i));
    const dom::XmlNode child = dom::child(parent, static_cast<int64_t>(i));
    ASSERT_EQ(dom::kind(child), want[i].kind);
    const std::string_view got =
        want[i].kind == dom::xnElement ? dom::tag(child) : dom::text(child);
    EXPECT_TRUE(got == want[i].text) << "got " << got.size() << " bytes, wanted "
                                     << want[i].text.size();
  }
}

TEST(HostileText, LongRunsReadAsShortOnesWould) {
  const std::string a = longText('a'), b = longText('k'), c = longText('A');
  struct Row {
    const char* name;
    std::string page;
    std::vector<Node> top;  // children of the document root
  };
  const Row rows[] = {
      {"a long run before a tag", a + "<b>x</b>",
       {{dom::xnText, stored(a)}, {dom::xnElement, "b"}}},
      {"a long run at the end of input", "<b>x</b>" + a,
       {{dom::xnElement, "b"}, {dom::xnText, stored(a)}}},
      {"long runs one after another, then a short one",
       a + "<i></i>" + b + "<i></i>" + c + "<i></i>tail",
       {{dom::xnText, stored(a)},
        {dom::xnElement, "i"},
        {dom::xnText, stored(b)},
        {dom::xnElement, "i"},
        {dom::xnText, stored(c)},
        {dom::xnElement, "i"},
        {dom::xnText, "tail"}}},
      {"long runs around a reference, joined", "<b></b>" + a + "&amp;" + b,
       {{dom::xnElement, "b"}, {dom::xnText, stored(a) + "&" + stored(b)}}},
      {"a long comment and a long CDATA section",
       "<!--" + a + "--><![CDATA[" + b + "]]>short",
       {{dom::xnComment, stored(a)}, {dom::xnCData, stored(b)}, {dom::xnText, "short"}}},
      {"a long run cut by a NUL byte", a + std::string(1, '\0') + b,
       {{dom::xnText, stored(a)}}},
  };
  for (const Row& row : rows) {
    for (const bool taken : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (taken ? ", page taken" : ", page read in place"));
      const dom::XmlNode root =
          taken ? html::parseHtml(base::ByteBuffer(row.page)) : html::parseHtml(row.page);
      if (row.top.size() == 1) {
        // A single top-level node is the root itself.
        ASSERT_EQ(dom::kind(root), row.top[0].kind);
        EXPECT_TRUE(dom::text(root) == row.top[0].text);
      } else {
        ASSERT_EQ(dom::tag(root), "document");
        expectChildren(root, row.top);
      }
    }
  }
}

TEST(HostileText, LongRunsWithoutChangesStayInATakenPage) {
  const std::string a = plainText('a'), b = plainText('k'), mixed = longText('A');
  const std::string page = "<div>" + a + "<p>" + b + "</p>" + mixed + "</div>";
  base::ByteBuffer buffer(page);
  const char* const first = buffer.data();
  const char* const last = first + buffer.size();
  dom::XmlNode root = html::parseHtml(std::move(buffer));
  expectChildren(root, {{dom::xnText, a}, {dom::xnElement, "p"}, {dom::xnText, stored(mixed)}});
  auto inPage = [&](const dom::XmlNode& n) {
    const char* at = dom::text(n).data();
    return at >= first && at < last;
  };
  EXPECT_TRUE(inPage(dom::child(root, 0)));
  const dom::XmlNode inner = dom::child(dom::child(root, 1), 0);
  EXPECT_TRUE(inPage(inner));
  EXPECT_FALSE(inPage(dom::child(root, 2)));  // changed: its own copy
  // A text left in the page keeps the page when the rest of the tree is gone.
  root = nullptr;
  EXPECT_TRUE(dom::text(inner) == b);
}

// A page of many megabytes taken by the reader, its memory given back as
// reading proceeds (see PageRelease), with long texts kept in it at several
// places: the tree is the one a page read in place gives.
TEST(HostileText, ATakenPageOfManyMegabytesReadsAsThePageInPlace) {
  std::string page;
  std::vector<std::string> runs;
  for (int part = 0; part < 6; ++part) {
    for (int i = 0; page.size() < static_cast<size_t>(part + 1) * 1500 * 1024; ++i) {
      page += "<div class=c><a href=\"/";
      page += std::to_string(i);
      page += "\">link</a> text\r\n</div>\n";
    }
    runs.push_back(plainText(static_cast<char>('a' + part)));
    page += "<pre>" + runs.back() + "</pre>\n";
  }
  const dom::XmlNode expected = html::parseHtml(page);
  const dom::XmlNode root = html::parseHtml(base::ByteBuffer(page));
  ASSERT_EQ(dom::len(root), dom::len(expected));
  size_t found = 0;
  for (int64_t i = 0; i < dom::len(root); ++i) {
    const dom::XmlNode a = dom::child(root, i), e = dom::child(expected, i);
    ASSERT_EQ(dom::kind(a), dom::kind(e));
    if (dom::kind(a) != dom::xnElement) {
      ASSERT_TRUE(dom::text(a) == dom::text(e)) << "child " << i;
      continue;
    }
    ASSERT_EQ(dom::toString(a), dom::toString(e)) << "child " << i;
    if (dom::tag(a) == "pre") {
      ASSERT_TRUE(dom::text(dom::child(a, 0)) == runs[found]);
      ++found;
    }
  }
  EXPECT_EQ(found, runs.size());
}

TEST(HostileText, LongRunInsideElementsKeepsTheStructure) {
  const std::string a = longText('a'), b = longText('k');
  const dom::XmlNode root =
      html::parseHtml("<div>" + a + "<p>" + b + "</p><p>x</p>" + a + "</div>");
  ASSERT_EQ(dom::tag(root), "div");
  expectChildren(root, {{dom::xnText, stored(a)},
                        {dom::xnElement, "p"},
                        {dom::xnElement, "p"},
                        {dom::xnText, stored(a)}});
  expectChildren(dom::child(root, 1), {{dom::xnText, stored(b)}});
  expectChildren(dom::child(root, 2), {{dom::xnText, "x"}});
}

}  // namespace
