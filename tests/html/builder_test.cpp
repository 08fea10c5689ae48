#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_dump.h"
#include "html/htmlparser.h"
#include "tree_dump.h"

namespace {

using htmltest::joinLines;
using htmltest::outline;

struct TreeRow {
  const char* name;
  std::string input;
  std::vector<std::string> tree;      // outline lines of the returned root
  std::vector<std::string> messages;  // without the "unknown_html_doc" prefix
};

void checkTrees(const std::vector<TreeRow>& rows) {
  for (const TreeRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> messages;
    const dom::XmlNode root =
        html::parseHtml(base::newStringStream(row.input), html::kDefaultSourceName, messages);
    EXPECT_EQ(outline(root), joinLines(row.tree));
    std::vector<std::string> expectedMessages;
    for (const std::string& m : row.messages) expectedMessages.push_back("unknown_html_doc" + m);
    EXPECT_EQ(joinLines(messages), joinLines(expectedMessages));
  }
}

TEST(BuilderRoot, ReturnsTheOnlyTopLevelNodeOrADocument) {
  checkTrees({
      {"empty text", "", {"<document>"}, {}},
      {"a text alone", "hello", {"text \"hello\""}, {}},
      {"one element", "<html><body><p>x</p></body></html>",
       {"<html>", "  <body>", "    <p>", "      text \"x\""}, {}},
      {"document type dropped, line breaks kept",
       "<!DOCTYPE html>\n<html><body><p>x</p></body></html>\n",
       {"<document>", "  text \"\\n\"", "  <html>", "    <body>", "      <p>", "        text \"x\"",
        "  text \"\\n\""},
       {}},
      {"a comment alone", "<!-- note -->", {"comment \" note \""}, {}},
      {"a CDATA section alone", "<![CDATA[x]]>", {"cdata \"x\""}, {}},
      {"instruction adds nothing", "<?php x ?>", {"<document>"}, {}},
      {"later declaration adds nothing", "x<!DOCTYPE html>", {"text \"x\""}, {}},
      {"only the first declaration is dropped", "<!a><!b>", {"<document>"}, {}},
      {"unknown reference alone", "&bogus;", {"<document>"}, {}},
  });
}

TEST(BuilderRoot, SaysWhetherTheDocumentRootWasAdded) {
  struct Row {
    const char* name;
    const char* page;
    html::AddedRoot added;
    const char* rootTag;  // "" for a text root
  };
  const Row rows[] = {
      {"one element", "<p>x</p>", html::AddedRoot::No, "p"},
      {"the page's own document element", "<document>x</document>", html::AddedRoot::No,
       "document"},
      {"one text", "just text", html::AddedRoot::No, ""},
      {"two top-level nodes", "<p>x</p>\n", html::AddedRoot::Yes, "document"},
      {"texts joined into one node", "a &amp; b", html::AddedRoot::Yes, "document"},
      {"a page's document element among others", "<document>x</document><p>y</p>",
       html::AddedRoot::Yes, "document"},
      {"nothing at all", "", html::AddedRoot::Yes, "document"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const html::ParsedPage parsed = html::parseHtmlPage(base::ByteBuffer(row.page));
    EXPECT_EQ(parsed.addedRoot, row.added);
    if (*row.rootTag) {
      EXPECT_EQ(dom::tag(parsed.root), row.rootTag);
    } else {
      EXPECT_EQ(dom::kind(parsed.root), dom::xnText);
    }
    EXPECT_EQ(outline(parsed.root), outline(html::parseHtml(row.page)));
  }
}

TEST(BuilderElements, BuildsElementsTextsAndAttributes) {
  checkTrees({
      {"tag lower-cased, attribute name kept", "<DIV ID=a>x</div>",
       {"<div ID=\"a\">", "  text \"x\""}, {}},
      {"upper-case end tag closes", "<DIV><P>x</P></div>", {"<div>", "  <p>", "    text \"x\""},
       {}},
      {"unknown tags nest", "<main><x-y>z</X-Y></main>", {"<main>", "  <x-y>", "    text \"z\""},
       {}},
      {"texts one after another are joined", "a &amp; b",
       {"<document>", "  text \"a & b\""}, {}},
      {"texts around an element stay apart", "a<b>c</b>&amp;d",
       {"<document>", "  text \"a\"", "  <b>", "    text \"c\"", "  text \"&d\""}, {}},
      {"a comment ends a text", "a<!--c-->b",
       {"<document>", "  text \"a\"", "  comment \"c\"", "  text \"b\""}, {}},
      {"named reference decoded", "&nbsp;", {"text \"\\xC2\\xA0\""}, {}},
      {"unknown reference disappears", "a&bogus;b", {"<document>", "  text \"ab\""}, {}},
      {"reference without semicolon stays", "&bogus", {"text \"&bogus\""}, {}},
      {"repeated attribute keeps the last value", "<a href=\"x\" href=\"y\">t</a>",
       {"<a href=\"y\">", "  text \"t\""}, {}},
      {"bare attribute", "<input disabled>", {"<input disabled=\"\">"},
       {"(1, 16) Error: </input> expected"}},
      {"attribute values decoded", "<a title='&lt;&#x41;'>t</a>",
       {"<a title=\"<A\">", "  text \"t\""}, {}},
      {"comment and CDATA children", "<p><!--c--><![CDATA[d]]></p>",
       {"<p>", "  comment \"c\"", "  cdata \"d\""}, {}},
      {"script content is not special", "<script>if (a < b) x();</script>",
       {"<script>", "  text \"if (a < b) x();\""},
       {"(1, 15) Error: name expected"}},
      {"lone ampersand ends the attribute list", "<a title=\"x & y\" href=\"z\">t</a>",
       {"<a title=\"x & y\">", "  text \"href=\\\"z\\\">t\""}, {"(1, 17) Error: ';' expected"}},
      {"broken attribute list keeps what came before, in slot order", "<a x=1 2>t</a>",
       {"<a =\"\" x=\"1\">", "  text \"2>t\""}, {"(1, 7) Error: '>' expected"}},
  });
}

TEST(BuilderStandalone, EmptyTagsTakeNoContent) {
  checkTrees({
      {"br before text", "<br>text", {"<document>", "  <br>", "  text \"text\""}, {}},
      {"br with its end tag", "<br></br>", {"<br>"}, {}},
      {"br written empty", "<br/>", {"<br>"}, {}},
      {"end tag after content is stray", "<br>x</br>",
       {"<document>", "  <br>", "  text \"x\""}, {"(1, 10) Error: unexpected ending tag: br"}},
      {"img with attributes", "<p><img src=a>b</p>", {"<p>", "  <img src=\"a\">", "  text \"b\""},
       {}},
      {"every empty tag", "<area><base><basefont><col><frame><hr><isindex><link><meta>"
                          "<param><source><wbr>",
       {"<document>", "  <area>", "  <base>", "  <basefont>", "  <col>", "  <frame>", "  <hr>",
        "  <isindex>", "  <link>", "  <meta>", "  <param>", "  <source>", "  <wbr>"},
       {}},
  });
}

TEST(BuilderImplicitEnds, StartTagsEndTheOpenElement) {
  checkTrees({
      {"paragraph ends paragraph", "<p>a<p>b",
       {"<document>", "  <p>", "    text \"a\"", "  <p>", "    text \"b\""},
       {"(1, 7) Error: </p> expected", "(1, 8) Error: </p> expected"}},
      {"paragraph inside a list item stays", "<li>a<p>b</p>c</li>",
       {"<li>", "  text \"a\"", "  <p>", "    text \"b\"", "  text \"c\""}, {}},
      {"list items", "<ul><li>a<li>b</ul><p>c</p>",
       {"<ul>", "  <li>", "    text \"a\"", "  <li>", "    text \"b\"", "  text \"c\""},
       {"(1, 13) Error: </li> expected", "(1, 19) Error: </li> expected",
        "(1, 27) Error: </ul> expected"}},
      {"table cells", "<table><tr><td>1<td>2</table>",
       {"<table>", "  <tr>", "    <td>", "      text \"1\"", "    <td>", "      text \"2\""},
       {"(1, 20) Error: </td> expected", "(1, 29) Error: </td> expected",
        "(1, 29) Error: </tr> expected", "(1, 29) Error: </table> expected"}},
      {"options", "<select><option>a<option>b</select>",
       {"<select>", "  <option>", "    text \"a\"", "  <option>", "    text \"b\""},
       {"(1, 25) Error: </option> expected", "(1, 35) Error: </option> expected",
        "(1, 35) Error: </select> expected"}},
      {"an option ends an option group", "<optgroup label=x><option>a</option>",
       {"<document>", "  <optgroup label=\"x\">", "  <option>", "    text \"a\""},
       {"(1, 26) Error: </optgroup> expected"}},
      {"definition terms", "<dl><dt>a<dd>b</dl>",
       {"<dl>", "  <dt>", "    text \"a\"", "  <dd>", "    text \"b\""},
       {"(1, 13) Error: </dt> expected", "(1, 19) Error: </dd> expected",
        "(1, 19) Error: </dl> expected"}},
      {"a div is never ended implicitly", "<div>a<div>b</div></div>",
       {"<div>", "  text \"a\"", "  <div>", "    text \"b\""}, {}},
  });
}

TEST(BuilderEndTags, MismatchedEndTagsFollowTheSkipRule) {
  checkTrees({
      {"unclosed div", "<div>x", {"<div>", "  text \"x\""}, {"(1, 6) Error: </div> expected"}},
      {"the text after a mismatch is lost", "<div><span>x</div>y",
       {"<div>", "  <span>", "    text \"x\""},
       {"(1, 18) Error: </span> expected", "(1, 19) Error: </div> expected"}},
      {"end tags and whitespace are skipped, then one event", "<div><b>x</i> </u>\n<i>y</i>z</div>",
       {"<div>", "  <b>", "    text \"x\"", "  text \"y\""},
       {"(1, 13) Error: </b> expected", "(2, 8) Error: </div> expected",
        "(2, 15) Error: unexpected ending tag: div"}},
      {"a start tag consumed by the rule leaves its attributes",
       "<div><span>x</div><a href=\"h\">t</a>",
       {"<div>", "  <span>", "    text \"x\"", "  text \"t\""},
       {"(1, 18) Error: </span> expected", "(1, 29) Error: <some_tag> expected",
        "(1, 30) Error: <some_tag> expected", "(1, 35) Error: </div> expected"}},
      {"stray end tag at top level", "<p>x</p></x>", {"<p>", "  text \"x\""},
       {"(1, 12) Error: unexpected ending tag: x"}},
      {"stray end tag first is reported twice", "</x><p>y</p>", {"<p>", "  text \"y\""},
       {"(1, 4) Error: unexpected ending tag: x", "(1, 4) Error: unexpected ending tag: x"}},
      {"error after a top-level text is dropped", "a < b",
       {"<document>", "  text \"a < b\""}, {}},
      {"error inside an element is kept", "<p>a < b</p>",
       {"<p>", "  text \"a < b\""}, {"(1, 6) Error: name expected"}},
  });
}

// Tags with many attributes: the first ones are laid out at once, the rest
// set one by one; repeats on both sides of that change still keep the first
// spelling's slot and the last value.
TEST(BuilderElements, ManyAttributesReadAsIfSetOneByOne) {
  for (int count : {3, 63, 64, 65, 100, 300}) {
    SCOPED_TRACE(count);
    std::string page = "<p";
    dom::XmlNode expected = dom::newElement("p");
    dom::StringTable table = dom::newStringTable(dom::caseSensitive);
    for (int i = 0; i < count; ++i) {
      // Every fifth attribute repeats an earlier name with a new value.
      std::string name = "a";
      name += std::to_string(i % 5 == 4 ? i / 3 : i);
      const std::string value = std::to_string(i * 7);
      page += ' ';
      page += name;
      page += '=';
      page += value;
      dom::set(table, name, value);
    }
    page += ">";
    dom::setAttrs(expected, table);
    EXPECT_EQ(outline(html::parseHtml(page)), outline(expected));
  }
}

TEST(BuilderInput, EveryFormReadsTheSameTree) {
  const std::string page = "<div class=x><a href=\"/1\">one</a></div><p>t";
  const std::string expected = outline(html::parseHtml(base::newStringStream(page)));
  EXPECT_EQ(outline(html::parseHtml(page)), expected);
  EXPECT_EQ(outline(html::parseHtml(base::ByteBuffer(page))), expected);
  std::vector<std::string> messages;
  EXPECT_EQ(outline(html::parseHtml(page, "page", messages)), expected);
  EXPECT_EQ(joinLines(messages), "page(1, 43) Error: </p> expected\n");
}

TEST(BuilderInput, ReadingStopsAtTheFirstNulByte) {
  const std::string page("<p>a\0<b>", 8);
  EXPECT_EQ(outline(html::parseHtml(page)), "<p>\n  text \"a\"\n");
}

TEST(HtmlTags, NumbersFollowTheList) {
  for (int t = 1; t < html::kHtmlTagCount; ++t) {
    const auto tag = static_cast<html::HtmlTag>(t);
    EXPECT_EQ(html::toHtmlTag(html::tagName(tag)), tag) << html::tagName(tag);
  }
  const struct {
    const char* name;
    html::HtmlTag tag;
  } rows[] = {
      {"a", html::tagA},   {"bdi", html::tagBdi},   {"basefont", html::tagBasefont},
      {"div", html::tagDiv}, {"dir", html::tagDir}, {"wbr", html::tagWbr},
      {"DIV", html::tagUnknown}, {"main", html::tagUnknown}, {"template", html::tagUnknown},
      {"svg", html::tagUnknown}, {"", html::tagUnknown}, {"blockquotes", html::tagUnknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(html::toHtmlTag(row.name), row.tag);
  }
}

TEST(HtmlTags, FoldsCaseForNamesButNotForTheExactLookUp) {
  EXPECT_EQ(html::htmlTag(std::string_view("DiV")), html::tagDiv);
  EXPECT_EQ(html::htmlTag(std::string_view("BLOCKQUOTE")), html::tagBlockquote);
  EXPECT_EQ(html::htmlTag(std::string_view("x-div")), html::tagUnknown);
  EXPECT_EQ(html::toHtmlTag("Div"), html::tagUnknown);
}

TEST(HtmlTags, ElementsKeepTheirTagNumberInClientData) {
  const dom::XmlNode root = html::parseHtml("<div><main>x</main><p>y</p></div>");
  ASSERT_EQ(dom::tag(root), "div");
  EXPECT_EQ(dom::clientData(root), html::tagDiv);
  EXPECT_EQ(dom::clientData(dom::child(root, 0)), html::tagUnknown);
  EXPECT_EQ(dom::clientData(dom::child(root, 1)), html::tagP);
  EXPECT_EQ(dom::clientData(dom::child(dom::child(root, 1), 0)), 0);  // a text node

  // The number is taken from clientData once it is set.
  const dom::XmlNode element = dom::newElement("p");
  dom::setClientData(element, html::tagLi);
  EXPECT_EQ(html::htmlTag(element), html::tagLi);
}

TEST(HtmlTags, StandaloneAndImplicitEndTables) {
  int standalone = 0;
  for (int t = 0; t < html::kHtmlTagCount; ++t) standalone += html::isStandalone(html::HtmlTag(t));
  EXPECT_EQ(standalone, 14);
  EXPECT_TRUE(html::isStandalone(html::tagBr));
  EXPECT_FALSE(html::isStandalone(html::tagUnknown));
  EXPECT_TRUE(html::endsImplicitly(html::tagInput, html::tagP));
  EXPECT_FALSE(html::endsImplicitly(html::tagLi, html::tagP));
  EXPECT_TRUE(html::endsImplicitly(html::tagTh, html::tagThead));
  EXPECT_FALSE(html::endsImplicitly(html::tagTable, html::tagTr));
  EXPECT_FALSE(html::endsImplicitly(html::tagUnknown, html::tagP));
}

TEST(BuilderDepth, DeepNestingStopsAtTheCallLimit) {
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "<div>";
  EXPECT_EXIT(html::parseHtml(page), testing::ExitedWithCode(1),
              "Error: call depth limit reached");
}

TEST(BuilderDepth, NestingWithinTheLimitIsRead) {
  std::string page;
  for (int i = 0; i < 900; ++i) page += "<div>";
  const dom::XmlNode root = html::parseHtml(page);
  int depth = 0;
  for (dom::XmlNode n = root; dom::len(n) > 0; n = dom::child(n, 0)) ++depth;
  EXPECT_EQ(depth, 899);
}

TEST(HtmlBuilder, AViewWithoutBytesReadsAsAnEmptyPage) {
  EXPECT_EQ(dom::toString(html::parseHtml(std::string_view{})), dom::toString(html::parseHtml("")));
}

}  // namespace
