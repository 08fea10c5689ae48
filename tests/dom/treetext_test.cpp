// The collapsed text content of a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "html/htmlparser.h"
#include "dom/treetext.h"
#include "small_trees.h"

namespace {

using testsupport::element;
using testsupport::text;

std::string collapsed(const dom::XmlNode& node) {
  std::string out;
  dom::appendCollapsedText(out, node);
  return out;
}

TEST(CollapsedText, EveryTextKindInOrderWithoutComments) {
  const dom::XmlNode tree = element("div", {text("  a\t\n b "), dom::newComment("no"),
                                            element("i", {dom::newCData("c"), dom::newEntity("amp")}),
                                            dom::newVerbatimText("\r\fd  "), element("br")});
  EXPECT_EQ(collapsed(tree), "a b c&amp; d");
}

TEST(CollapsedText, RunsAcrossNodesCollapseAndEndsAreTrimmed) {
  const dom::XmlNode tree = element("p", {text(" "), text("x "), element("b", {text(" y")}), text("\n\n")});
  EXPECT_EQ(collapsed(tree), "x y");
  EXPECT_EQ(collapsed(element("p", {text(" \t ")})), "");
  EXPECT_EQ(collapsed(element("p")), "");
  // Only ASCII whitespace collapses: a no-break space stays.
  EXPECT_EQ(collapsed(element("p", {text("a \xC2\xA0 b")})), "a \xC2\xA0 b");
}

TEST(CollapsedText, AppendsAfterWhatIsThere) {
  std::string out = "kept:";
  dom::appendCollapsedText(out, element("p", {text("  z  ")}));
  EXPECT_EQ(out, "kept:z");
  dom::appendCollapsedText(out, dom::newText(" q r "));
  EXPECT_EQ(out, "kept:zq r");
  dom::appendCollapsedText(out, dom::newComment("c"));
  EXPECT_EQ(out, "kept:zq r");
}

TEST(CollapsedText, PageReadByTheReader) {
  const dom::XmlNode root = html::parseHtml("<ul>\n  <li>One &amp; <b>two</b></li>\n  <li><!--x-->three</li>\n</ul>");
  EXPECT_EQ(collapsed(root), "One & two three");
}

// A chain of `depth` elements, each holding, around the next one, texts of
// every kind the collapsing treats differently (taken in turn by level).
dom::XmlNode chainOfTexts(int depth, std::vector<dom::XmlNode>& elements) {
  const auto leaf = [](int i) -> dom::XmlNode {
    switch (i % 9) {
      case 0: return text("");
      case 1: return text(" ");
      case 2: return text("a");
      case 3: return text(" b\t ");
      case 4: return text("\n\f");
      case 5: return dom::newComment("no");
      case 6: return dom::newCData(" c ");
      case 7: return dom::newEntity("amp");
      default: return dom::newVerbatimText("d ");
    }
  };
  dom::XmlNode root = element("section");
  elements.push_back(root);
  dom::XmlNode at = root;
  for (int i = 0; i < depth; ++i) {
    dom::XmlNode next = element(i % 2 ? "b" : "i");
    dom::add(at, leaf(i));
    dom::add(at, next);
    dom::add(at, leaf(i + 4));
    if (i % 3 == 0) dom::add(at, element("br"));
    elements.push_back(next);
    at = next;
  }
  return root;
}

// Once the walks cost more than the tree (or at once, when asked), the
// texts come from an index: the same texts, asked for in document order (as
// matches are printed) or out of it (as :contains() asks).
TEST(TreeTexts, TheIndexGivesTheTextsTheWalksGive) {
  std::vector<dom::XmlNode> elements;
  const dom::XmlNode root = chainOfTexts(3000, elements);
  std::vector<dom::XmlNode> outOfOrder(elements.rbegin(), elements.rend());
  outOfOrder.insert(outOfOrder.end(), elements.begin(), elements.end());
  using Indexing = dom::TreeTexts::Indexing;
  const struct {
    const char* name;
    const std::vector<dom::XmlNode>& asked;
    Indexing indexing;
  } rows[] = {
      {"in document order", elements, Indexing::whenWorthIt},
      {"innermost first, then again", outOfOrder, Indexing::whenWorthIt},
      {"indexed at once", outOfOrder, Indexing::atOnce},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dom::TreeTexts texts;
    texts.reset(root, row.indexing);
    for (const dom::XmlNode& e : row.asked) {
      std::string fromTexts = "before:";
      texts.append(fromTexts, e);
      ASSERT_EQ(fromTexts, "before:" + collapsed(e));
    }
  }
}

// The texts of every element of a chain nested each in the last, with
// whitespace at every level and one word at the bottom, cost in proportion
// to the chain (a walk below each would cost its square).
TEST(TreeTexts, NestedElementsCostInProportionToTheTree) {
  size_t work[2];
  for (const int scale : {1, 2}) {
    const int depth = 20000 * scale;
    std::vector<dom::XmlNode> elements{element("b")};
    for (int i = 1; i < depth; ++i) {
      dom::XmlNode next = element("b");
      dom::add(elements.back(), text(" "));
      dom::add(elements.back(), next);
      dom::add(elements.back(), text("\n"));
      elements.push_back(next);
    }
    dom::add(elements.back(), text("x"));
    dom::TreeTexts texts;
    texts.reset(elements.front());
    std::string out;
    for (const dom::XmlNode& e : elements) {
      out.clear();
      texts.append(out, e);
      ASSERT_EQ(out, "x");
    }
    work[scale - 1] = texts.work();
    EXPECT_LE(work[scale - 1], 30 * static_cast<size_t>(depth)) << work[scale - 1];
  }
  EXPECT_LE(work[1], 3 * work[0]) << work[0] << " " << work[1];
}

// The texts of many small elements of a large tree (the links of a page, as
// JSON prints them) cost their own walks only: with a bound on the tree's
// nodes, its walks never amount to enough for a count over the whole tree.
TEST(TreeTexts, SmallTextsOfALargeTreeCostTheirOwnWalks) {
  constexpr int kLinks = 100000;
  std::vector<dom::XmlNode> links;
  dom::XmlNode root = element("body");
  for (int i = 0; i < kLinks; ++i) {
    dom::add(root, text(" "));
    links.push_back(element("a", {text("x")}));
    dom::add(root, element("p", {text("long enough to be a page"), links.back()}));
  }
  const size_t nodes = 1 + 5 * static_cast<size_t>(kLinks);
  dom::TreeTexts texts;
  texts.reset(root, dom::TreeTexts::Indexing::whenWorthIt, nodes);
  std::string out;
  for (const dom::XmlNode& a : links) {
    out.clear();
    texts.append(out, a);
    ASSERT_EQ(out, "x");
  }
  EXPECT_EQ(texts.work(), 2 * static_cast<size_t>(kLinks));
}

}  // namespace
