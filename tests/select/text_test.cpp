// The collapsed text content of a node.
#include <gtest/gtest.h>

#include <string>

#include "html/htmlparser.h"
#include "select/selector.h"
#include "small_trees.h"

namespace {

using testsupport::element;
using testsupport::text;

std::string collapsed(const dom::XmlNode& node) {
  std::string out;
  css::appendCollapsedText(out, node);
  return out;
}

TEST(CollapsedText, EveryTextKindInOrderWithoutComments) {
  const dom::XmlNode tree = element("div", {text("  a\t\n b "), dom::newComment("no"),
                                            element("i", {dom::newCData("c"), dom::newEntity("amp")}),
                                            dom::newVerbatimText("\r\fd  "), element("br")});
  // The space ending the first text survives because c follows it, past the comment; those after d
  // are dropped. The entity node keeps its written form, &amp;.
  EXPECT_EQ(collapsed(tree), "a b c&amp; d");
}

TEST(CollapsedText, RunsAcrossNodesCollapseAndEndsAreTrimmed) {
  const dom::XmlNode tree = element("p", {text(" "), text("x "), element("b", {text(" y")}), text("\n\n")});
  // The space after x and the one before y sit in different nodes yet count as one run.
  EXPECT_EQ(collapsed(tree), "x y");
  EXPECT_EQ(collapsed(element("p", {text(" \t ")})), "");
  EXPECT_EQ(collapsed(element("p")), "");
  // Only ASCII whitespace collapses: a no-break space stays.
  EXPECT_EQ(collapsed(element("p", {text("a \xC2\xA0 b")})), "a \xC2\xA0 b");
}

TEST(CollapsedText, AppendsAfterWhatIsThere) {
  std::string out = "kept:";
  css::appendCollapsedText(out, element("p", {text("  z  ")}));
  EXPECT_EQ(out, "kept:z");
  css::appendCollapsedText(out, dom::newText(" q r "));
  // Each call trims its own ends, so z and q meet without a space; a caller that wants one must
  // add it.
  EXPECT_EQ(out, "kept:zq r");
  css::appendCollapsedText(out, dom::newComment("c"));
  EXPECT_EQ(out, "kept:zq r");
}

TEST(CollapsedText, PageReadByTheReader) {
  const dom::XmlNode root = html::parseHtml("<ul>\n  <li>One &amp; <b>two</b></li>\n  <li><!--x-->three</li>\n</ul>");
  // The entity in the page comes out as a bare &, unlike the entity node built by hand above.
  EXPECT_EQ(collapsed(root), "One & two three");
}

}  // namespace
