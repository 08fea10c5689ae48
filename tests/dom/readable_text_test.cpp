// Readable text over small pages: each row gives a page (one root element)
// and its text in the one-line and the lines form. Every element of every
// page is also read through the tree's index and must read the same.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dom/readable_text.h"
#include "html/htmlparser.h"

namespace {

// The page is parsed afresh by each test that uses the row, and the name shows up in failure
// messages through SCOPED_TRACE.
struct Row {
  const char* name;
  const char* page;
  const char* oneLine;
  const char* lines;
};

// In the lines form a p or heading is set off by a blank line, a div, li or table row by one line
// feed, and cells by tabs. Neighbouring breaks merge instead of adding up: two br before a div
// give "a\n\nb", not three line feeds. Empty cells keep their tabs, so the row with an empty first
// cell reads "\tx" even though the text is otherwise trimmed. The one-line form turns all of these
// into single spaces. The zero-width space E2 80 8B does not count as a space and stays.
constexpr Row kRows[] = {
    {"blocks, br and lists", "<div><p>A<br>next</p><ul><li>one</li><li>two</li></ul><script>var x=1</script></div>",
     "A next one two", "A\nnext\n\none\ntwo"},
    {"inline elements join", "<div>a <b>bold</b>c<span> d</span></div>", "a boldc d", "a boldc d"},
    {"divs on lines", "<div><div>a</div><div>b</div>c</div>", "a b c", "a\nb\nc"},
    {"headings and paragraphs", "<div><h1>T</h1>text<h2>S</h2><p>p1</p><p>p2</p></div>",
     "T text S p1 p2", "T\n\ntext\n\nS\n\np1\n\np2"},
    {"table cells and rows",
     "<div><table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td></td><td>3</td></tr>"
     "<tr><td></td><td>x</td></tr></table></div>",
     "a b 1 3 x", "a\tb\n1\t\t3\n\tx"},
    {"blocks inside a cell stay in it", "<table><tr><td><div>a</div></td><td>b</td></tr></table>", "a b", "a\tb"},
    {"left out inside", "<div>a<script>x</script><style>y</style><template>z</template><noscript>w</noscript>b</div>",
     "ab", "ab"},
    {"left out between blocks", "<div><p>a</p><script>x()</script><p>b</p></div>", "a b", "a\n\nb"},
    {"a script gives its own text", "<script>{\"a\": 1}</script>", "{\"a\": 1}", "{\"a\": 1}"},
    {"a style gives its own text", "<style> p { color: red } </style>", "p { color: red }", "p { color: red }"},
    {"unicode spaces",
     "<div>a\xC2\xA0\xC2\xA0" "b\xE2\x80\x83" "c\xE3\x80\x80" "d\xE2\x80\xAF" "e\xE2\x81\x9F" "f \xE2\x80\x80\xE2\x80\x8A g"
     "\xE2\x80\x8Bh</div>",
     "a b c d e f g\xE2\x80\x8Bh", "a b c d e f g\xE2\x80\x8Bh"},
    {"trimmed", "<div>  \n a \n\t </div>", "a", "a"},
    {"br twice", "<div>a<br><br>b<br></div>", "a b", "a\n\nb"},
    {"br at the start", "<div><br>a</div>", "a", "a"},
    {"spaces around a line break", "<div>a <br> b</div>", "a b", "a\nb"},
    {"nested lists", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>", "a b c", "a\nb\nc"},
    {"empty blocks add nothing", "<div><div></div><p></p>a<hr>b</div>", "a b", "a\nb"},
    {"comments are nothing", "<div>a<!-- x -->b</div>", "ab", "ab"},
    {"whitespace between blocks", "<div>\n  <div>a</div>\n  <div>b</div>\n</div>", "a b", "a\nb"},
    {"case of tags", "<DIV><P>a</P><P>b</P></DIV>", "a b", "a\n\nb"},
    {"paragraph after a line", "<div>x<p>y</p>z</div>", "x y z", "x\n\ny\n\nz"},
    {"mixed breaks", "<div>a<br><br><div>b</div><table><tr><td>c</td></tr><tr><td></td><td>d</td></tr></table></div>",
     "a b c d", "a\n\nb\nc\n\td"},
    {"left out, nested", "<div><noscript>n<p>m</p><script>s</script></noscript><p>k</p></div>", "k", "k"},
};

// Appends the element and then its descendants in document order. Texts and comments end the
// recursion without being collected.
void collectElements(const dom::XmlNode& node, std::vector<dom::XmlNode>& out) {
  if (dom::kind(node) != dom::xnElement) return;
  out.push_back(node);
  for (int64_t i = 0; i < dom::len(node); ++i) collectElements(dom::child(node, i), out);
}

TEST(ReadableText, PagesReadAsExpected) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const dom::XmlNode root = html::parseHtml(row.page);
    std::string text;
    dom::appendReadableText(text, root, dom::TextLayout::oneLine);
    EXPECT_EQ(text, row.oneLine);
    // appendReadableText adds to what the string holds, so without this the one-line text would
    // stand in front of the lines form.
    text.clear();
    dom::appendReadableText(text, root, dom::TextLayout::lines);
    EXPECT_EQ(text, row.lines);
  }
}

// Compares two ways to the same text for each element: a walk from that element, and the index
// built once for the root.
TEST(ReadableText, IndexReadsAsTheWalks) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const dom::XmlNode root = html::parseHtml(row.page);
    std::vector<dom::XmlNode> elements;
    collectElements(root, elements);
    dom::ReadableTexts texts;
    texts.reset(root, 0, dom::ReadableTexts::Indexing::atOnce);
    ASSERT_TRUE(texts.indexed());
    // This includes elements left out of their parents' text. In
    // "<div>a<script>x</script>...b</div>" the div reads "ab", yet the script asked for by itself
    // must read "x".
    for (const dom::XmlNode& element : elements) {
      for (dom::TextLayout layout : {dom::TextLayout::oneLine, dom::TextLayout::lines}) {
        // The prefix shows that both calls append, and that text already in the string is neither
        // trimmed nor changed.
        std::string walked = "kept|";
        std::string indexed = "kept|";
        dom::appendReadableText(walked, element, layout);
        texts.append(indexed, element, layout);
        EXPECT_EQ(indexed, walked) << dom::tag(element);
      }
    }
  }
}

TEST(ReadableText, NestedTablesCanBeLeftOut) {
  const dom::XmlNode root =
      html::parseHtml("<td>a<table><tr><td>inner</td></tr></table>b<script>s</script></td>");
  std::string text;
  dom::appendReadableText(text, root, dom::TextLayout::oneLine, dom::NestedTables::left);
  // The table leaves no gap either: "a" and "b" join without the spaces that surround "inner"
  // below.
  EXPECT_EQ(text, "ab");
  text.clear();
  dom::appendReadableText(text, root, dom::TextLayout::oneLine);
  EXPECT_EQ(text, "a inner b");
}

// Elements nested each in the last, every one read: the cost stays in
// proportion to the tree, whether left-out elements lie between or not.
enum class InEach { nothing, script, noscript };

// Builds a chain of depth elements, reads the text of each through one ReadableTexts, and returns
// the work it counted.
size_t workForNested(int depth, InEach inEach) {
  std::vector<dom::XmlNode> elements{dom::newElement("div")};
  const auto fill = [inEach](const dom::XmlNode& e) {
    dom::add(e, dom::newText(" "));
    if (inEach == InEach::script) {
      dom::XmlNode script = dom::newElement("script");
      dom::add(script, dom::newText("s()"));
      dom::add(e, script);
    } else if (inEach == InEach::noscript) {
      dom::XmlNode noscript = dom::newElement("noscript");
      dom::XmlNode bold = dom::newElement("b");
      dom::add(bold, dom::newText("n"));
      dom::add(noscript, bold);
      dom::add(e, noscript);
    }
  };
  for (int i = 1; i < depth; ++i) {
    dom::XmlNode next = dom::newElement(i % 2 == 0 ? "div" : "span");
    // The filling goes in before the next element, so it lies between each start tag and the
    // deeper levels. The innermost element gets only the "x".
    fill(elements.back());
    dom::add(elements.back(), next);
    elements.push_back(next);
  }
  dom::add(elements.back(), dom::newText("x"));
  dom::ReadableTexts texts;
  texts.reset(elements.front());
  std::string out;
  // Walking each subtree anew would visit about 200 million elements for a depth of 20000, the sum
  // of 1 to 20000.
  for (const dom::XmlNode& e : elements) {
    out.clear();
    texts.append(out, e, dom::TextLayout::lines);
    EXPECT_EQ(out, "x");
    // A wrong text would probably repeat at the other levels, up to 40000 times, so the first one
    // ends the loop.
    if (out != "x") break;
  }
  return texts.work();
}

TEST(ReadableText, NestedElementsCostInProportionToTheTree) {
  for (InEach inEach : {InEach::nothing, InEach::script, InEach::noscript}) {
    SCOPED_TRACE(static_cast<int>(inEach));
    const size_t small = workForNested(20000, inEach);
    const size_t large = workForNested(40000, inEach);
    // Twice the depth should cost about twice the work. Quadratic work would come to about four
    // times, which the factor 3 rules out.
    EXPECT_LE(large, 3 * small) << small << " " << large;
    // The ratio alone would accept a large constant cost, so this also caps the work at 40 units
    // for each level.
    EXPECT_LE(small, 40u * 20000) << small;
  }
}

}  // namespace
