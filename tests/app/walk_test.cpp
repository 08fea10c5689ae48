/*
 * Checks what app::getEntryFromHtml prints for trees built in memory: a line for the record, then
 * every target found below every context, each followed by its notes. The helper walk captures
 * that output as one string. Two tests compare it with hand-written text, row by row. The
 * large-tree test instead computes the expected text with a plain recursive search,
 * appendContextsBelow calling appendTargetsBelow, so the two must agree on order and repetition.
 * The last test covers an empty record list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/records.h"
#include "app/walk.h"
#include "capture_output.h"
#include "failure_assertions.h"
#include "small_trees.h"

namespace {

using dom::XmlNode;
using testsupport::element;
using testsupport::text;

// The built-in record looks for "a" below "div" and notes an "href". This line comes first even
// when nothing matches, as in the row without a div.
const std::string kRecordLine =
    "(name: \"alink\", html_tag: \"a\", html_context_tag: \"div\", contains_string: \"\", "
    "attrs: \"href\")\n";

std::string walk(const std::vector<app::Entry>& entries, const XmlNode& tree) {
  return testsupport::captureStdout([&] { app::getEntryFromHtml(entries, tree); });
}

// Each row holds a function, so its tree is built only when its turn comes. Text after the record
// line is empty where no anchor lies below a div that is itself below the root.
TEST(MatchingWalk, BuiltInRecordOnPages) {
  struct Row {
    const char* name;
    std::function<XmlNode()> tree;
    std::string expectedAfterRecord;
  } rows[] = {
      {"the example page",
       [] {
         // The second anchor sits in a p, so targets are found at any depth below the div, not
         // just among its children. It has a name but no href and therefore earns no note.
         return element("body",
                        {element("div", {element("a", {text("One")}, {{"href", "/one"}}),
                                         element("p", {element("a", {text("Top")},
                                                                {{"name", "top"}})})})});
       },
       "<a href=\"/one\">One</a>\nfound key\n<a name=\"top\">Top</a>\n"},
      {"no div", [] { return element("body", {element("a", {text("x")}, {{"href", "/"}})}); },
       ""},
      {"anchor without any attribute",
       [] { return element("body", {element("div", {element("a", {text("bare")})})}); },
       "<a>bare</a>\n"},
      {"empty href value still counts",
       [] { return element("body", {element("div", {element("a", {text("e")}, {{"href", ""}})})}); },
       "<a href=\"\">e</a>\nfound key\n"},
      {"upper-case attribute name earns no note",
       [] { return element("body", {element("div", {element("a", {text("u")}, {{"HREF", "/u"}})})}); },
       "<a HREF=\"/u\">u</a>\n"},
      {"anchor in two nested divs is printed once per div",
       [] {
         // The outer div's search reaches the anchor through the inner div, and then the inner div
         // is searched as a context of its own, which gives two printings.
         return element("body", {element("div", {element("div", {element("a", {text("n")},
                                                                           {{"href", "/n"}})})})});
       },
       "<a href=\"/n\">n</a>\nfound key\n<a href=\"/n\">n</a>\nfound key\n"},
      {"anchor inside anchor, outer first",
       [] {
         // The outer div is the root and not a context, so just the inner div is searched. The
         // outer anchor is rendered with the inner one inside it, then the inner one is printed
         // alone; it alone has an href, hence the single note.
         return element("div", {element(
                                    "div", {element("a", {text("o"), element("a", {text("i")},
                                                                             {{"href", "/i"}})})})});
       },
       "<a>o<a href=\"/i\">i</a></a>\n<a href=\"/i\">i</a>\nfound key\n"},
      {"a root div itself is not searched",
       [] { return element("div", {element("a", {text("r")}, {{"href", "/r"}})}); }, ""},
      {"text root", [] { return text("just text"); }, ""},
      {"comment root", [] { return dom::newComment("c"); }, ""},
      {"empty anchor with href is self-closing",
       [] { return element("body", {element("div", {element("a", {}, {{"href", "/s"}})})}); },
       "<a href=\"/s\" />\nfound key\n"},
      {"multi-line rendering is one echo",
       [] {
         // The note follows the complete rendering, not its first line. The attributes are given
         // as href, class and come out as class, href.
         return element("body", {element("div", {element("a", {element("b", {text("x")})},
                                                          {{"href", "/b"}, {"class", "k"}})})});
       },
       "<a class=\"k\" href=\"/b\">\n  <b>x</b>\n</a>\nfound key\n"},
      {"contexts in document order",
       [] {
         // The anchor in the section is passed over because no div encloses it.
         return element("body", {element("div", {element("a", {text("1")})}),
                                 element("section", {element("a", {text("skip")})}),
                                 element("div", {element("a", {text("2")})})});
       },
       "<a>1</a>\n<a>2</a>\n"},
  };
  const app::EntryList records = app::builtInEntries();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const XmlNode tree = row.tree();
    const std::string before = dom::toString(tree);
    EXPECT_EQ(walk(records.name, tree), kRecordLine + row.expectedAfterRecord);
    EXPECT_EQ(dom::toString(tree), before);  // the tree is left as it was
  }
}

TEST(MatchingWalk, NotesDependOnTheRecordFields) {
  const XmlNode tree = element(
      "html", {element("body", {element("div", {element("a", {text("x")}, {{"href", "/x"}}),
                                                element("a", {text("y")}, {{"id", "y"}})})})});
  // The entry's fields come in the order of the record line: name, tag, context, string,
  // attributes. The string note depends on the record alone: "needle" is in neither anchor, yet
  // both get "found string". The first anchor also has the href, so its two notes are joined by "
  // and string".
  struct Row {
    const char* name;
    app::Entry entry;
    std::string expectedAfterRecord;
  } rows[] = {
      {"attribute and string",
       {"s", "a", "div", "needle", "href"},
       "<a href=\"/x\">x</a>\nfound key\n and string\nfound string\n"
       "<a id=\"y\">y</a>\nfound string\n"},
      {"no attribute asked", {"n", "a", "div", "", ""}, "<a href=\"/x\">x</a>\n<a id=\"y\">y</a>\n"},
      {"string only", {"t", "a", "div", "z", ""},
       "<a href=\"/x\">x</a>\nfound string\n<a id=\"y\">y</a>\nfound string\n"},
      {"other attribute", {"i", "a", "div", "", "id"},
       "<a href=\"/x\">x</a>\n<a id=\"y\">y</a>\nfound key\n"},
      {"other context", {"c", "a", "body", "", "href"},
       "<a href=\"/x\">x</a>\nfound key\n<a id=\"y\">y</a>\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the first record counts.
    const std::vector<app::Entry> entries{row.entry, app::Entry{"unused", "div", "body", "", ""}};
    // The second record would match as well, since a div lies below the body, so using it would
    // add text that the comparison catches.
    EXPECT_EQ(walk(entries, tree), app::toString(row.entry) + "\n" + row.expectedAfterRecord);
  }
}

// What the walk prints, found the plain way: below each context in
// document order, every target below it, each rendered on its own.
void appendTargetsBelow(std::string& out, const XmlNode& node) {
  for (const XmlNode& child : node->parts) {
    if (child->k != dom::xnElement) continue;
    // An anchor is written before the search goes below it, which puts an outer anchor ahead of
    // one nested in it.
    if (dom::tag(child) == "a") {
      out += dom::toString(child) + "\n";
      const dom::StringTable& table = dom::attrs(child);
      // An element without attributes may have no table at all, so the table is tested before it
      // is searched for the key.
      if (table && dom::hasKey(table, "href")) out += "found key\n";
    }
    // The descent is made for anchors too, not just for other elements; otherwise nested targets
    // would be missed.
    appendTargetsBelow(out, child);
  }
}
// The search starts at the node's children, so the root is never a context. A div is first
// searched for targets and then descended into for further divs, so an anchor below two divs is
// written twice.
void appendContextsBelow(std::string& out, const XmlNode& node) {
  for (const XmlNode& child : node->parts) {
    if (child->k != dom::xnElement) continue;
    if (dom::tag(child) == "div") appendTargetsBelow(out, child);
    appendContextsBelow(out, child);
  }
}

// An anchor printed once per enclosing div is printed alike each time,
// also when the renderings of one context are more than the walk keeps for
// printing them again (several megabytes here), and across contexts that
// follow one another.
TEST(MatchingWalk, TargetsInNestedContextsPrintAlikeEveryTime) {
  // Each rendering exceeds 1,500 bytes. Of the 50 anchors per inner round, 25 go in middle and are
  // printed for two divs, and 25 in bottom for three: 125 printings. Over 2 x 40 rounds that makes
  // 10,000, or about 15 MB.
  const std::string words(1500, 'w');
  XmlNode body = element("body");
  for (int outer = 0; outer < 2; ++outer) {
    XmlNode top = element("div");
    for (int inner = 0; inner < 40; ++inner) {
      XmlNode middle = element("div");
      XmlNode bottom = element("div");
      for (int k = 0; k < 50; ++k) {
        // The id is unique to each anchor, so a rendering repeated for the wrong one would differ
        // from the expected text.
        const std::string id = std::to_string(outer) + "-" + std::to_string(inner) + "-" + std::to_string(k);
        XmlNode a = element("a", {text(id + words)}, {{"href", "/" + id}});
        if (k % 7 == 0) dom::add(a, element("a", {text("inner " + id)}));  // a target inside a target
        dom::add(k % 2 ? bottom : middle, a);
      }
      dom::add(middle, bottom);
      dom::add(top, middle);
    }
    dom::add(body, top);
  }
  std::string expected;
  appendContextsBelow(expected, body);
  // Guards the premise of the test: if the tree were made smaller, the output might no longer
  // exceed what the walk keeps.
  ASSERT_GT(expected.size(), size_t{8} << 20);
  // Compared through EXPECT_TRUE because EXPECT_EQ would print both strings, many megabytes, on a
  // mismatch.
  EXPECT_TRUE(walk(app::builtInEntries().name, body) == kRecordLine + expected);
}

TEST(MatchingWalk, EmptyRecordListFailsBeforePrinting) {
  // The tree does hold an anchor below a div, so the failure comes from the missing record alone.
  const XmlNode tree = element("body", {element("div", {element("a")})});
  std::string printed;
  EXPECT_FAILURE(printed = walk({}, tree), "IndexDefect",
                 "index out of bounds, the container is empty");
  EXPECT_EQ(printed, "");
}

}  // namespace
