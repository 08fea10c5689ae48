// Pages built to make the tree builder's well-known slow paths slow: the
// work it counts (stack entries, list entries and children visited) must
// grow in proportion to the page, and the tree stay within 32 times it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dom/strtabs.h"
#include "dom/xmltree.h"
#include "html5/reader.h"
#include "html5/tree_builder.h"

namespace {

using dom::XmlNode;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string numbered(std::string_view before, std::string_view after, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += before;
    out += std::to_string(i);
    out += after;
  }
  return out;
}

// The tree's bytes: each node's record, its children block, and the texts
// kept on the heap.
size_t treeBytes(const XmlNode& root) {
  size_t bytes = 0;
  std::vector<const dom::XmlNodeObj*> work{root.get()};
  while (!work.empty()) {
    const dom::XmlNodeObj* node = work.back();
    work.pop_back();
    bytes += sizeof(dom::XmlNodeObj) + node->parts.blockBytes();
    if (node->k != dom::xnElement && node->fText.view().size() > 15) {
      bytes += node->fText.view().size();
    }
    for (const XmlNode& child : node->parts) work.push_back(child.get());
  }
  return bytes;
}

struct Measure {
  int64_t steps;
  int64_t tableProbes;
  size_t pageBytes;
  size_t treeBytes;
  int64_t deepest;
};

Measure measure(const std::string& page) {
  html5::resetTreeBuilderWork();
  dom::resetTableWork();
  const html5::Document document = html5::readHtml(page);
  return {html5::treeBuilderWork().steps, dom::tableWork().probes, page.size(),
          treeBytes(document.root), html5::treeBuilderWork().maxDepth};
}

struct Row {
  const char* name;
  std::function<std::string(int)> page;
  int size;  // the smaller size; the larger is twice it
  // The tree's bound in page sizes: 32, but where the standard itself
  // builds more (every paragraph below reopens the nine formatting
  // elements the list keeps, twelve elements for thirteen bytes).
  size_t treeLimit = 32;
};

const Row kRows[] = {
    {"formatting elements, then a p closed and text, again and again",
     [](int n) { return repeat("<b>", n) + repeat("</p>x", n); }, 50000},
    {"distinct formatting elements, then a p closed and text",
     [](int n) { return numbered("<b id=", ">", n) + repeat("</p>x", n); }, 20000},
    {"three equal formatting elements, distinct ones, then more equal ones",
     [](int n) { return "<b><b><b>" + numbered("<i id=", ">", n) + repeat("<b>", n); }, 20000},
    {"distinct formatting elements, then links",
     [](int n) { return numbered("<i id=", ">", n) + repeat("<a>", n); }, 20000},
    {"a formatting element closed again and again above deep divs",
     [](int n) { return "<b>" + repeat("<div>", n) + repeat("</b>x", n); }, 20000},
    {"the same with a formatting element between each div",
     [](int n) { return "<b>" + repeat("<div><i>", n) + repeat("</b></i>", n); }, 20000},
    {"a formatting element closed again and again above distinct ones in divs",
     [](int n) { return "<b>" + numbered("<div><i id=", ">", n) + repeat("</b>", n); }, 10000},
    {"a formatting element out of scope, closed again and again",
     [](int n) { return "<b>" + numbered("<i id=", ">", n) + "<svg><desc>" + repeat("</b>", n); },
     20000},
    {"fostered text between end tags that change nothing",
     [](int n) { return "<table>" + repeat("a</b>", n); }, 50000},
    {"a table, text and a cell, nested", [](int n) { return repeat("<table>x<td>", n); }, 50000},
    {"text and cells in one row",
     [](int n) { return "<table><tr>" + repeat("x<td>y</td>", n); }, 50000},
    {"tables in deep divs", [](int n) { return repeat("<div>", n) + repeat("<table></table>", n); },
     20000},
    {"list items under phrasing elements",
     [](int n) { return repeat("<span>", n) + repeat("<li>", n); }, 20000},
    {"unknown end tags under unknown elements",
     [](int n) { return repeat("<x>", n) + repeat("</y>", n); }, 20000},
    {"end tags in deep SVG", [](int n) { return "<svg>" + repeat("<g>", n) + repeat("</x>", n); },
     20000},
    {"forms closed around deep divs",
     [](int n) { return "<form>" + repeat("<div>", n) + repeat("</form><form>", n); }, 20000},
    {"nested links and bolds", [](int n) { return repeat("<a><b>", n); }, 20000},
    {"paragraphs of formatting", [](int n) { return repeat("<p><b><i><u>x", n); }, 20000, 64},
    {"one tag's attribute flood", [](int n) { return numbered("<div a", "=1", n) + ">"; }, 50000},
    {"equal formatting elements with many attributes",
     [](int n) { return repeat(numbered("<b a", "", 1) + numbered(" c", "", n / 8) + ">", 8); },
     20000},
};

TEST(TreeBuilderWork, GrowsInProportionToThePage) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Measure small = measure(row.page(row.size));
    const Measure large = measure(row.page(row.size * 2));
    EXPECT_LE(large.steps, 2 * small.steps + 2 * static_cast<int64_t>(large.pageBytes) / 100 + 64)
        << small.steps << " steps, then " << large.steps;
    EXPECT_LE(large.steps, 8 * static_cast<int64_t>(large.pageBytes));
    // The attribute table's probes vary a little from run to run (its
    // hashes are seeded): a tenth over double, far below the quadruple of a
    // quadratic path.
    EXPECT_LE(large.tableProbes,
              small.tableProbes * 21 / 10 + static_cast<int64_t>(large.pageBytes) / 20 + 64);
    EXPECT_LE(large.treeBytes, row.treeLimit * large.pageBytes)
        << large.treeBytes << " bytes of tree";
  }
}

TEST(TreeBuilderWork, AMillionOpenDivsNeedNoRecursion) {
  constexpr int kDepth = 1000000;
  const Measure deep = measure(repeat("<div>", kDepth) + "x");
  EXPECT_EQ(deep.deepest, kDepth + 2);  // html and body below them
  EXPECT_LE(deep.steps, 2 * static_cast<int64_t>(deep.pageBytes));
  EXPECT_LE(deep.treeBytes, 32 * deep.pageBytes);
}

TEST(TreeBuilderWork, TheIssuesPagesAtTheirSize) {
  const Measure formatting = measure(repeat("<b>", 100000) + repeat("</p>x", 100000));
  EXPECT_LE(formatting.steps, 2 * static_cast<int64_t>(formatting.pageBytes));
  EXPECT_LE(formatting.treeBytes, 32 * formatting.pageBytes);
  const Measure tables = measure(repeat("<table>x<td>", 100000));
  EXPECT_LE(tables.steps, 2 * static_cast<int64_t>(tables.pageBytes));
  EXPECT_LE(tables.treeBytes, 32 * tables.pageBytes);
}

}  // namespace
