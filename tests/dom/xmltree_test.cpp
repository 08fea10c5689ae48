/*
 * Checks the node tree through its public calls: making nodes, reading and changing them,
 * searching, rendering and releasing. Trees are built by hand from small helpers, and nodes are
 * mostly compared by handle, so a copy in place of a shared node fails. Search results are
 * compared through numbers kept in the nodes' client data. Changes to an element are repeated on a
 * plain vector that serves as the model. Later tests drop handles in a chosen order to see what
 * stays alive, and use very deep trees to tell the walks that recurse from the release, which must
 * not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dom/xmltree.h"
#include "failure_assertions.h"
#include "small_trees.h"

namespace {

using dom::XmlNode;
using testsupport::chainOfDivs;
using testsupport::element;

// Labels each element through its clientData so search results can be
// compared by label.
XmlNode labelled(std::string tag, int64_t label, std::vector<XmlNode> children = {}) {
  XmlNode e = element(std::move(tag), std::move(children));
  dom::setClientData(e, label);
  return e;
}

// A node that was never labelled reads 0, so an unexpected match shows up as a 0 in the list.
std::vector<int64_t> labelsOf(const std::vector<XmlNode>& nodes) {
  std::vector<int64_t> out;
  for (const XmlNode& n : nodes) out.push_back(dom::clientData(n));
  return out;
}

// The same awkward text, with outer spaces and an entity, goes through each text constructor.
// Trimming or decoding in any of them would change it.
TEST(XmlNode, ConstructorsSetKindAndText) {
  struct Row {
    const char* name;
    std::function<XmlNode()> make;
    dom::XmlNodeKind kind;
    const char* kindName;
  } rows[] = {
      {"text", [] { return dom::newText(" a &amp; b "); }, dom::xnText, "xnText"},
      {"verbatim", [] { return dom::newVerbatimText(" a &amp; b "); }, dom::xnVerbatimText,
       "xnVerbatimText"},
      {"cdata", [] { return dom::newCData(" a &amp; b "); }, dom::xnCData, "xnCData"},
      {"entity", [] { return dom::newEntity(" a &amp; b "); }, dom::xnEntity, "xnEntity"},
      {"comment", [] { return dom::newComment(" a &amp; b "); }, dom::xnComment, "xnComment"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    XmlNode n = row.make();
    EXPECT_EQ(dom::kind(n), row.kind);
    EXPECT_STREQ(dom::kindName(dom::kind(n)), row.kindName);
    EXPECT_EQ(dom::text(n), " a &amp; b ");  // stored unchanged
    EXPECT_EQ(dom::len(n), 0);
    EXPECT_EQ(dom::clientData(n), 0);
  }

  // The mixed case must come back as given, because tags are stored without folding and the search
  // compares them exactly.
  XmlNode e = dom::newElement("DiV");
  EXPECT_EQ(dom::kind(e), dom::xnElement);
  EXPECT_STREQ(dom::kindName(dom::xnElement), "xnElement");
  EXPECT_EQ(dom::tag(e), "DiV");
  EXPECT_EQ(dom::len(e), 0);
  EXPECT_EQ(dom::attrs(e), nullptr);
  EXPECT_EQ(dom::clientData(e), 0);

  // Nodes made from a kind alone must already be readable, with an empty tag or text.
  XmlNode blank = dom::newXmlNode(dom::xnElement);
  EXPECT_EQ(dom::tag(blank), "");
  EXPECT_EQ(dom::text(dom::newXmlNode(dom::xnComment)), "");
}

TEST(XmlNode, ReadersAndWritersOfAnElement) {
  XmlNode e = element("p");
  XmlNode first = dom::newText("one");
  XmlNode second = element("b");
  dom::add(e, first);
  dom::add(e, second);
  ASSERT_EQ(dom::len(e), 2);
  EXPECT_EQ(dom::child(e, 0), first);  // shared, not copied
  EXPECT_EQ(dom::child(e, 1), second);

  dom::StringTable table = dom::newStringTable({{"id", "x"}});
  // The getter must hand back this very table, as the comparison is between handles. Setting null
  // takes the table away again.
  dom::setAttrs(e, table);
  EXPECT_EQ(dom::attrs(e), table);
  dom::setAttrs(e, nullptr);
  EXPECT_EQ(dom::attrs(e), nullptr);

  dom::setClientData(e, -42);
  EXPECT_EQ(dom::clientData(e), -42);
  // Client data is not limited to elements: a text node has the slot as well.
  dom::setClientData(first, 7);
  EXPECT_EQ(dom::clientData(first), 7);
}

// Small values live in the node, others aside; either way the slot reads
// back what was set, and a value set aside goes when its node goes.
TEST(XmlNode, ClientDataHoldsEverySigned64BitValue) {
  // The values sit on both sides of the point where a number stops fitting in the node. 8388607
  // and -8388607 still fit, while 8388608 and -8388608 are set aside, as are 2^40 and the two
  // extremes.
  const int64_t values[] = {0,
                            1,
                            -1,
                            (int64_t{1} << 23) - 1,
                            -(int64_t{1} << 23) + 1,
                            int64_t{1} << 23,
                            -(int64_t{1} << 23),
                            int64_t{1} << 40,
                            INT64_MIN,
                            INT64_MAX};
  // The count covers more than this test's nodes, so only the difference from here on is compared.
  const size_t asideAtStart = dom::clientValuesAside();
  XmlNode root = element("div");
  std::vector<XmlNode> nodes;
  for (const int64_t value : values) {
    // A leaf and an element with a child: teardown releases the two apart.
    XmlNode leaf = dom::newText("t");
    XmlNode parent = element("p", {leaf});
    // Tries each of the 100 changes from one value to another, among them from aside to inside the
    // node and back. A value not given up when it is replaced would raise the count checked at the
    // end.
    for (const int64_t before : values) {
      SCOPED_TRACE(std::to_string(before) + " then " + std::to_string(value));
      dom::setClientData(leaf, before);
      dom::setClientData(leaf, value);
      EXPECT_EQ(dom::clientData(leaf), value);
    }
    dom::setClientData(parent, value);
    EXPECT_EQ(dom::clientData(parent), value);
    dom::add(root, parent);
    nodes.push_back(leaf);
  }
  // Read again once all nodes are filled, to show that setting one node's value did not disturb
  // another's.
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(dom::clientData(nodes[i]), values[i]);
  // Drops the extra handles to the leaves, so that only the tree keeps them. The count must not
  // fall yet, and then goes back to its start when the root is released.
  nodes.clear();
  EXPECT_EQ(dom::clientValuesAside(), asideAtStart + 10);  // five values, each twice
  root = nullptr;
  EXPECT_EQ(dom::clientValuesAside(), asideAtStart);
}

TEST(XmlNode, ChildrenAddedAllAtOnceFollowTheOthers) {
  XmlNode e = element("ul");
  std::vector<XmlNode> none;
  // An empty list is valid and must leave the element without children.
  dom::addAll(e, none);
  EXPECT_EQ(dom::len(e), 0);
  dom::StringTable table = dom::newStringTable({{"class", "menu"}});
  dom::setAttrs(e, table);
  std::vector<XmlNode> items;
  for (int i = 0; i < 9; ++i) items.push_back(dom::newText(std::to_string(i)));
  dom::add(e, items[0]);
  // Items 1 to 5 go in as a batch between single additions, so the order is made of 1 + 5 + 3 = 9
  // children.
  std::vector<XmlNode> batch(items.begin() + 1, items.begin() + 6);
  dom::addAll(e, batch);
  for (size_t i = 6; i < items.size(); ++i) dom::add(e, items[i]);  // then one by one again
  ASSERT_EQ(dom::len(e), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(dom::child(e, i), items[static_cast<size_t>(i)]);
  EXPECT_EQ(dom::attrs(e), table);
}

// An element's children and table live in one block whose form depends on
// how it was made (exactly sized by setParts and addAll, with room by add,
// a count beyond 16 bits): every change after any start keeps the children
// in order and the table.
TEST(XmlNode, ChildrenAndTableSurviveEveryChangeOfTheirBlock) {
  // The two Fit steps must leave a block without spare room, while Add and AddToOpen may leave
  // some. FitWithTable also adds a batch of children and replaces the table.
  enum Step : uint8_t { SetParts, SetPartsWithTable, Add, AddAll, SetTable, DropTable, AddToOpen, Fit,
                       FitWithTable };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    size_t batch;  // children per SetParts and AddAll
  };
  // The step lists put a block of one form in front of a change that needs another. In the first
  // row the element holds 3, then 4, then 5 children. A batch of 70000 exceeds 65535, so those
  // rows cross the 16-bit count.
  const Row rows[] = {
      {"made exact, then one more", {SetParts, Add, Add}, 3},
      {"made exact with a table, then more", {SetPartsWithTable, AddAll, Add}, 2},
      {"table only, then children", {SetTable, AddAll, Add}, 4},
      {"exact, then a table, then dropped", {SetParts, SetTable, DropTable, Add, SetTable}, 5},
      {"grown one by one, then a batch and a table", {Add, Add, AddAll, SetTable, Add}, 7},
      {"one child", {SetParts}, 1},
      {"more than a 16-bit count", {SetPartsWithTable, Add, AddAll, DropTable, SetTable}, 70000},
      {"grown while open, then fit, then one more", {AddToOpen, AddToOpen, AddToOpen, Fit, Add}, 1},
      {"a table, grown while open, a new table, fit",
       {SetTable, AddToOpen, SetTable, AddToOpen, Fit, DropTable},
       1},
      {"open growth after exact blocks", {SetParts, AddToOpen, AddAll, AddToOpen, Fit, AddToOpen}, 3},
      {"fit of nothing, then of a table alone", {Fit, SetTable, AddToOpen, DropTable, Fit}, 1},
      {"open growth past a 16-bit count", {AddAll, AddToOpen, Fit, AddToOpen}, 70000},
      {"gathered children and a table laid out at once", {FitWithTable, Add}, 3},
      {"gathered after exact children", {SetParts, FitWithTable, AddToOpen, Fit}, 2},
      {"gathered after open growth, the table replaced", {SetTable, AddToOpen, FitWithTable, Add}, 4},
      {"gathered past a 16-bit count", {AddAll, FitWithTable, AddToOpen}, 70000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    XmlNode e = element("div");
    std::vector<XmlNode> expected;
    dom::StringTable expectedTable;
    // Runs on across the steps, so each child has a text of its own and can be recognised when
    // debugging.
    int made = 0;
    const auto batch = [&](size_t count) {
      std::vector<XmlNode> nodes;
      for (size_t i = 0; i < count; ++i) nodes.push_back(dom::newText(std::to_string(made++)));
      // The model takes its own handles before the nodes are passed on, so it does not depend on
      // what the call does with the list.
      expected.insert(expected.end(), nodes.begin(), nodes.end());
      return nodes;
    };
    for (const Step step : row.steps) {
      switch (step) {
        case SetParts:
        case SetPartsWithTable: {
          std::vector<XmlNode> nodes = batch(row.batch);
          if (step == SetPartsWithTable) expectedTable = dom::newStringTable({{"id", "a"}});
          dom::setParts(e, step == SetPartsWithTable ? expectedTable : nullptr, nodes);
          break;
        }
        case Add:
          dom::add(e, batch(1)[0]);
          break;
        case AddAll: {
          std::vector<XmlNode> nodes = batch(row.batch);
          dom::addAll(e, nodes);
          break;
        }
        case SetTable:
          expectedTable = dom::newStringTable({{"class", "b"}});
          dom::setAttrs(e, expectedTable);
          break;
        case DropTable:
          expectedTable = nullptr;
          dom::setAttrs(e, nullptr);
          break;
        case FitWithTable: {
          std::vector<XmlNode> nodes = batch(row.batch);
          expectedTable = dom::newStringTable({{"lang", "en"}});
          dom::fitChildren(e, expectedTable, nodes);
          // Capacity equal to size shows that fitting left no unused slots, which the children
          // alone would not reveal.
          EXPECT_EQ(e->parts.capacity(), e->parts.size());
          break;
        }
        case AddToOpen:
          dom::addToOpen(e, batch(1)[0]);
          break;
        case Fit:
          dom::fitChildren(e);
          EXPECT_EQ(e->parts.capacity(), e->parts.size());
          break;
      }
      // Compared after each step and not just at the end, so damage that a later step would cover
      // up is still seen.
      ASSERT_EQ(dom::len(e), static_cast<int64_t>(expected.size()));
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(dom::child(e, static_cast<int64_t>(i)), expected[i]) << i;
      }
      EXPECT_EQ(dom::attrs(e), expectedTable);
    }
    // The element's handles were the only others: releasing it leaves one.
    e = nullptr;
    // Each node should now be held by the model alone. A count of 2 would mean that moving the
    // children to a new block took a handle and never gave it back.
    for (const XmlNode& n : expected) ASSERT_EQ(n->refCount, 1u);
  }
}

// True when `message` is "xmltree.cpp(<line>, <col>) `<condition>` Got <got>".
bool hasCheckForm(std::string_view message, const std::string& condition,
                  const std::string& got) {
  // Both helpers cut what they matched off the front of the message, so they must be called in the
  // order of its parts. A number needs at least one digit.
  auto skipNumber = [&message] {
    size_t digits = 0;
    while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') ++digits;
    message.remove_prefix(digits);
    return digits > 0;
  };
  auto skip = [&message](std::string_view expected) {
    if (!message.starts_with(expected)) return false;
    message.remove_prefix(expected.size());
    return true;
  };
  // The && stops at the first part that does not match. The last test refuses anything left over,
  // so a longer kind name or extra text after it fails.
  return skip("xmltree.cpp(") && skipNumber() && skip(", ") && skipNumber() && skip(") `") &&
         skip(condition) && skip("` Got ") && skip(got) && message.empty();
}

// Matches "file(line, col) `condition` Got kind" with the check's location.
void expectAssertion(const std::function<void()>& call, const std::string& condition,
                     const std::string& got) {
  // Only base::Failure is caught. Another exception leaves the helper and fails the test through
  // gtest, and a call that returns normally is reported by ADD_FAILURE.
  try {
    call();
    ADD_FAILURE() << "expected AssertionDefect";
  } catch (const base::Failure& f) {
    EXPECT_STREQ(f.typeName(), "AssertionDefect");
    EXPECT_TRUE(hasCheckForm(f.message(), condition, got)) << f.message();
  }
}

TEST(XmlNode, ElementOperationsOnOtherKindsFail) {
  struct Row {
    const char* name;
    std::function<void(const XmlNode&)> call;
    const char* condition;
  } rows[] = {
      {"tag", [](const XmlNode& n) { dom::tag(n); }, "n.k == xnElement"},
      {"child", [](const XmlNode& n) { dom::child(n, 0); }, "n.k == xnElement"},
      {"add", [](const XmlNode& n) { dom::add(n, dom::newText("x")); }, "father.k == xnElement"},
      {"addAll",
       [](const XmlNode& n) {
         // The list is not empty, so addAll has something to add and cannot return early for lack
         // of work.
         std::vector<XmlNode> one{dom::newText("x")};
         dom::addAll(n, one);
       },
       "father.k == xnElement"},
      {"attrs", [](const XmlNode& n) { dom::attrs(n); }, "n.k == xnElement"},
      {"setAttrs", [](const XmlNode& n) { dom::setAttrs(n, dom::newStringTable()); },
       "n.k == xnElement"},
  };
  struct Kind {
    XmlNode node;
    const char* name;
  } kinds[] = {{dom::newText("t"), "xnText"},         {dom::newComment("c"), "xnComment"},
               {dom::newCData("d"), "xnCData"},       {dom::newEntity("amp"), "xnEntity"},
               {dom::newVerbatimText("v"), "xnVerbatimText"}};
  // Runs six operations on five kinds, 30 pairs in all. The condition text is part of the
  // contract: add and addAll speak of father, the others of n.
  for (const Row& row : rows) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(row.name) + " on " + k.name);
      // These nodes have no children, so for child() the kind must be checked before the index.
      // Otherwise the failure would be an IndexDefect about an empty container.
      expectAssertion([&] { row.call(k.node); }, row.condition, k.name);
    }
  }
}

TEST(XmlNode, TextOfAnElementIsAFieldDefect) {
  // Reading text from an element fails with a FieldDefect, unlike the element operations above,
  // which raise an AssertionDefect.
  EXPECT_FAILURE(dom::text(element("div")), "FieldDefect",
                 "field 'fText' is not accessible for type 'XmlNodeObj' using 'k = xnElement'");
}

// Emptiness is tested before the range, so -1 on an element without children gives the message
// about an empty container. The far index is 2^40, whose low 32 bits are 0: cut to 32 bits it
// would wrongly find the first child.
TEST(XmlNode, ChildIndexOutOfRange) {
  XmlNode three = element("ul", {element("li"), element("li"), element("li")});
  struct Row {
    const char* name;
    XmlNode node;
    int64_t index;
    const char* message;
  } rows[] = {
      {"no children", element("br"), 0, "index out of bounds, the container is empty"},
      {"negative on empty", element("br"), -1, "index out of bounds, the container is empty"},
      {"one past the end", three, 3, "index 3 not in 0 .. 2"},
      {"negative", three, -1, "index -1 not in 0 .. 2"},
      {"far", three, 1LL << 40, "index 1099511627776 not in 0 .. 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FAILURE(dom::child(row.node, row.index), "IndexDefect", row.message);
  }
}

// Document order means a node comes before what is below it, and that before its next sibling. The
// start node itself is not tested, so a div searched for div lists only those inside it.
TEST(FindAll, ResultsAreInDocumentOrder) {
  struct Row {
    const char* name;
    std::function<XmlNode()> tree;
    const char* tag;
    std::vector<int64_t> expected;
  } rows[] = {
      {"nested divs from a root above them",
       [] {
         return element("body", {labelled("div", 1, {labelled("div", 2, {labelled("div", 3)})})});
       },
       "div", {1, 2, 3}},
      {"nested divs from the outer div",
       [] { return labelled("div", 1, {labelled("div", 2, {labelled("div", 3)})}); }, "div",
       {2, 3}},
      {"nested a before its later sibling",
       [] {
         // Label 2 lies inside label 1 and so comes before its sibling 3. A search level by level
         // would give 1, 3, 2.
         return element("p", {labelled("a", 1, {labelled("a", 2)}), labelled("a", 3)});
       },
       "a", {1, 2, 3}},
      {"matches below a non-matching element",
       [] {
         // The matches lie at depths 2, 1 and 3, so a search level by level would give 2, 1, 3.
         return element("div", {element("p", {labelled("a", 1)}), labelled("a", 2),
                                element("span", {element("em", {labelled("a", 3)})})});
       },
       "a", {1, 2, 3}},
      {"other kinds are skipped",
       [] {
         // The other nodes hold the text "a", which must not be taken for a tag.
         return element("div", {dom::newText("a"), dom::newComment("a"), labelled("a", 1),
                                dom::newCData("a"), labelled("a", 2)});
       },
       "a", {1, 2}},
      {"the root is never a match", [] { return labelled("div", 1, {element("p")}); }, "div",
       {}},
      {"element without children", [] { return element("div"); }, "div", {}},
      {"tags are compared exactly",
       [] { return element("body", {labelled("DIV", 1), labelled("div", 2), labelled("divx", 3)}); },
       "div", {2}},
      {"the empty tag", [] { return element("x", {labelled("", 1), labelled("y", 2)}); }, "",
       {1}},
      {"text node", [] { return dom::newText("div"); }, "div", {}},
      {"comment node", [] { return dom::newComment("div"); }, "div", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const XmlNode tree = row.tree();
    EXPECT_EQ(labelsOf(dom::findAll(tree, row.tag)), row.expected);
  }
}

TEST(FindAll, AppendsToAnExistingList) {
  XmlNode tree = element("div", {labelled("a", 1), element("p", {labelled("a", 2)})});
  std::vector<XmlNode> result{labelled("kept", 9)};
  // This overload adds to the end of the list and does not clear it, so the 9 stays in front.
  // Searching from a text node adds nothing.
  dom::findAll(tree, "a", result);
  dom::findAll(dom::newText("a"), "a", result);
  EXPECT_EQ(labelsOf(result), (std::vector<int64_t>{9, 1, 2}));
  EXPECT_EQ(dom::child(tree, 0), result[1]);  // the same node, shared
}

TEST(NodeLifetime, SharedNodesOutliveTheirTree) {
  XmlNode shared = labelled("a", 5, {dom::newText("link")});
  XmlNode first = element("div", {shared});
  XmlNode second = element("div", {shared});
  // After these two releases only the second parent holds the link, which must still have its own
  // child.
  shared = nullptr;
  first = nullptr;
  ASSERT_EQ(dom::len(second), 1);
  EXPECT_EQ(dom::text(dom::child(dom::child(second, 0), 0)), "link");

  // A search result keeps its node (and what is below it) after the root goes.
  XmlNode root = element("body", {element("div", {labelled("a", 1, {element("b")})})});
  std::vector<XmlNode> found = dom::findAll(root, "a");
  dom::StringTable table = dom::newStringTable({{"href", "/x"}});
  // Set on the found node while it is still in the tree. As the node is shared, the table must be
  // there after the root has gone.
  dom::setAttrs(found.at(0), table);
  root = nullptr;
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(dom::clientData(found[0]), 1);
  EXPECT_EQ(dom::tag(dom::child(found[0], 0)), "b");
  EXPECT_EQ(dom::attrs(found[0]), table);
}

TEST(NodeLifetime, ANodeTwiceInOneTreeIsReleasedOnce) {
  XmlNode leaf = element("i", {dom::newText("x")});
  // The leaf hangs in three places, once under the div and twice under the p. Each place holds a
  // handle of its own, and only the last one given up may free the leaf.
  XmlNode root = element("div", {leaf, element("p", {leaf, leaf})});
  leaf = nullptr;
  root = nullptr;  // a double release would show under the address sanitizer
}

TEST(NodeLifetime, ReleasingAVeryDeepTreeDoesNotRecurse) {
  // A release that called itself once per level would need 200000 nested calls, far more than an
  // ordinary stack holds.
  constexpr int kDepth = 200000;
  XmlNode root = element("div");
  XmlNode innermost = root;
  for (int i = 0; i < kDepth; ++i) {
    XmlNode next = element(i % 2 ? "div" : "span", {dom::newText("t")});
    // Each level has a text and a table besides the next element, so the release has to deal with
    // more than a bare chain.
    dom::setAttrs(next, dom::newStringTable({{"id", std::to_string(i)}}));
    dom::add(innermost, next);
    innermost = next;
  }
  // The deepest element is still held when the chain above it goes, so the release must stop there
  // and leave it with its child.
  XmlNode kept = innermost;
  innermost = nullptr;
  root = nullptr;
  EXPECT_EQ(dom::text(dom::child(kept, 0)), "t");
}

// The walks that recurse once per level: the search and the renderer.
struct DeepWalk {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*walk)(const XmlNode& tree);
};
const DeepWalk kDeepWalks[] = {
    {"findAll", [](const XmlNode& tree) { (void)dom::findAll(tree, "a"); }},
    {"toString", [](const XmlNode& tree) { (void)dom::toString(tree); }},
};

TEST(DeepTrees, WalksWithinTheCallLimitFinishTheTree) {
  const XmlNode tree = chainOfDivs(1500);
  // Since the start node is not counted, the 1500 divs all lie below it. The single a sits among
  // them, and finding and rendering it shows that the walk got that far down.
  EXPECT_EQ(dom::findAll(tree, "div").size(), 1500U);
  EXPECT_EQ(dom::findAll(tree, "a").size(), 1U);
  const std::string rendered = dom::toString(tree);
  EXPECT_NE(rendered.find("<a />"), std::string::npos);
  EXPECT_TRUE(rendered.ends_with("</div>"));
}

// The limit lies between the 1500 levels that pass above and the 3000 here. EXPECT_EXIT runs the
// walk in a child process, so its exit with code 1 leaves this one free to try the next row.
TEST(DeepTreesDeathTest, WalksDeeperThanTheCallLimitStopCleanly) {
  const XmlNode tree = chainOfDivs(3000);
  for (const DeepWalk& row : kDeepWalks) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(row.walk(tree), ::testing::ExitedWithCode(1), "call depth limit reached");
  }
}

}  // namespace
