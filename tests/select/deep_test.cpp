// Trees far deeper than the call limit: the walk, ancestor matching, :has()
// and the text content all run without recursion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/treetext.h"
#include "select/selector.h"

namespace {

constexpr int kDepth = 100000;

// <section><div>...<div><a>end</a></div>...</div></section> built level by
// level; every tenth div carries class "t".
dom::XmlNode deepTree() {
  dom::XmlNode root = dom::newElement("section");
  dom::XmlNode at = root;
  for (int i = 0; i < kDepth; ++i) {
    dom::XmlNode next = dom::newElement("div");
    if (i % 10 == 0) dom::setAttrs(next, dom::newStringTable({{"class", "t"}}));
    dom::add(at, dom::newText(" "));
    dom::add(at, next);
    at = next;
  }
  dom::XmlNode a = dom::newElement("a");
  dom::add(a, dom::newText("end"));
  dom::add(at, a);
  return root;
}

size_t countMatches(const dom::XmlNode& root, const char* selector) {
  size_t count = 0;
  css::forEachMatch(css::compileSelector(selector), root, css::RootIsWrapper::No,
                    [&count](const dom::XmlNode&) { ++count; });
  return count;
}

TEST(DeepTree, MatchesWithoutRecursion) {
  const dom::XmlNode root = deepTree();
  EXPECT_EQ(countMatches(root, "section a"), 1u);
  EXPECT_EQ(countMatches(root, "div > a"), 1u);
  EXPECT_EQ(countMatches(root, "div div"), static_cast<size_t>(kDepth - 1));
  EXPECT_EQ(countMatches(root, "span div"), 0u);
  EXPECT_EQ(countMatches(root, ".t div a"), 1u);
  // Text siblings do not count: every div is a first child.
  EXPECT_EQ(countMatches(root, "div:first-child"), static_cast<size_t>(kDepth));
  EXPECT_EQ(countMatches(root, "div:only-of-type"), static_cast<size_t>(kDepth));
  EXPECT_EQ(countMatches(root, "section:has(a)"), 1u);
  EXPECT_EQ(countMatches(root, "section:has(.t > div a)"), 1u);
  EXPECT_EQ(countMatches(root, "section > div:has(> div)"), 1u);
  EXPECT_EQ(countMatches(root, "div:has(> a)"), 1u);
  EXPECT_EQ(countMatches(root, "div:has(+ div), div:has(~ a)"), 0u);
  EXPECT_EQ(countMatches(root, ".t > div div:nth-child(1 of .t)"), static_cast<size_t>(kDepth / 10 - 1));
  EXPECT_EQ(countMatches(root, "section:contains(end)"), 1u);
  // Every div's text holds the word at the bottom: asked of each, in time
  // that does not grow with the square of the depth.
  EXPECT_EQ(countMatches(root, "div:contains(end)"), static_cast<size_t>(kDepth));
}

TEST(DeepTree, TextContent) {
  const dom::XmlNode root = deepTree();
  std::string text;
  dom::appendCollapsedText(text, root);
  EXPECT_EQ(text, "end");
}

}  // namespace
