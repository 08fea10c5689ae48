/*
 * Checks the text rendered from node trees, in the markup and the HTML syntax, against exact
 * expected strings. A tree goes through two paths that must agree: a string filled by toString or
 * addMarkup, and a MarkupSink that hands pieces to a callback, which gathers them in Streamed.
 * Tables of small trees cover line feeds, indentation and escaping, while other tests call the
 * lower-level helpers directly or compare with results built by plain loops. The last tests lift
 * the call depth limit for their duration, so that very deep trees can be rendered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/callchain.h"
#include "dom/render.h"
#include "dom/xmltree.h"
#include "small_trees.h"

namespace {

using dom::XmlNode;
using testsupport::element;
using testsupport::text;

// What a sink hands on: the pieces joined, and the longest piece.
struct Streamed {
  std::string text;
  size_t longestPiece = 0;
  size_t pieces = 0;
};

Streamed renderedThroughSink(const XmlNode& n) {
  Streamed out;
  dom::MarkupSink sink(
      [](void* into, std::string_view piece) {
        // The callback captures nothing and reaches the result through the pointer given to the
        // sink beside it.
        auto& s = *static_cast<Streamed*>(into);
        s.text.append(piece);
        s.longestPiece = std::max(s.longestPiece, piece.size());
        ++s.pieces;
      },
      &out);
  dom::renderMarkup(sink, n);
  // Hands on what is still in the sink's buffer. Without it the end of a rendering, or all of a
  // short one, could be missing from the result.
  sink.flush();
  return out;
}

TEST(Render, Layout) {
  struct Row {
    const char* name;
    // Called once for each rendering path, so toString and the sink each get a newly built tree.
    std::function<XmlNode()> tree;
    std::string expected;
  } rows[] = {
      {"anchor with text", [] { return element("a", {text("Go")}, {{"href", "/x"}}); },
       "<a href=\"/x\">Go</a>"},
      {"empty element", [] { return element("br"); }, "<br />"},
      {"empty element with attribute", [] { return element("br", {}, {{"class", "big"}}); },
       "<br class=\"big\" />"},
      {"empty table prints no attributes",
       [] {
         XmlNode e = element("br");
         // A table that exists but holds no keys must add nothing after the tag name.
         dom::setAttrs(e, dom::newStringTable());
         return e;
       },
       "<br />"},
      {"attributes in slot order", [] {
         // href is given first but class is printed first, because attributes follow the table's
         // slots: class has slot 30 and href slot 46 of 64.
         return element("a", {text("x")}, {{"href", "/h"}, {"class", "c"}});
       },
       "<a class=\"c\" href=\"/h\">x</a>"},
      {"attribute value escaping", [] { return element("i", {}, {{"title", "\"&'<>"}}); },
       "<i title=\"&quot;&amp;'&lt;&gt;\" />"},
      {"text escaping", [] { return element("i", {text("\"&'<>")}); },
       "<i>&quot;&amp;&apos;&lt;&gt;</i>"},
      {"high bytes pass", [] { return element("i", {text("\xc3\xa9\xff")}, {{"alt", "\xe2\x82\xac"}}); },
       "<i alt=\"\xe2\x82\xac\">\xc3\xa9\xff</i>"},
      {"block of two paragraphs",
       [] { return element("div", {element("p", {text("One")}), element("p", {text("Two")})}); },
       "<div>\n  <p>One</p>\n  <p>Two</p>\n</div>"},
      {"text then element stay inline",
       [] { return element("div", {text("Hello"), element("b", {text("World")})}); },
       "<div>Hello<b>World</b></div>"},
      {"inline element inherits indentation without a line feed",
       [] {
         // The text x makes the div's content inline, so b gets no line feed. It also stays at the
         // div's own two spaces instead of moving in to four.
         return element("body", {element("div", {element("b", {text("b")}), text("x")})});
       },
       "<body>\n  <div>  <b>b</b>x</div>\n</body>"},
      {"three levels of blocks",
       [] { return element("a", {element("b", {element("c", {element("d")})})}); },
       "<a>\n  <b>\n    <c>\n      <d />\n    </c>\n  </b>\n</a>"},
      {"element after an element inside inline content",
       [] {
         // Only an element directly after text goes without indentation: b follows x and gets
         // none, while i follows b and gets the two spaces of li.
         return element("ul", {element("li", {text("x"), element("b", {text("1")}),
                                               element("i", {text("2")})})});
       },
       "<ul>\n  <li>x<b>1</b>  <i>2</i></li>\n</ul>"},
      {"block nested in inline content loses its line feeds",
       [] {
         // The text t turns off line feeds for everything below p, not just for its own children.
         // The ul follows text and opens without spaces, but li still gets four and the closing ul
         // tag two.
         return element("div", {element("p", {text("t"), element("ul", {element("li")})})});
       },
       "<div>\n  <p>t<ul>    <li />  </ul></p>\n</div>"},
      {"comment child", [] { return element("div", {dom::newComment("a<b")}); },
       "<div><!-- a&lt;b -->\n</div>"},
      {"comment and cdata follow without line feeds",
       [] {
         // The comment and the CDATA section continue the current line, and the p after them
         // starts a new one. The CDATA content is not escaped.
         return element("div", {element("p"), dom::newComment("c"), dom::newCData("<x&>"),
                                element("p")});
       },
       "<div>\n  <p /><!-- c --><![CDATA[<x&>]]>\n  <p />\n</div>"},
      {"entity makes its parent inline",
       [] { return element("p", {dom::newEntity("amp"), element("b", {text("x")})}); },
       "<p>&amp;<b>x</b></p>"},
      {"entity does not count as preceding text",
       [] {
         // Like text, the entity makes p inline and removes the line feed. Unlike text, it does
         // not suppress the two spaces in front of b.
         return element("div", {element("p", {dom::newEntity("amp"), element("b")})});
       },
       "<div>\n  <p>&amp;  <b /></p>\n</div>"},
      {"verbatim text is not escaped and counts as text",
       [] { return element("p", {dom::newVerbatimText("<&>"), element("b")}); },
       "<p><&><b /></p>"},
      {"empty tag", [] { return element("", {}, {{"id", "1"}}); }, "< id=\"1\" />"},
      {"text node alone", [] { return text("a<b"); }, "a&lt;b"},
      {"comment alone", [] { return dom::newComment("'\""); }, "<!-- &apos;&quot; -->"},
      {"cdata alone", [] { return dom::newCData("]]&"); }, "<![CDATA[]]&]]>"},
      {"entity alone", [] { return dom::newEntity("nbsp"); }, "&nbsp;"},
      {"null child appends nothing", [] { return element("p", {nullptr, element("b")}); },
       "<p>\n  <b />\n</p>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dom::toString(row.tree()), row.expected);
    EXPECT_EQ(renderedThroughSink(row.tree()).text, row.expected);
  }
  EXPECT_EQ(dom::toString(nullptr), "");
}

TEST(Render, Pieces) {
  std::string out = "x";
  // The calls append a line feed with three spaces, two spaces, a line feed alone for the negative
  // count, and nothing. The five spaces in the result are thus 3 + 2.
  dom::addIndent(out, 3, dom::LineBreaks::Yes);
  dom::addIndent(out, 2, dom::LineBreaks::No);
  dom::addIndent(out, -1, dom::LineBreaks::Yes);
  dom::addIndent(out, 0, dom::LineBreaks::No);
  EXPECT_EQ(out, "x\n     \n");

  out.clear();
  dom::addEscaped(out, "plain & 'q' \"d\" <t>");
  EXPECT_EQ(out, "plain &amp; &apos;q&apos; &quot;d&quot; &lt;t&gt;");
  out.clear();
  dom::addEscapedAttr(out, "plain & 'q' \"d\" <t>");
  EXPECT_EQ(out, "plain &amp; 'q' &quot;d&quot; &lt;t&gt;");

  // A text counts even when it is empty and comes after an element. Entities and verbatim text
  // count too, but comments and CDATA sections do not, and neither does having no children.
  EXPECT_TRUE(dom::noWhitespace(element("p", {element("b"), text("")})));
  EXPECT_TRUE(dom::noWhitespace(element("p", {dom::newEntity("amp")})));
  EXPECT_TRUE(dom::noWhitespace(element("p", {dom::newVerbatimText("v")})));
  EXPECT_FALSE(dom::noWhitespace(element("p", {dom::newComment("c"), dom::newCData("d")})));
  EXPECT_FALSE(dom::noWhitespace(element("p")));

  // addImpl with a starting indentation appends it first unless after text.
  out.clear();
  // The first number is the indentation of the node itself, the second what each level of blocks
  // adds to it.
  dom::addImpl(out, element("b"), 4, 2, dom::LineBreaks::Yes, dom::AfterText::No);
  EXPECT_EQ(out, "\n    <b />");
  out.clear();
  dom::addImpl(out, element("b"), 4, 2, dom::LineBreaks::Yes, dom::AfterText::Yes);
  EXPECT_EQ(out, "<b />");
  out.clear();
  // The child e is indented by 1 + 3 = 4 spaces, and the closing tag of d returns to 1.
  dom::addImpl(out, element("d", {element("e")}), 1, 3, dom::LineBreaks::No,
               dom::AfterText::No);
  EXPECT_EQ(out, " <d>    <e /> </d>");
}

// HTML syntax keeps the layout and changes what the standard's serializer
// writes differently: the references, empty elements and comments.
TEST(Render, HtmlSyntax) {
  struct Row {
    const char* name;
    std::function<XmlNode()> tree;
    std::string expected;
  } rows[] = {
      {"text replaces & < > only", [] { return element("p", {text("a & 'b' \"c\" <d>")}); },
       "<p>a &amp; 'b' \"c\" &lt;d&gt;</p>"},
      {"attribute replaces & and \" only",
       [] { return element("a", {text("x")}, {{"title", "a&b <c> 'd' \"e\""}}); },
       "<a title=\"a&amp;b <c> 'd' &quot;e&quot;\">x</a>"},
      {"void element", [] { return element("br", {}, {{"class", "c"}}); }, "<br class=\"c\">"},
      {"other empty element", [] { return element("div"); }, "<div></div>"},
      {"comment as it is", [] { return element("p", {dom::newComment(" a<b "), text("t")}); },
       "<p><!-- a<b -->t</p>"},
      {"raw text as it is", [] { return element("script", {dom::newVerbatimText("if (a<b) x=\"&\";")}); },
       "<script>if (a<b) x=\"&\";</script>"},
      {"layout as in markup", [] { return element("ul", {element("li", {text("1")}), element("li")}); },
       "<ul>\n  <li>1</li>\n  <li></li>\n</ul>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const XmlNode tree = row.tree();
    std::string out;
    dom::addMarkup(out, tree, dom::Syntax::html);
    EXPECT_EQ(out, row.expected);
    // Only the text is gathered here; the piece counts stay zero and are not looked at.
    Streamed streamed;
    dom::MarkupSink sink(
        [](void* into, std::string_view piece) { static_cast<Streamed*>(into)->text.append(piece); },
        &streamed);
    dom::renderMarkup(sink, tree, dom::Syntax::html);
    sink.flush();
    EXPECT_EQ(streamed.text, row.expected);
    // The markup syntax of the same tree is what it always was.
    out.clear();
    dom::addMarkup(out, tree, dom::Syntax::markup);
    EXPECT_EQ(out, dom::toString(tree));
  }
}

// The scan for replaced bytes goes sixteen bytes at a time: each replaced
// byte, at every place in texts around one and two blocks long, is found.
TEST(Render, EveryReplacedByteIsFoundWhereverItLies) {
  // Replaces byte by byte, as a simple model for the block scan. The apostrophe is the one byte
  // treated differently in attributes.
  auto escapedByHand = [](const std::string& text, bool inAttribute) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += inAttribute ? "'" : "&apos;"; break;
        default: out += c;
      }
    }
    return out;
  };
  // Forty is two blocks of sixteen and eight bytes more, so the lengths include whole blocks as
  // well as shorter remainders after none, one and two of them.
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      // Looping over the literal itself would also visit its terminating zero byte; the
      // std::string leaves it out.
      for (char c : std::string("&<>\"'")) {
        std::string text(length, 'x');
        text[at] = c;
        // In the middle of an odd length both places are the same, and the text has just one
        // replaced byte.
        text[length - 1 - at] = c;  // a second one, from the other end
        SCOPED_TRACE(text);
        std::string inText;
        dom::addEscaped(inText, text);
        EXPECT_EQ(inText, escapedByHand(text, false));
        std::string inAttribute;
        dom::addEscapedAttr(inAttribute, text);
        EXPECT_EQ(inAttribute, escapedByHand(text, true));
      }
    }
  }
}

// A rendering far larger than the sink's buffer (deep indentation repeated
// for many children, long texts and values) arrives in pieces no larger than
// the buffer, except a single text longer than it, which passes on whole.
TEST(Render, SinkHandsOnPiecesOfBoundedSize) {
  XmlNode root = element("a");
  XmlNode at = root;
  for (int depth = 0; depth < 300; ++depth) {
    // Each quote becomes the six bytes of &quot;, so the values grow to 299 * 6 = 1794 bytes.
    XmlNode next = element("b", {}, {{"title", std::string(depth, '"')}});
    dom::add(at, next);
    at = next;
  }
  // These lie at level 301, so each takes a line feed, 602 spaces and five bytes of tag: 608
  // bytes, or 1216000 for all of them.
  for (int i = 0; i < 2000; ++i) dom::add(at, element("i"));
  // Escaping makes this 500000 bytes, which must still arrive in bounded pieces because it is not
  // passed on whole.
  dom::add(at, element("p", {text(std::string(100000, '&'))}));
  dom::add(at, element("p", {dom::newVerbatimText(std::string(100000, 'v'))}));

  const std::string whole = dom::toString(root);
  ASSERT_GT(whole.size(), 1000000u);
  const Streamed streamed = renderedThroughSink(root);
  // EXPECT_EQ would print both texts, each over a million bytes, on a failure.
  EXPECT_TRUE(streamed.text == whole) << "the pieces differ from the whole rendering";
  // Rules out a sink that gathers everything first: a million bytes already require at least 16
  // pieces.
  EXPECT_GT(streamed.pieces, whole.size() / (64 * 1024));
  EXPECT_EQ(streamed.longestPiece, 100000u);  // the verbatim text, passed on whole
}

// Without a call limit (as in the command line) trees of any depth are
// rendered, in both layouts; the expected texts are built level by level.
class RenderWithoutALimit : public testing::Test {
 protected:
  void SetUp() override { base::setCallDepthLimit(base::kNoCallDepthLimit); }
  // The limit outlives the fixture, so tests run later would otherwise go on without one. This
  // sets the constant, not a value saved in SetUp.
  void TearDown() override { base::setCallDepthLimit(base::kCallDepthLimit); }
};

TEST_F(RenderWithoutALimit, InlineContentAHundredThousandLevelsDeep) {
  constexpr int kDepth = 100000;
  // The text at each level keeps the content inline. Indentation would grow with the square of the
  // depth, to about 20 billion spaces here, whereas this result has 800000 bytes.
  XmlNode root = element("b", {text("x")});
  XmlNode at = root;
  for (int i = 1; i < kDepth; ++i) {
    XmlNode next = element("b", {text("x")});
    dom::add(at, next);
    at = next;
  }
  std::string expected;
  for (int i = 0; i < kDepth; ++i) expected += "<b>x";
  for (int i = 0; i < kDepth; ++i) expected += "</b>";
  EXPECT_TRUE(dom::toString(root) == expected);
  EXPECT_TRUE(renderedThroughSink(root).text == expected);
}

TEST_F(RenderWithoutALimit, IndentedBlocksDeeperThanTheLimit) {
  // With no text in the tree each level gets its own lines, and 3000 levels already come to about
  // 18 million spaces.
  constexpr int kDepth = 3000;
  XmlNode root = element("b");
  XmlNode at = root;
  for (int i = 1; i < kDepth; ++i) {
    XmlNode next = element("b");
    dom::add(at, next);
    at = next;
  }
  std::string expected = "<b>";
  auto line = [&expected](int level, const char* tag) {
    expected += '\n';
    expected.append(2 * static_cast<size_t>(level), ' ');
    expected += tag;
  };
  // The innermost element, at level 2999, is empty and closes itself, so the closing tags below
  // start one level further out, at 2998.
  for (int i = 1; i < kDepth; ++i) line(i, i + 1 < kDepth ? "<b>" : "<b />");
  for (int i = kDepth - 2; i >= 0; --i) line(i, "</b>");
  EXPECT_TRUE(renderedThroughSink(root).text == expected);
}

}  // namespace
