// The selector matcher. The tree has no parent links, so the walk keeps the
// path from the root to the current element as a stack of frames; an element
// is named by its parent's frame and its index among that parent's children,
// which gives its parent, its ancestors and its earlier siblings.
//
// A complex selector is tried at the candidate with its rightmost compound
// and moves outward through the combinators. What would make that costly is
// kept per frame and computed at most once per frame:
// - for each descendant combinator, whether the frame's element or one of its
//   ancestors matches what lies left of the combinator;
// - for each later-sibling combinator, the first child of the frame that
//   matches what lies left of it;
// - the positions of the frame's children among their element siblings and
//   among those of their type, and among the siblings matching an `of S`.
//
// :has() searches below its element (or below its following siblings) by
// pushing frames on top of the stack whose parent links lead back into the
// stack, so the elements found there keep their real ancestors. The search
// state says which elements lie in the searched region; the combinators of a
// relative selector never leave it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/segmentedstack.h"
#include "dom/hashes.h"
#include "dom/treetext.h"
#include "select/selector.h"

namespace css {
namespace {

constexpr int32_t kNoFrame = -1;

// An element: the handle in its parent's children (or the root handle), the
// frame of its parent (kNoFrame for a root that has none) and its index.
struct Element {
  const dom::XmlNode* handle;
  int32_t parent;
  uint32_t index;
};

// Positions (from 1) of a frame's children among those matching one `of S`;
// 0 for a child that does not match.
struct OfCache {
  int32_t slot = -1;
  uint32_t count = 0;
  std::vector<uint32_t> positions;
};

// One element of the current path. Kept small: the path is as long as the
// page is deep.
struct Frame {
  const dom::XmlNode* handle = nullptr;
  int32_t parent = kNoFrame;
  uint32_t index = 0;
  uint32_t cursor = 0;  // the next child the walk visits
  bool isWrapper = false;
};

// The places of a frame's children, filled on first need, for the
// structural pseudo-classes only.
struct Structure {
  bool ready = false;
  // Per child: index among element siblings and among those of its type,
  // and the number of its type.
  uint32_t elementCount = 0;
  std::vector<uint32_t> elementIndex;
  std::vector<uint32_t> typeIndex;
  std::vector<uint32_t> typeCount;
  uint32_t ofUsed = 0;  // ofCaches[0 .. ofUsed) belong to the current element
  std::vector<OfCache> ofCaches;
};

// What one :has() search covers.
struct Region {
  int32_t base;          // frames from here on were pushed by the search
  int32_t anchorParent;  // the frame of the parent of the element :has() is on
  uint32_t anchorIndex;
  uint32_t nextSibling;  // index of that element's next element sibling
};

// Which relative selectors of a :has() list are tried: those whose
// leftmost compound lies below its element or beside it (a later sibling).
enum class Side : bool { below, beside };

const dom::XmlNodeObj& node(const Element& e) { return **e.handle; }

bool equalValues(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? base::equalsIgnoreCaseAscii(a, b) : a == b;
}

// Whether the whitespace-separated list `list` holds `word`.
bool hasWord(std::string_view list, std::string_view word, bool ignoreCase) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && base::isAsciiWhitespace(list[i])) ++i;
    size_t end = i;
    while (end < list.size() && !base::isAsciiWhitespace(list[end])) ++end;
    if (end > i && equalValues(list.substr(i, end - i), word, ignoreCase)) return true;
    i = end;
  }
  return false;
}

// Whether some attribute named `lowerName` (compared without case) has a
// value passing `test`. A table that compares keys exactly may hold the name
// in several letter cases; each of them counts.
template <class Test>
bool anyAttribute(const dom::XmlNodeObj& n, std::string_view lowerName, Test test) {
  const dom::StringTable& table = n.parts.attrs();
  if (!table) return false;
  const std::optional<std::string_view> exact = dom::findValue(*table, lowerName);
  if (exact && test(*exact)) return true;
  if (table->matchMode != dom::caseSensitive) return false;
  for (const dom::TableSlot& pair : dom::pairs(*table)) {
    if (pair.key != lowerName && base::equalsIgnoreCaseAscii(pair.key, lowerName) && test(pair.value)) return true;
  }
  return false;
}

bool isEmptyElement(const dom::XmlNodeObj& n) {
  for (const dom::XmlNode& child : n.parts) {
    switch (child->k) {
      case dom::xnElement:
      case dom::xnEntity:
        return false;
      case dom::xnComment:
        break;
      case dom::xnText:
      case dom::xnVerbatimText:
      case dom::xnCData:
        if (!child->fText.view().empty()) return false;
        break;
    }
  }
  return true;
}

// Whether position `p` (from 1) is a*n + b for some n >= 0.
bool isNth(int64_t a, int64_t b, int64_t p) {
  if (a == 0) return p == b;
  const int64_t d = p - b;
  return d % a == 0 && d / a >= 0;
}

class Matcher {
 public:
  explicit Matcher(const Selector& selector) : sel_(selector) { weighPlainTop(); }

  void run(const dom::XmlNode& root, RootIsWrapper wrapper, MatchSink sink) {
    if (!root || root->k != dom::xnElement || sel_.top < 0) return;
    texts_.reset(root);
    if (wrapper == RootIsWrapper::Yes) {
      frames_[push(&root, kNoFrame, 0)].isWrapper = true;
    } else {
      if (matchesList(Element{&root, kNoFrame, 0}, sel_.top)) sink(root);
      push(&root, kNoFrame, 0);
    }
    while (used_ > 0) {
      const int32_t f = used_ - 1;
      Frame& frame = frames_[f];
      const dom::XmlNodeObj& parent = **frame.handle;
      if (frame.cursor == parent.parts.size()) {
        --used_;
        continue;
      }
      const uint32_t j = frame.cursor++;
      const dom::XmlNode& child = parent.parts[j];
      if (child->k != dom::xnElement) continue;
      if (matchesList(Element{&child, f, j}, sel_.top)) sink(child);
      if (!child->parts.empty()) push(&child, f, j);
    }
  }

  // Matches inside `row` only, the row being the scope; the relative
  // selectors of the top list are anchored at it as :has() anchors its own.
  void runWithin(const dom::XmlNode& row, ScopedMatcher::Take take, MatchSink sink) {
    if (!row || row->k != dom::xnElement || sel_.top < 0) return;
    if (plainTop_) {
      runPlainWithin(row, take, sink);
      return;
    }
    scope_ = row.get();
    scopeHandle_ = &row;
    textsReady_ = false;
    used_ = 0;
    Region region{0, kNoFrame, 0, UINT32_MAX};
    region_ = &region;
    const bool every = take == ScopedMatcher::Take::every;
    ++tested_;
    bool done = false;
    stopped_ = false;
    if (matchesTop(Element{&row, kNoFrame, 0})) {
      sink(row);
      done = !every || stopped_;
    }
    if (!done) push(&row, kNoFrame, 0);
    while (used_ > 0) {
      const int32_t f = used_ - 1;
      Frame& frame = frames_[f];
      const dom::XmlNodeObj& parent = **frame.handle;
      if (frame.cursor == parent.parts.size()) {
        --used_;
        continue;
      }
      const uint32_t j = frame.cursor++;
      const dom::XmlNode& child = parent.parts[j];
      if (child->k != dom::xnElement) continue;
      ++tested_;
      if (matchesTop(Element{&child, f, j})) {
        sink(child);
        if (!every || stopped_) break;
      }
      if (!child->parts.empty()) push(&child, f, j);
    }
    used_ = 0;
    region_ = nullptr;
    scope_ = nullptr;
    if (textsReady_) texts_.clear();
  }

  // The same for a top list whose members are each one compound of
  // conditions on the element alone (`a`, `> h1.title`, `:scope`): no frames
  // are needed, only a walk.
  void runPlainWithin(const dom::XmlNode& row, ScopedMatcher::Take take, MatchSink sink) {
    beginPlainRow(row);
    const bool every = take == ScopedMatcher::Take::every;
    bool done = false;
    if (matchesPlainAt(row, 0)) {
      sink(row);
      done = !every || stopped_;
    }
    plainWalk_.clear();
    if (!done) plainWalk_.push_back({row.get(), 0});
    while (!plainWalk_.empty()) {
      PlainEntry& top = plainWalk_.back();
      if (top.next == top.node->parts.size()) {
        plainWalk_.pop_back();
        continue;
      }
      const dom::XmlNode& child = top.node->parts[top.next++];
      if (child->k != dom::xnElement) continue;
      const auto depth = static_cast<uint32_t>(plainWalk_.size());
      if (matchesPlainAt(child, depth)) {
        sink(child);
        if (!every || stopped_) break;
      }
      if (!child->parts.empty() && (plainDepth_ < 0 || depth < static_cast<uint32_t>(plainDepth_))) {
        plainWalk_.push_back({child.get(), 0});
      }
    }
    endPlainRow();
  }

  bool isPlain() const { return plainTop_; }
  void beginPlainRow(const dom::XmlNode& row) {
    scope_ = row.get();
    scopeHandle_ = &row;
    textsReady_ = false;
    stopped_ = false;
  }
  void endPlainRow() {
    scope_ = nullptr;
    if (textsReady_) texts_.clear();
  }
  bool stopped() const { return stopped_; }

  // For tests of a plain top list at any element of a tree, by its depth
  // below the row (0: the row itself, 1: a child, 2: deeper).
  void beginTree(const dom::XmlNode& root) {
    texts_.reset(root);
    textsReady_ = true;
  }
  bool matchesPlainBelowRow(const dom::XmlNode& handle, uint32_t depth) {
    scope_ = depth == 0 ? handle.get() : nullptr;
    rowElsewhere_ = depth != 0;
    const bool found = matchesPlainAt(handle, depth);
    scope_ = nullptr;
    rowElsewhere_ = false;
    return found;
  }
  void endTree() {
    texts_.clear();
    textsReady_ = false;
  }

  // Whether the top list is plain and none of its members asks where the
  // element stands (:root, :scope): then any element of a tree can be
  // tested alone.
  bool isPlainAnywhere() const {
    if (!plainTop_) return false;
    const SelectorListRange range = sel_.lists[static_cast<size_t>(sel_.top)];
    for (uint32_t i = 0; i < range.count; ++i) {
      const ComplexSelector& complex = sel_.complexes[sel_.listItems[range.first + i]];
      if (complex.isRelative) return false;
      const CompoundSelector& compound = sel_.compounds[complex.firstCompound];
      for (uint32_t k = 0; k < compound.simpleCount; ++k) {
        const SimpleKind kind = sel_.simples[compound.firstSimple + k].kind;
        if (kind == SimpleKind::root || kind == SimpleKind::scope) return false;
      }
    }
    return true;
  }
  bool matchesPlainAnywhere(const dom::XmlNode& handle) {
    const Element e{&handle, kNoFrame, 0};
    const SelectorListRange range = sel_.lists[static_cast<size_t>(sel_.top)];
    for (uint32_t i = 0; i < range.count; ++i) {
      const ComplexSelector& complex = sel_.complexes[sel_.listItems[range.first + i]];
      if (matchesCompound(e, sel_.compounds[complex.firstCompound])) return true;
    }
    return false;
  }
  // Whether the element `depth` levels below the row (0: the row) matches a
  // member of a plain top list.
  bool matchesPlainAt(const dom::XmlNode& handle, uint32_t depth) {
    ++tested_;
    if (plainDepth_ >= 0 && depth > static_cast<uint32_t>(plainDepth_)) return false;
    const Element e{&handle, kNoFrame, 0};
    const SelectorListRange range = sel_.lists[static_cast<size_t>(sel_.top)];
    for (uint32_t i = 0; i < range.count; ++i) {
      const ComplexSelector& complex = sel_.complexes[sel_.listItems[range.first + i]];
      if (complex.isRelative && (depth == 0 || (complex.anchor == Combinator::child && depth != 1))) continue;
      if (matchesCompound(e, sel_.compounds[complex.firstCompound])) return true;
    }
    return false;
  }

  size_t tested() const { return tested_; }
  void stop() { stopped_ = true; }

 private:
  // Whether every member of the top list is one compound whose conditions
  // look at the element alone, and how deep below the row they reach.
  void weighPlainTop() {
    if (sel_.top < 0) return;
    const SelectorListRange range = sel_.lists[static_cast<size_t>(sel_.top)];
    int32_t depth = 0;
    for (uint32_t i = 0; i < range.count; ++i) {
      const ComplexSelector& complex = sel_.complexes[sel_.listItems[range.first + i]];
      if (complex.compoundCount != 1) return;
      if (complex.isRelative && complex.anchor != Combinator::descendant && complex.anchor != Combinator::child) return;
      const CompoundSelector& compound = sel_.compounds[complex.firstCompound];
      for (uint32_t k = 0; k < compound.simpleCount; ++k) {
        switch (sel_.simples[compound.firstSimple + k].kind) {
          case SimpleKind::type:
          case SimpleKind::id:
          case SimpleKind::className:
          case SimpleKind::attrExists:
          case SimpleKind::attrEquals:
          case SimpleKind::attrIncludes:
          case SimpleKind::attrDashMatch:
          case SimpleKind::attrPrefix:
          case SimpleKind::attrSuffix:
          case SimpleKind::attrSubstring:
          case SimpleKind::root:
          case SimpleKind::scope:
          case SimpleKind::empty:
          case SimpleKind::contains:
          case SimpleKind::never:
            break;
          default:
            return;
        }
      }
      if (!complex.isRelative) {
        depth = std::max(depth, 0);
      } else if (complex.anchor == Combinator::child) {
        depth = depth < 0 ? depth : std::max(depth, 1);
      } else {
        depth = -1;
      }
    }
    plainTop_ = true;
    plainDepth_ = depth;
  }

  bool matchesTop(const Element& e) {
    const SelectorListRange range = sel_.lists[static_cast<size_t>(sel_.top)];
    for (uint32_t i = 0; i < range.count; ++i) {
      if (matchesFrom(e, sel_.complexes[sel_.listItems[range.first + i]], 0)) return true;
    }
    return false;
  }

  int32_t push(const dom::XmlNode* handle, int32_t parent, uint32_t index) {
    const int32_t f = used_++;
    if (static_cast<size_t>(f) == frames_.size()) {
      frames_.emplace_back(handle, parent, index, 0u, false);
    } else {
      frames_[f] = Frame{handle, parent, index, 0, false};
    }
    if (static_cast<size_t>(f) < structures_.size()) {
      structures_[f].ready = false;
      structures_[f].ofUsed = 0;
    }
    const size_t descendantSlots = static_cast<size_t>(sel_.descendantSlots);
    if (descendantSlots > 0) {
      const size_t from = static_cast<size_t>(f) * descendantSlots;
      if (descendantMemo_.size() < from + descendantSlots) descendantMemo_.resize(from + descendantSlots);
      std::fill_n(descendantMemo_.begin() + static_cast<ptrdiff_t>(from), descendantSlots, kUnknown);
    }
    const size_t siblingSlots = static_cast<size_t>(sel_.siblingSlots);
    if (siblingSlots > 0) {
      const size_t from = static_cast<size_t>(f) * siblingSlots;
      if (siblingFound_.size() < from + siblingSlots) {
        siblingFound_.resize(from + siblingSlots);
        siblingScanned_.resize(from + siblingSlots);
      }
      std::fill_n(siblingFound_.begin() + static_cast<ptrdiff_t>(from), siblingSlots, kNotFound);
      std::fill_n(siblingScanned_.begin() + static_cast<ptrdiff_t>(from), siblingSlots, 0u);
    }
    return f;
  }

  Element frameElement(int32_t f) const {
    return Element{frames_[f].handle, frames_[f].parent, frames_[f].index};
  }

  bool parentOf(const Element& e, Element& parent) const {
    if (e.parent == kNoFrame || frames_[e.parent].isWrapper) return false;
    parent = frameElement(e.parent);
    return true;
  }

  bool previousSiblingOf(const Element& e, Element& sibling) const {
    if (e.parent == kNoFrame) return false;
    const dom::ElementParts& children = (*frames_[e.parent].handle)->parts;
    for (uint32_t j = e.index; j-- > 0;) {
      if (children[j]->k == dom::xnElement) {
        sibling = Element{&children[j], e.parent, j};
        return true;
      }
    }
    return false;
  }

  // Whether `e` lies where the relative selector being searched may reach.
  bool inRegion(const Element& e) const {
    return e.parent >= region_->base ||
           (e.parent == region_->anchorParent && e.index > region_->anchorIndex);
  }

  bool relatesToAnchor(const Element& e, Combinator anchor) const {
    switch (anchor) {
      case Combinator::descendant:
        return e.parent >= region_->base;
      case Combinator::child:
        return e.parent == region_->base;
      case Combinator::nextSibling:
        return e.parent == region_->anchorParent && e.index == region_->nextSibling;
      case Combinator::laterSibling:
        return e.parent == region_->anchorParent && e.index > region_->anchorIndex;
    }
    return false;
  }

  bool matchesList(const Element& e, int32_t list) {
    const SelectorListRange range = sel_.lists[static_cast<size_t>(list)];
    for (uint32_t i = 0; i < range.count; ++i) {
      if (matchesFrom(e, sel_.complexes[sel_.listItems[range.first + i]], 0)) return true;
    }
    return false;
  }

  // Whether `e` matches compound `k` of `complex` and everything left of it.
  bool matchesFrom(Element e, const ComplexSelector& complex, uint32_t k) {
    for (;;) {
      const CompoundSelector& compound = sel_.compounds[complex.firstCompound + k];
      if (!matchesCompound(e, compound)) return false;
      if (k + 1 == complex.compoundCount) {
        return !complex.isRelative || relatesToAnchor(e, complex.anchor);
      }
      Element next{};
      switch (compound.left) {
        case Combinator::child:
          if (!parentOf(e, next) || (complex.isRelative && !inRegion(next))) return false;
          break;
        case Combinator::nextSibling:
          if (!previousSiblingOf(e, next) || (complex.isRelative && !inRegion(next))) return false;
          break;
        case Combinator::descendant:
          return hasMatchingAncestor(e, complex, k + 1, compound.slot);
        case Combinator::laterSibling:
          return hasMatchingEarlierSibling(e, complex, k + 1, compound.slot);
      }
      e = next;
      ++k;
    }
  }

  // Whether an ancestor of `e` matches compound `k` of `complex` onward. The
  // answer for "this frame or an ancestor" is kept in every frame passed.
  bool hasMatchingAncestor(const Element& e, const ComplexSelector& complex, uint32_t k, int32_t slot) {
    const size_t slots = static_cast<size_t>(sel_.descendantSlots);
    const int32_t start = e.parent;
    int32_t f = start;
    bool found = false;
    for (;;) {
      if (f == kNoFrame || frames_[f].isWrapper) break;
      const Element ancestor = frameElement(f);
      if (complex.isRelative && !inRegion(ancestor)) break;
      const uint8_t known = descendantMemo_[static_cast<size_t>(f) * slots + static_cast<size_t>(slot)];
      if (known != kUnknown) {
        found = known == kYes;
        break;
      }
      if (matchesFrom(ancestor, complex, k)) {
        found = true;
        descendantMemo_[static_cast<size_t>(f) * slots + static_cast<size_t>(slot)] = kYes;
        break;
      }
      f = frames_[f].parent;
    }
    for (int32_t g = start; g != f; g = frames_[g].parent) {
      descendantMemo_[static_cast<size_t>(g) * slots + static_cast<size_t>(slot)] = found ? kYes : kNo;
    }
    return found;
  }

  // Whether an earlier element sibling of `e` matches compound `k` of
  // `complex` onward. The parent's frame keeps the first child that does and
  // how far its children were tried.
  bool hasMatchingEarlierSibling(const Element& e, const ComplexSelector& complex, uint32_t k,
                                 int32_t slot) {
    if (e.parent == kNoFrame) return false;
    const int32_t p = e.parent;
    const dom::ElementParts& children = (*frames_[p].handle)->parts;
    if (complex.isRelative && p < region_->base) {
      // Siblings of the element :has() is on: those after it are in the
      // region, and the answer depends on that element, so nothing is kept.
      for (uint32_t j = e.index; j > region_->anchorIndex + 1;) {
        --j;
        if (children[j]->k == dom::xnElement && matchesFrom(Element{&children[j], p, j}, complex, k)) {
          return true;
        }
      }
      return false;
    }
    const size_t at = static_cast<size_t>(p) * static_cast<size_t>(sel_.siblingSlots) +
                      static_cast<size_t>(slot);
    if (siblingFound_[at] != kNotFound) return siblingFound_[at] < e.index;
    for (uint32_t j = siblingScanned_[at]; j < e.index; ++j) {
      if (children[j]->k == dom::xnElement && matchesFrom(Element{&children[j], p, j}, complex, k)) {
        siblingFound_[at] = j;
        siblingScanned_[at] = j + 1;
        return true;
      }
      siblingScanned_[at] = j + 1;
    }
    return false;
  }

  bool matchesCompound(const Element& e, const CompoundSelector& compound) {
    for (uint32_t i = 0; i < compound.simpleCount; ++i) {
      if (!matchesSimple(e, sel_.simples[compound.firstSimple + i])) return false;
    }
    return true;
  }

  Structure& structureOf(int32_t p) {
    if (structures_.size() <= static_cast<size_t>(p)) structures_.resize(static_cast<size_t>(p) + 1);
    return structures_[static_cast<size_t>(p)];
  }

  void prepareStructure(int32_t p) {
    Structure& frame = structureOf(p);
    if (frame.ready) return;
    const dom::ElementParts& children = (*frames_[p].handle)->parts;
    const size_t n = children.size();
    frame.elementIndex.resize(n);
    frame.typeIndex.resize(n);
    frame.typeCount.resize(n);
    typeOwner_.resize(n);
    uint32_t count = 0;
    for (size_t j = 0; j < n; ++j) {
      if (children[j]->k == dom::xnElement) frame.elementIndex[j] = count++;
    }
    frame.elementCount = count;
    // Children of one type are counted under the first of them, found
    // through a small open-addressing table of first children by tag.
    size_t tableSize = 8;
    while (tableSize < 2 * static_cast<size_t>(count)) tableSize *= 2;
    typeTable_.assign(tableSize, kNoChild);
    const size_t mask = tableSize - 1;
    for (size_t j = 0; j < n; ++j) {
      if (children[j]->k != dom::xnElement) continue;
      const std::string_view tag = children[j]->fText.view();
      size_t h = static_cast<size_t>(dom::hashIgnoreCase(tag)) & mask;
      while (typeTable_[h] != kNoChild &&
             !base::equalsIgnoreCaseAscii(children[typeTable_[h]]->fText.view(), tag)) {
        h = (h + 1) & mask;
      }
      if (typeTable_[h] == kNoChild) {
        typeTable_[h] = static_cast<uint32_t>(j);
        frame.typeCount[j] = 0;
      }
      const uint32_t owner = typeTable_[h];
      typeOwner_[j] = owner;
      frame.typeIndex[j] = frame.typeCount[owner]++;
    }
    for (size_t j = 0; j < n; ++j) {
      if (children[j]->k == dom::xnElement) frame.typeCount[j] = frame.typeCount[typeOwner_[j]];
    }
    frame.ready = true;
  }

  // Index (from 0) and count among element siblings, or among those of the
  // same type.
  struct Place {
    uint32_t index;
    uint32_t count;
  };
  Place childPlace(const Element& e) {
    if (e.parent == kNoFrame) return {0, 1};
    prepareStructure(e.parent);
    const Structure& frame = structures_[static_cast<size_t>(e.parent)];
    return {frame.elementIndex[e.index], frame.elementCount};
  }
  Place typePlace(const Element& e) {
    if (e.parent == kNoFrame) return {0, 1};
    prepareStructure(e.parent);
    const Structure& frame = structures_[static_cast<size_t>(e.parent)];
    return {frame.typeIndex[e.index], frame.typeCount[e.index]};
  }

  // Position (from 1) among the siblings matching list `s.list` and their
  // number; position 0 when `e` does not match it.
  Place ofPlace(const Element& e, const SimpleSelector& s) {
    if (e.parent == kNoFrame) {
      return matchesList(e, s.list) ? Place{1, 1} : Place{0, 0};
    }
    const int32_t p = e.parent;
    {
      const Structure& structure = structureOf(p);
      for (uint32_t i = 0; i < structure.ofUsed; ++i) {
        const OfCache& cache = structure.ofCaches[i];
        if (cache.slot == s.ofSlot) return {cache.positions[e.index], cache.count};
      }
    }
    // The structures may move while the list is matched below (a :has()
    // inside it pushes frames): each is found again by its frame.
    const uint32_t at = structures_[static_cast<size_t>(p)].ofUsed++;
    if (at == structures_[static_cast<size_t>(p)].ofCaches.size()) {
      structures_[static_cast<size_t>(p)].ofCaches.emplace_back();
    }
    const dom::ElementParts& children = (*frames_[p].handle)->parts;
    {
      OfCache& cache = structures_[static_cast<size_t>(p)].ofCaches[at];
      cache.slot = -2;  // not to be found while it is being filled
      cache.count = 0;
      cache.positions.assign(children.size(), 0);
    }
    uint32_t count = 0;
    for (uint32_t j = 0; j < children.size(); ++j) {
      if (children[j]->k == dom::xnElement && matchesList(Element{&children[j], p, j}, s.list)) {
        structures_[static_cast<size_t>(p)].ofCaches[at].positions[j] = ++count;
      }
    }
    OfCache& cache = structures_[static_cast<size_t>(p)].ofCaches[at];
    cache.slot = s.ofSlot;
    cache.count = count;
    return {cache.positions[e.index], count};
  }

  bool matchesNth(const Element& e, const SimpleSelector& s) {
    int64_t position = 0;
    if (s.kind == SimpleKind::nthChild || s.kind == SimpleKind::nthLastChild) {
      const bool fromEnd = s.kind == SimpleKind::nthLastChild;
      if (s.list >= 0) {
        const Place place = ofPlace(e, s);
        if (place.index == 0) return false;
        position = fromEnd ? int64_t{place.count} - place.index + 1 : int64_t{place.index};
      } else {
        const Place place = childPlace(e);
        position = fromEnd ? int64_t{place.count} - place.index : int64_t{place.index} + 1;
      }
    } else {
      const Place place = typePlace(e);
      position = s.kind == SimpleKind::nthLastOfType ? int64_t{place.count} - place.index
                                                     : int64_t{place.index} + 1;
    }
    return isNth(s.a, s.b, position);
  }

  static bool matchesValue(std::string_view v, const SimpleSelector& s) {
    const std::string_view want = s.value;
    switch (s.kind) {
      case SimpleKind::attrExists:
        return true;
      case SimpleKind::attrEquals:
        return equalValues(v, want, s.ignoreCase);
      case SimpleKind::attrIncludes:
        for (char c : want) {
          if (base::isAsciiWhitespace(c)) return false;
        }
        return !want.empty() && hasWord(v, want, s.ignoreCase);
      case SimpleKind::attrDashMatch:
        return equalValues(v, want, s.ignoreCase) ||
               (v.size() > want.size() && v[want.size()] == '-' &&
                equalValues(v.substr(0, want.size()), want, s.ignoreCase));
      case SimpleKind::attrPrefix:
        return !want.empty() && v.size() >= want.size() &&
               equalValues(v.substr(0, want.size()), want, s.ignoreCase);
      case SimpleKind::attrSuffix:
        return !want.empty() && v.size() >= want.size() &&
               equalValues(v.substr(v.size() - want.size()), want, s.ignoreCase);
      case SimpleKind::attrSubstring:
        if (want.empty() || v.size() < want.size()) return false;
        if (!s.ignoreCase) return v.find(want) != std::string_view::npos;
        for (size_t i = 0; i + want.size() <= v.size(); ++i) {
          if (base::equalsIgnoreCaseAscii(v.substr(i, want.size()), want)) return true;
        }
        return false;
      default:
        return false;
    }
  }

  bool matchesSimple(const Element& e, const SimpleSelector& s) {
    const dom::XmlNodeObj& n = node(e);
    switch (s.kind) {
      case SimpleKind::type: {
        const std::string_view tag = n.fText.view();
        return tag == s.name || base::equalsIgnoreCaseAscii(tag, s.name);
      }
      case SimpleKind::id:
        return anyAttribute(n, "id", [&s](std::string_view id) { return id == s.name; });
      case SimpleKind::className:
        return anyAttribute(n, "class", [&s](std::string_view classes) {
          return hasWord(classes, s.name, false);
        });
      case SimpleKind::attrExists:
      case SimpleKind::attrEquals:
      case SimpleKind::attrIncludes:
      case SimpleKind::attrDashMatch:
      case SimpleKind::attrPrefix:
      case SimpleKind::attrSuffix:
      case SimpleKind::attrSubstring:
        return anyAttribute(n, s.name, [&s](std::string_view value) { return matchesValue(value, s); });
      case SimpleKind::root:
        return scope_ == nullptr && !rowElsewhere_ && (e.parent == kNoFrame || frames_[e.parent].isWrapper);
      case SimpleKind::scope:
        if (scope_ != nullptr || rowElsewhere_) return &n == scope_;
        return e.parent == kNoFrame || frames_[e.parent].isWrapper;
      case SimpleKind::empty:
        return isEmptyElement(n);
      case SimpleKind::firstChild:
        return childPlace(e).index == 0;
      case SimpleKind::lastChild: {
        const Place place = childPlace(e);
        return place.index + 1 == place.count;
      }
      case SimpleKind::onlyChild:
        return childPlace(e).count == 1;
      case SimpleKind::firstOfType:
        return typePlace(e).index == 0;
      case SimpleKind::lastOfType: {
        const Place place = typePlace(e);
        return place.index + 1 == place.count;
      }
      case SimpleKind::onlyOfType:
        return typePlace(e).count == 1;
      case SimpleKind::nthChild:
      case SimpleKind::nthLastChild:
      case SimpleKind::nthOfType:
      case SimpleKind::nthLastOfType:
        return matchesNth(e, s);
      case SimpleKind::notList:
        return !matchesList(e, s.list);
      case SimpleKind::isList:
        return matchesList(e, s.list);
      case SimpleKind::has:
        return hasRelative(e, s.list);
      case SimpleKind::contains:
        if (scope_ != nullptr && !textsReady_) {
          texts_.reset(*scopeHandle_);
          textsReady_ = true;
        }
        text_.clear();
        texts_.append(text_, *e.handle);
        return text_.find(s.value) != std::string::npos;
      case SimpleKind::never:
        return false;
    }
    return false;
  }

  // Whether an element in the region matches a member of `list` (relative
  // selectors) on the given side of the element :has() is on.
  bool matchesRelative(const Element& e, int32_t list, Side side) {
    const bool siblings = side == Side::beside;
    const SelectorListRange range = sel_.lists[static_cast<size_t>(list)];
    for (uint32_t i = 0; i < range.count; ++i) {
      const ComplexSelector& complex = sel_.complexes[sel_.listItems[range.first + i]];
      const bool beside = complex.anchor == Combinator::nextSibling ||
                          complex.anchor == Combinator::laterSibling;
      if (beside != siblings) continue;
      if (siblings && complex.nextSiblingOnly && e.parent == region_->anchorParent &&
          e.index != region_->nextSibling) {
        continue;
      }
      if (matchesFrom(e, complex, 0)) return true;
    }
    return false;
  }

  // Walks the subtree of the frame just pushed at `region_->base`, at most
  // `reach` levels down (-1: all), testing each element.
  bool searchBelow(int32_t list, Side side, int32_t reach) {
    const int32_t base = region_->base;
    while (used_ > base) {
      const int32_t f = used_ - 1;
      Frame& frame = frames_[f];
      const dom::XmlNodeObj& parent = **frame.handle;
      if (frame.cursor == parent.parts.size()) {
        --used_;
        continue;
      }
      const uint32_t j = frame.cursor++;
      const dom::XmlNode& child = parent.parts[j];
      if (child->k != dom::xnElement) continue;
      if (matchesRelative(Element{&child, f, j}, list, side)) return true;
      const int32_t depth = f - base + 1;
      if (!child->parts.empty() && (reach < 0 || depth < reach)) push(&child, f, j);
    }
    return false;
  }

  bool hasRelative(const Element& e, int32_t list) {
    bool below = false;
    bool beside = false;
    int32_t reachBelow = 0;
    int32_t reachBeside = 0;
    bool besideNextOnly = true;
    const SelectorListRange range = sel_.lists[static_cast<size_t>(list)];
    for (uint32_t i = 0; i < range.count; ++i) {
      const ComplexSelector& complex = sel_.complexes[sel_.listItems[range.first + i]];
      const bool isBeside = complex.anchor == Combinator::nextSibling ||
                            complex.anchor == Combinator::laterSibling;
      bool& any = isBeside ? beside : below;
      int32_t& reach = isBeside ? reachBeside : reachBelow;
      any = true;
      reach = (reach < 0 || complex.reach < 0) ? -1 : std::max(reach, complex.reach);
      if (isBeside) besideNextOnly = besideNextOnly && complex.nextSiblingOnly;
    }

    const int32_t saved = used_;
    const Region* outer = region_;
    Region region{saved, e.parent, e.index, UINT32_MAX};
    if (e.parent != kNoFrame) {
      const dom::ElementParts& siblings = (*frames_[e.parent].handle)->parts;
      for (uint32_t j = e.index + 1; j < siblings.size(); ++j) {
        if (siblings[j]->k == dom::xnElement) {
          region.nextSibling = j;
          break;
        }
      }
    }
    region_ = &region;
    bool found = false;
    if (below && !node(e).parts.empty()) {
      push(e.handle, e.parent, e.index);
      found = searchBelow(list, Side::below, reachBelow);
      used_ = saved;
    }
    if (!found && beside && e.parent != kNoFrame && region.nextSibling != UINT32_MAX) {
      const dom::ElementParts& siblings = (*frames_[e.parent].handle)->parts;
      const uint32_t last = besideNextOnly ? region.nextSibling + 1 : static_cast<uint32_t>(siblings.size());
      for (uint32_t j = region.nextSibling; j < last && !found; ++j) {
        if (siblings[j]->k != dom::xnElement) continue;
        region.base = used_;
        const Element sibling{&siblings[j], e.parent, j};
        found = matchesRelative(sibling, list, Side::beside);
        if (!found && reachBeside != 0 && !siblings[j]->parts.empty()) {
          push(&siblings[j], e.parent, j);
          found = searchBelow(list, Side::beside, reachBeside);
          used_ = saved;
        }
      }
    }
    used_ = saved;
    region_ = outer;
    return found;
  }

  static constexpr uint8_t kUnknown = 0;
  static constexpr uint8_t kNo = 1;
  static constexpr uint8_t kYes = 2;
  static constexpr uint32_t kNotFound = UINT32_MAX;
  static constexpr uint32_t kNoChild = UINT32_MAX;

  const Selector& sel_;
  base::SegmentedStack<Frame> frames_;
  int32_t used_ = 0;  // frames_[0 .. used_) are the current path
  // Per frame, from the first that needed one.
  std::vector<Structure> structures_;
  // Per frame and descendant slot: kUnknown, kNo or kYes.
  std::vector<uint8_t> descendantMemo_;
  // Per frame and later-sibling slot: the first matching child (or
  // kNotFound) and the number of children tried.
  std::vector<uint32_t> siblingFound_;
  std::vector<uint32_t> siblingScanned_;
  // Scratch for the type positions: the first child of each type by tag
  // hash, and each child's first child of its type.
  std::vector<uint32_t> typeTable_;
  std::vector<uint32_t> typeOwner_;
  // For :contains(): the texts of the tree walked, and scratch.
  dom::TreeTexts texts_;
  std::string text_;
  const Region* region_ = nullptr;  // the :has() search under way
  // The row matched inside, or null when matching the whole tree.
  const dom::XmlNodeObj* scope_ = nullptr;
  const dom::XmlNode* scopeHandle_ = nullptr;
  // For a plain top list: the walk below the row, and how deep it goes
  // (-1: all the way).
  struct PlainEntry {
    const dom::XmlNodeObj* node;
    size_t next;
  };
  bool plainTop_ = false;
  int32_t plainDepth_ = -1;
  std::vector<PlainEntry> plainWalk_;
  bool rowElsewhere_ = false;  // the row is another element than the one tested
  bool textsReady_ = false;  // texts_ covers the row
  bool stopped_ = false;     // the sink wants no more matches from the row
  size_t tested_ = 0;
};

}  // namespace

struct ScopedMatcher::Impl {
  explicit Impl(const Selector& selector) : matcher(selector) {}
  Matcher matcher;
};

ScopedMatcher::ScopedMatcher(const Selector& selector) : impl_(std::make_unique<Impl>(selector)) {}
ScopedMatcher::~ScopedMatcher() = default;

void ScopedMatcher::forEachMatchWithin(const dom::XmlNode& row, Take take, MatchSink sink) {
  impl_->matcher.runWithin(row, take, sink);
}

void ScopedMatcher::stop() { impl_->matcher.stop(); }

struct PlainRelativeTest::Impl {
  explicit Impl(const Selector& selector) : matcher(selector) {}
  Matcher matcher;
};

bool PlainRelativeTest::isPlain(const Selector& selector) { return Matcher(selector).isPlain(); }

PlainRelativeTest::PlainRelativeTest(const Selector& selector) : impl_(std::make_unique<Impl>(selector)) {}
PlainRelativeTest::~PlainRelativeTest() = default;

void PlainRelativeTest::beginTree(const dom::XmlNode& root) { impl_->matcher.beginTree(root); }
void PlainRelativeTest::endTree() { impl_->matcher.endTree(); }

bool PlainRelativeTest::matches(const dom::XmlNode& element, uint32_t depthBelowRow) {
  return impl_->matcher.matchesPlainBelowRow(element, depthBelowRow);
}

struct PlainSelectorTest::Impl {
  explicit Impl(const Selector& selector) : matcher(selector) {}
  Matcher matcher;
};

bool PlainSelectorTest::isPlain(const Selector& selector) { return Matcher(selector).isPlainAnywhere(); }

PlainSelectorTest::PlainSelectorTest(const Selector& selector) : impl_(std::make_unique<Impl>(selector)) {}
PlainSelectorTest::~PlainSelectorTest() = default;

void PlainSelectorTest::beginTree(const dom::XmlNode& root) { impl_->matcher.beginTree(root); }
void PlainSelectorTest::endTree() { impl_->matcher.endTree(); }
bool PlainSelectorTest::matches(const dom::XmlNode& element) { return impl_->matcher.matchesPlainAnywhere(element); }

struct ScopedMatcherSet::Impl {
  std::vector<std::unique_ptr<Matcher>> matchers;
  bool allPlain = true;
  std::vector<uint8_t> active;  // per selector: still taking matches in this row
  struct Entry {
    const dom::XmlNodeObj* node;
    size_t next;
  };
  std::vector<Entry> walk;
};

ScopedMatcherSet::ScopedMatcherSet(std::span<const Selector* const> selectors) : impl_(std::make_unique<Impl>()) {
  for (const Selector* selector : selectors) {
    impl_->matchers.push_back(std::make_unique<Matcher>(*selector));
    impl_->allPlain = impl_->allPlain && impl_->matchers.back()->isPlain();
  }
}
ScopedMatcherSet::~ScopedMatcherSet() = default;

void ScopedMatcherSet::stop(size_t k) { impl_->matchers[k]->stop(); }

void ScopedMatcherSet::forEachMatchWithin(const dom::XmlNode& row, std::span<const ScopedMatcher::Take> takes,
                                          IndexedMatchSink sink) {
  Impl& impl = *impl_;
  const size_t count = impl.matchers.size();
  if (!row || row->k != dom::xnElement) return;
  if (!impl.allPlain) {
    for (size_t k = 0; k < count; ++k) {
      impl.matchers[k]->runWithin(row, takes[k], [&sink, k](const dom::XmlNode& element) { sink(k, element); });
    }
    return;
  }
  // One walk below the row for all of them.
  impl.active.assign(count, 1);
  size_t left = count;
  const auto test = [&](const dom::XmlNode& element, uint32_t depth) {
    for (size_t k = 0; k < count; ++k) {
      if (impl.active[k] == 0) continue;
      Matcher& matcher = *impl.matchers[k];
      if (!matcher.matchesPlainAt(element, depth)) continue;
      sink(k, element);
      if (takes[k] == ScopedMatcher::Take::first || matcher.stopped()) {
        impl.active[k] = 0;
        --left;
      }
    }
  };
  for (auto& matcher : impl.matchers) matcher->beginPlainRow(row);
  test(row, 0);
  impl.walk.clear();
  if (left > 0) impl.walk.push_back({row.get(), 0});
  while (!impl.walk.empty() && left > 0) {
    Impl::Entry& top = impl.walk.back();
    if (top.next == top.node->parts.size()) {
      impl.walk.pop_back();
      continue;
    }
    const dom::XmlNode& child = top.node->parts[top.next++];
    if (child->k != dom::xnElement) continue;
    const auto depth = static_cast<uint32_t>(impl.walk.size());
    test(child, depth);
    if (!child->parts.empty()) impl.walk.push_back({child.get(), 0});
  }
  for (auto& matcher : impl.matchers) matcher->endPlainRow();
}

size_t ScopedMatcher::tested() const { return impl_->matcher.tested(); }

void forEachMatch(const Selector& selector, const dom::XmlNode& root, RootIsWrapper wrapper,
                  MatchSink sink) {
  Matcher matcher(selector);
  matcher.run(root, wrapper, sink);
}

}  // namespace css
