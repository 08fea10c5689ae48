// Editing an element's children in place: inserting before a child,
// taking one out, moving all of them to another element. Each is tried on
// every form a children block takes (made to measure, grown, with a table,
// beyond a 16-bit count).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytebuffer.h"
#include "base/sharedbytes.h"
#include "dom/xmltree.h"
#include "failure_assertions.h"
#include "small_trees.h"

namespace {

using dom::XmlNode;
using testsupport::element;

// Large is built with setParts just as Exact is. What sets it apart is the count its row asks for,
// 70000, which is above 65535.
enum class Form : uint8_t { Exact, ExactWithTable, Grown, GrownWithTable, Large };

// An edit is made on the parent and repeated on the vector, and then the two are compared. The
// vector holds its own handles, so its nodes stay alive while their addresses are compared.
struct Built {
  XmlNode parent;
  std::vector<XmlNode> children;  // what the parent should hold, in order
};

Built build(Form form, size_t count) {
  Built built{element("div"), {}};
  for (size_t i = 0; i < count; ++i) built.children.push_back(dom::newText(std::to_string(i)));
  const bool withTable = form == Form::ExactWithTable || form == Form::GrownWithTable;
  const dom::StringTable table = withTable ? dom::newStringTable({{"id", "kept"}}) : nullptr;
  if (form == Form::Grown || form == Form::GrownWithTable) {
    // The table goes in before the first child, so each growth of the block has to carry it along.
    if (table) dom::setAttrs(built.parent, table);
    for (const XmlNode& child : built.children) dom::add(built.parent, child);
  } else {
    // setParts gets a copy, so the expected list keeps its handles whatever happens to the one
    // passed in.
    std::vector<XmlNode> copies = built.children;
    dom::setParts(built.parent, table, copies);
  }
  return built;
}

// Compares node addresses and not contents, so a copied node counts as a failure. The table is
// looked at only when withTable is set. A failed ASSERT leaves this helper but not the test that
// called it.
void expectChildren(const Built& built, bool withTable) {
  ASSERT_EQ(dom::len(built.parent), static_cast<int64_t>(built.children.size()));
  for (size_t i = 0; i < built.children.size(); ++i) {
    ASSERT_EQ(dom::child(built.parent, static_cast<int64_t>(i)).get(), built.children[i].get())
        << "child " << i;
  }
  if (withTable) {
    ASSERT_TRUE(dom::attrs(built.parent));
    EXPECT_EQ(dom::findValue(dom::attrs(built.parent), "id"), "kept");
  }
}

struct FormRow {
  const char* name;
  Form form;
  size_t count;
};
const FormRow kForms[] = {
    {"made to measure", Form::Exact, 5},
    {"made to measure with a table", Form::ExactWithTable, 5},
    {"grown child by child", Form::Grown, 6},
    {"grown with a table", Form::GrownWithTable, 3},
    {"more than a 16-bit count", Form::Large, 70000},
    {"one child", Form::Exact, 1},
};

// Has to name the same forms as withTable in build(), or a table would be expected where none was
// set, or a lost one would go unnoticed.
bool hasTable(Form form) { return form == Form::ExactWithTable || form == Form::GrownWithTable; }

TEST(ChildEdits, InsertBeforeAnyChildOrAtTheEnd) {
  for (const FormRow& row : kForms) {
    for (const char* where : {"first", "middle", "end"}) {
      SCOPED_TRACE(std::string(row.name) + ", " + where);
      Built built = build(row.form, row.count);
      // With five children the positions are 0, 2 and 5. An index equal to the count is valid and
      // inserts after the last child. The names are compared as std::string because comparing two
      // char pointers would compare addresses.
      const size_t at = where == std::string("first")    ? 0
                        : where == std::string("middle") ? row.count / 2
                                                         : row.count;
      const XmlNode inserted = element("b");
      dom::insertChild(built.parent, static_cast<int64_t>(at), inserted);
      built.children.insert(built.children.begin() + static_cast<std::ptrdiff_t>(at), inserted);
      expectChildren(built, hasTable(row.form));
      // The block has room now: a second insertion and an append follow it.
      const XmlNode second = element("i");
      dom::insertChild(built.parent, 0, second);
      built.children.insert(built.children.begin(), second);
      const XmlNode last = element("u");
      dom::add(built.parent, last);
      built.children.push_back(last);
      expectChildren(built, hasTable(row.form));
    }
  }
}

// With five children the positions are 0, 2 and 4. In the row with one child they are all 0, and
// the removal leaves the parent empty.
TEST(ChildEdits, RemoveHandsTheChildBackAndCloseTheGap) {
  for (const FormRow& row : kForms) {
    for (const char* where : {"first", "middle", "last"}) {
      SCOPED_TRACE(std::string(row.name) + ", " + where);
      Built built = build(row.form, row.count);
      const size_t at = where == std::string("first")    ? 0
                        : where == std::string("middle") ? row.count / 2
                                                         : row.count - 1;
      const XmlNode removed = dom::removeChild(built.parent, static_cast<int64_t>(at));
      // Checked before the erase below, while the expected list still has the removed node at this
      // index.
      EXPECT_EQ(removed.get(), built.children[at].get());
      built.children.erase(built.children.begin() + static_cast<std::ptrdiff_t>(at));
      expectChildren(built, hasTable(row.form));
      // The removed node lives on by itself and can go elsewhere.
      const XmlNode other = element("p");
      dom::add(other, removed);
      EXPECT_EQ(dom::child(other, 0).get(), removed.get());
    }
  }
}

// The target already holds two children, so five moved ones must land at 2 to 6, after them. The
// table belongs to the element and not to its children, which is why it stays behind.
TEST(ChildEdits, MoveChildrenKeepsOrderAndLeavesTheTable) {
  for (const FormRow& row : kForms) {
    SCOPED_TRACE(row.name);
    Built from = build(row.form, row.count);
    Built to = build(Form::Grown, 2);
    dom::moveChildren(from.parent, to.parent);
    to.children.insert(to.children.end(), from.children.begin(), from.children.end());
    expectChildren(to, false);
    EXPECT_EQ(dom::len(from.parent), 0);
    if (hasTable(row.form)) {
      EXPECT_EQ(dom::findValue(dom::attrs(from.parent), "id"), "kept");
    }
    // The emptied element takes children again.
    dom::add(from.parent, element("br"));
    EXPECT_EQ(dom::len(from.parent), 1);
  }
  // An element without children moves nothing.
  const XmlNode empty = element("br");
  // The target's own child must still be there, since moving nothing must not replace what it
  // holds.
  const XmlNode target = element("div", {element("p")});
  dom::moveChildren(empty, target);
  EXPECT_EQ(dom::len(target), 1);
}

TEST(ChildEdits, AppendTextGrowsEveryFormOfText) {
  const std::string page = "shared bytes of a page, more than fifteen";
  const base::SharedBytes owner = base::shareBytes(base::ByteBuffer(page));
  struct Row {
    const char* name;
    XmlNode node;
    std::string start;
  } rows[] = {
      {"inline", dom::newText("short"), "short"},
      {"a block", dom::newText(std::string(40, 'b')), std::string(40, 'b')},
      {"an adopted string", dom::newText(std::string(5000, 'c')), std::string(5000, 'c')},
      {"a slice of a page", dom::newSharedText(owner, owner->bytes.view()), page},
      {"a comment", dom::newComment("note"), "note"},
      {"empty", dom::newText(""), ""},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string expected = row.start;
    // The pieces "0," to "299," add 10 * 2 + 90 * 3 + 200 * 4 = 1090 bytes, so "short" grows from
    // 5 bytes to 1095 and cannot stay in the form it started in.
    for (int i = 0; i < 300; ++i) {
      const std::string piece = std::to_string(i) + ",";
      dom::appendText(row.node, piece);
      expected += piece;
    }
    // Appending nothing must leave the text as it is.
    dom::appendText(row.node, "");
    EXPECT_EQ(dom::text(row.node), expected);
  }
  EXPECT_EQ(std::string(owner->bytes.view()), page) << "the page itself is left as it was";
  // An element has no text to append to, and the failure is the same one that reading its text
  // gives.
  EXPECT_FAILURE(dom::appendText(element("p"), "x"), "FieldDefect",
                 "field 'fText' is not accessible for type 'XmlNodeObj' using 'k = xnElement'");
}

TEST(ChildEdits, IndexesOutsideTheChildrenFail) {
  const XmlNode three = element("ul", {element("li"), element("li"), element("li")});
  // Inserting takes one index more than removing: with three children 0 .. 3 is valid here, but 0
  // .. 2 for removeChild. Without children there is no range to name, so removing gets a message
  // of its own.
  EXPECT_FAILURE(dom::insertChild(three, 4, element("li")), "IndexDefect", "index 4 not in 0 .. 3");
  EXPECT_FAILURE(dom::insertChild(three, -1, element("li")), "IndexDefect", "index -1 not in 0 .. 3");
  EXPECT_FAILURE(dom::removeChild(three, 3), "IndexDefect", "index 3 not in 0 .. 2");
  EXPECT_FAILURE(dom::removeChild(element("br"), 0), "IndexDefect",
                 "index out of bounds, the container is empty");
  // The refused edits must not have changed the children before failing.
  EXPECT_EQ(dom::len(three), 3);
}

}  // namespace
