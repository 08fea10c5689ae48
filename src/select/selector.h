// CSS selectors over the document tree: a selector list is compiled once into
// compound selectors stored right to left, then matched against every element
// of a tree in one document-order walk that starts each test at the candidate
// and moves outward (parent, ancestors, earlier siblings). Also the collapsed
// text content of a node, which :contains() looks in.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/failure.h"
#include "dom/xmltree.h"

namespace css {

// How a compound selector relates to the one written on its left.
enum class Combinator : uint8_t { descendant, child, nextSibling, laterSibling };

// The conditions a compound selector is made of, listed once.
#define CSS_SIMPLE_KINDS(X)                                                                 \
  X(type) X(id) X(className) X(attrExists) X(attrEquals) X(attrIncludes) X(attrDashMatch)   \
  X(attrPrefix) X(attrSuffix) X(attrSubstring) X(root) X(empty) X(firstChild) X(lastChild)  \
  X(onlyChild) X(firstOfType) X(lastOfType) X(onlyOfType) X(nthChild) X(nthLastChild)      \
  X(nthOfType) X(nthLastOfType) X(notList) X(isList) X(has) X(contains) X(scope) X(never)

enum class SimpleKind : uint8_t {
#define CSS_SIMPLE_ENUM(name) name,
  CSS_SIMPLE_KINDS(CSS_SIMPLE_ENUM)
#undef CSS_SIMPLE_ENUM
};

// One condition. `name` is the tag, id, class or attribute name (tags and
// attribute names lower-cased); `value` the attribute value or the text of
// :contains(). For the nth forms, the element's position p (from 1) matches
// when p = a*n + b for some n >= 0. `list` is the selector list of :not(),
// :is(), :where(), :has() and of `of S`, else -1.
struct SimpleSelector {
  SimpleKind kind = SimpleKind::never;
  bool ignoreCase = false;  // the attribute selector's `i` flag
  int64_t a = 0;
  int64_t b = 0;
  int32_t list = -1;
  int32_t ofSlot = -1;  // nth with `of S`: its cache slot in the matcher
  std::string name;
  std::string value;
};

// A compound selector: its conditions, and how it relates to the compound
// stored after it (the one written on its left). `slot` numbers the memo the
// matcher keeps for a descendant or later-sibling combinator, else -1.
struct CompoundSelector {
  uint32_t firstSimple = 0;
  uint32_t simpleCount = 0;
  Combinator left = Combinator::descendant;
  int32_t slot = -1;
};

// A complex selector: its compounds, the rightmost first. A relative one (the
// argument of :has()) has `anchor`, the combinator between its leftmost
// compound and the element :has() is tested on; `reach` is how many levels
// below that element (or its following siblings) a match can lie, -1 for any;
// `nextSiblingOnly` says a match lies at or below the element's next sibling.
struct ComplexSelector {
  uint32_t firstCompound = 0;
  uint32_t compoundCount = 0;
  bool isRelative = false;
  bool nextSiblingOnly = false;
  Combinator anchor = Combinator::descendant;
  int32_t reach = -1;
};

// A selector list: the complex selectors listItems[first .. first + count).
struct SelectorListRange {
  uint32_t first = 0;
  uint32_t count = 0;
};

// A compiled selector list. Plain value, movable; cheap to match many times.
struct Selector {
  std::vector<SimpleSelector> simples;
  std::vector<CompoundSelector> compounds;
  std::vector<ComplexSelector> complexes;
  std::vector<uint32_t> listItems;
  std::vector<SelectorListRange> lists;
  int32_t top = -1;  // the list that was compiled
  int32_t descendantSlots = 0;
  int32_t siblingSlots = 0;
  int32_t ofSlots = 0;
};

// A selector that does not compile: `column` is 1-based (byte offset + 1)
// where the problem is, `expected` says what was expected there.
// The message is "bad selector at column N: <expected>".
struct SelectorError : base::ValueError {
  SelectorError(int64_t column, std::string expected);
  int64_t column;
  std::string expected;
};

// The most selectors nested in one another's parentheses.
inline constexpr int kMostNesting = 64;
// The most compound selectors on one path through the nesting (the chain of a
// complex selector plus those of the selectors around it); matching recurses
// at most once per compound on that path.
inline constexpr int kMostChainedCompounds = 256;

Selector compileSelector(std::string_view text);  // raises SelectorError

// A selector relative to an element given when it is matched (the row of a
// record), read as the argument of :has() with that element as its anchor:
// `h2` and `div a` lie below it (the `div` too), `> a` is a child; a leading
// `+` or `~` is refused, as nothing beside the element belongs to it. A
// selector beginning with `:scope` is the element itself and what follows
// from it; an empty one is the element itself. Raises SelectorError.
Selector compileRelativeSelector(std::string_view text);

// Whether the root handed to forEachMatch is an element the reader added
// around several top-level nodes.
enum class RootIsWrapper : bool { No, Yes };

// A non-owning reference to a callable taking const dom::XmlNode&; the
// callable must outlive the call it is passed to.
class MatchSink {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MatchSink> &&
             std::is_invocable_v<F&, const dom::XmlNode&>)
  MatchSink(F&& callable) noexcept  // NOLINT: converts like a function reference
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, const dom::XmlNode& node) {
          (*static_cast<std::remove_reference_t<F>*>(object))(node);
        }) {}

  void operator()(const dom::XmlNode& node) const { call_(object_, node); }

 private:
  void* object_;
  void (*call_)(void*, const dom::XmlNode&);
};

// Calls sink(element) once for every element matching `selector`, in
// document order. With RootIsWrapper::Yes the root is never matched and never
// counts as a parent; its element children are the roots (siblings of one
// another, each matching :root). With No, `root` is the one root.
void forEachMatch(const Selector& selector, const dom::XmlNode& root, RootIsWrapper wrapper,
                  MatchSink sink);

// Matches a selector made by compileRelativeSelector inside one element
// after another (the rows of a page), reusing its buffers from one row to
// the next. Inside a row, the row is the scope: it has no parent nor
// siblings, and :root matches nothing.
class ScopedMatcher {
 public:
  explicit ScopedMatcher(const Selector& selector);
  ~ScopedMatcher();
  ScopedMatcher(const ScopedMatcher&) = delete;
  ScopedMatcher& operator=(const ScopedMatcher&) = delete;

  enum class Take : bool { first, every };
  // Calls sink(element) for the first element of `row`'s subtree (the row
  // included) that matches, or for every one, in document order.
  void forEachMatchWithin(const dom::XmlNode& row, Take take, MatchSink sink);
  // Called from the sink: no more matches are wanted from this row.
  void stop();
  // Elements tested so far, for tests of the cost.
  size_t tested() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A selector made by compileRelativeSelector whose members are each one
// compound of conditions on the element alone, tested at any element of a
// tree for a row that encloses it: what the test needs of the row is only
// how far above the element it is. Lets the rows of a tree be read in one
// walk however they nest.
class PlainRelativeTest {
 public:
  static bool isPlain(const Selector& selector);
  explicit PlainRelativeTest(const Selector& selector);  // keeps a reference
  ~PlainRelativeTest();
  PlainRelativeTest(const PlainRelativeTest&) = delete;
  PlainRelativeTest& operator=(const PlainRelativeTest&) = delete;

  // Around the tests of one tree (whose texts :contains() reads).
  void beginTree(const dom::XmlNode& root);
  void endTree();
  // Whether `element` matches for a row `depthBelowRow` levels above it:
  // 0 for the row itself, 1 for its parent, 2 for anything higher.
  bool matches(const dom::XmlNode& element, uint32_t depthBelowRow);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A selector made by compileSelector whose members are each one compound
// of conditions on the element alone, none of them :root or :scope (`div`,
// `.product`, `tr[data-id]`): any element can be tested on its own, as a
// walk of one's own reaches it.
class PlainSelectorTest {
 public:
  static bool isPlain(const Selector& selector);
  explicit PlainSelectorTest(const Selector& selector);  // keeps a reference
  ~PlainSelectorTest();
  PlainSelectorTest(const PlainSelectorTest&) = delete;
  PlainSelectorTest& operator=(const PlainSelectorTest&) = delete;

  // Around the tests of one tree (whose texts :contains() reads).
  void beginTree(const dom::XmlNode& root);
  void endTree();
  bool matches(const dom::XmlNode& element);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A non-owning reference to a callable taking (size_t, const dom::XmlNode&).
class IndexedMatchSink {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, IndexedMatchSink> &&
             std::is_invocable_v<F&, size_t, const dom::XmlNode&>)
  IndexedMatchSink(F&& callable) noexcept  // NOLINT: converts like a function reference
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* object, size_t index, const dom::XmlNode& node) {
          (*static_cast<std::remove_reference_t<F>*>(object))(index, node);
        }) {}

  void operator()(size_t index, const dom::XmlNode& node) const { call_(object_, index, node); }

 private:
  void* object_;
  void (*call_)(void*, size_t, const dom::XmlNode&);
};

// Several selectors made by compileRelativeSelector, matched inside one row
// after another. When each is made of compounds that look at an element
// alone (`a`, `> h1`, `img[src]`), the row is walked once for all of them.
// Keeps pointers to the selectors, which must outlive it.
class ScopedMatcherSet {
 public:
  explicit ScopedMatcherSet(std::span<const Selector* const> selectors);
  ~ScopedMatcherSet();
  ScopedMatcherSet(const ScopedMatcherSet&) = delete;
  ScopedMatcherSet& operator=(const ScopedMatcherSet&) = delete;

  // Calls sink(k, element) for the first match of selector k inside `row`
  // (the row included), or for every one as takes[k] says; each selector's
  // matches come in document order.
  void forEachMatchWithin(const dom::XmlNode& row, std::span<const ScopedMatcher::Take> takes,
                          IndexedMatchSink sink);
  // Called from the sink: selector k wants no more matches from this row.
  void stop(size_t k);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace css
