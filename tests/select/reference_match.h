// A slow, obviously correct matcher over a compiled selector, for checking
// the real one: it records every element's parent and siblings first and
// then follows the definitions literally (:has() tries every element of the
// tree). Recursive, so only for small trees. Header only; used by the
// randomized test and the selector fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "dom/xmltree.h"
#include "dom/treetext.h"
#include "select/selector.h"

namespace reference {

// Flattens a DOM tree into parallel arrays indexed by element number, then evaluates a compiled
// selector over those numbers. buildTree fills the arrays, and Reference tries each element
// against the selector's top list. A list asks its complex selectors, a complex selector checks
// its compounds from right to left, and simple selectors such as :not() or :has() lead back into
// lists. Element numbers follow document order, with -1 standing for no element. The arrays point
// into the caller's tree, which must outlive them and stay unchanged.
struct Tree {
  std::vector<const dom::XmlNode*> elements;  // document order
  std::vector<int> parent;                    // -1 for a root
  std::vector<int> group;                     // which sibling list holds it
  std::vector<int> position;                  // its index in that list
  std::vector<std::vector<int>> groups;       // element siblings, in order
};

inline void addChildren(Tree& tree, const dom::XmlNode& node, int parentIndex) {
  // Kept as an index and not as a reference, because the recursive call below appends to groups
  // and may move its contents.
  const int g = static_cast<int>(tree.groups.size());
  tree.groups.emplace_back();
  for (const dom::XmlNode& child : node->parts) {
    // Text, comments and other nodes get no number, so positions count elements alone.
    if (child->k != dom::xnElement) continue;
    const int e = static_cast<int>(tree.elements.size());
    tree.elements.push_back(&child);
    tree.parent.push_back(parentIndex);
    tree.group.push_back(g);
    tree.position.push_back(static_cast<int>(tree.groups[g].size()));
    tree.groups[g].push_back(e);
    // The child is recorded before its own children are visited, which is what puts the arrays in
    // document order.
    addChildren(tree, child, e);
  }
}

inline Tree buildTree(const dom::XmlNode& root, css::RootIsWrapper wrapper) {
  Tree tree;
  // A null or non-element root gives an empty tree, and so no matches.
  if (!root || root->k != dom::xnElement) return tree;
  if (wrapper == css::RootIsWrapper::Yes) {
    // The wrapper gets no number. Its element children get parent -1 and share group 0, which
    // makes them roots and siblings of each other.
    addChildren(tree, root, -1);
  } else {
    tree.elements.push_back(&root);
    tree.parent.push_back(-1);
    tree.group.push_back(0);
    tree.position.push_back(0);
    // The root sits alone in group 0, so it is first, last and only child at once. Its children
    // then open group 1.
    tree.groups.push_back({0});
    addChildren(tree, root, 0);
  }
  return tree;
}

// Changes ASCII letters alone ('A' is 65, 'a' is 97). Bytes of multi-byte UTF-8 characters pass
// through as they are.
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Keeps references to the selector and the tree, so both must outlive it. The remembered answers
// hold for that one pair.
class Reference {
 public:
  Reference(const css::Selector& selector, const Tree& tree) : sel_(selector), tree_(tree) {}

  std::vector<const dom::XmlNode*> allMatches() {
    std::vector<const dom::XmlNode*> out;
    for (int e = 0; e < static_cast<int>(tree_.elements.size()); ++e) {
      if (matchesList(e, sel_.top, -1)) out.push_back(tree_.elements[e]);
    }
    return out;
  }

 private:
  const dom::XmlNodeObj& node(int e) const { return **tree_.elements[e]; }

  // Whether some attribute whose name is `name` in any letter case has a
  // value passing `test`.
  template <class Test>
  bool attribute(int e, const std::string& name, Test test) const {
    // An element without attributes can have a null table.
    const dom::StringTable& table = node(e).parts.attrs();
    if (!table) return false;
    for (const dom::TableSlot& pair : dom::pairs(table)) {
      // The attribute's key is lowered but `name` is not, so callers pass it in lower case. A
      // failed test does not end the search, since another attribute may carry the same name in
      // different case.
      if (lowered(pair.key) == name && test(std::string(pair.value))) return true;
    }
    return false;
  }

  bool matchesList(int e, int list, int anchor) {
    const css::SelectorListRange range = sel_.lists[list];
    for (uint32_t i = 0; i < range.count; ++i) {
      // A list is a range of listItems, whose entries are indexes into complexes. One match is
      // enough, and an empty range matches nothing.
      const css::ComplexSelector& c = sel_.complexes[sel_.listItems[range.first + i]];
      if (matchesComplex(e, c, 0, anchor)) return true;
    }
    return false;
  }

  // `left` is the element written to the left of the combinator. Both arguments must be real
  // element numbers, since the sibling cases index with them.
  bool related(int left, int right, css::Combinator combinator) const {
    switch (combinator) {
      case css::Combinator::child:
        return tree_.parent[right] == left;
      case css::Combinator::descendant:
        for (int a = tree_.parent[right]; a >= 0; a = tree_.parent[a]) {
          if (a == left) return true;
        }
        return false;
      case css::Combinator::nextSibling:
        // Positions start again at 0 in each sibling list, so they can be compared only within one
        // group.
        return tree_.group[left] == tree_.group[right] && tree_.position[left] + 1 == tree_.position[right];
      case css::Combinator::laterSibling:
        return tree_.group[left] == tree_.group[right] && tree_.position[left] < tree_.position[right];
    }
    return false;
  }

  // Answers are remembered only to keep long chains from taking
  // exponential time; each is computed from the definition.
  bool matchesComplex(int e, const css::ComplexSelector& c, uint32_t k, int anchor) {
    const uint64_t n = tree_.elements.size() + 1;
    // Packs complex index, k, element and anchor into one number, like digits. This is unique
    // while k stays below kMostChainedCompounds. With 9 elements n is 10, so complex 0, k = 1,
    // element 3 and anchor -1 give (1 * 10 + 3) * 10 + 0 = 130. The subtraction needs `c` to be
    // the entry inside sel_.complexes, not a copy.
    const uint64_t key = ((static_cast<uint64_t>(&c - sel_.complexes.data()) * css::kMostChainedCompounds + k) * n +
                          static_cast<uint64_t>(e)) * n + static_cast<uint64_t>(anchor + 1);
    if (const auto known = memo_.find(key); known != memo_.end()) return known->second;
    const bool result = computeComplex(e, c, k, anchor);
    memo_[key] = result;
    return result;
  }

  bool computeComplex(int e, const css::ComplexSelector& c, uint32_t k, int anchor) {
    // Compounds are stored from right to left. For "section > div p", k = 0 is p, k = 1 is div and
    // k = 2 is section.
    const css::CompoundSelector& compound = sel_.compounds[c.firstCompound + k];
    for (uint32_t i = 0; i < compound.simpleCount; ++i) {
      if (!matchesSimple(e, sel_.simples[compound.firstSimple + i])) return false;
    }
    // At the leftmost compound a relative selector must also be tied to its anchor. For ":has(>
    // a)" that means e is a child of the element being asked about.
    if (k + 1 == c.compoundCount) return !c.isRelative || related(anchor, e, c.anchor);
    // Each candidate for the next compound is tried, so a nearer ancestor that fails further left
    // does not hide a farther one that fits.
    for (int other = 0; other < static_cast<int>(tree_.elements.size()); ++other) {
      if (related(other, e, compound.left) && matchesComplex(other, c, k + 1, anchor)) return true;
    }
    return false;
  }

  // Position (from 1) among the siblings passing `keep`, and their number.
  template <class Keep>
  std::pair<int64_t, int64_t> place(int e, Keep keep) {
    int64_t before = 0;
    int64_t count = 0;
    for (int s : tree_.groups[tree_.group[e]]) {
      if (!keep(s)) continue;
      ++count;
      // `before` leaves out e itself, while `count` includes it only if it passes `keep`. With
      // kept siblings at positions 0, 2 and 3, the one at 2 gets {2, 3}.
      if (tree_.position[s] < tree_.position[e]) ++before;
    }
    return {before + 1, count};
  }

  // Whether p = a*n + b for some n >= 0, tried n by n while a*n + b can
  // still reach p.
  static bool nth(int64_t a, int64_t b, int64_t p) {
    if (a == 0) return p == b;
    // The sequence starts at b and moves away from p, so it cannot reach it.
    if ((a > 0 && b > p) || (a < 0 && b < p)) return false;
    for (int64_t value = b;; value += a) {
      if (value == p) return true;
      if ((a > 0 && value > p) || (a < 0 && value < p)) return false;
      // Far from p the division replaces the stepping, which bounds the loop. The direction is
      // already known to be right, so a remainder of 0 means p is hit exactly.
      if (value - p > 4096 || p - value > 4096) return (p - value) % a == 0;
    }
  }

  bool matchesSimple(int e, const css::SimpleSelector& s) {
    using K = css::SimpleKind;
    const dom::XmlNodeObj& n = node(e);
    const auto sameType = [&](int other) { return lowered(node(other).fText.view()) == lowered(n.fText.view()); };
    const auto any = [](int) { return true; };
    const auto eq = [&](std::string_view x, std::string_view y) {
      return s.ignoreCase ? lowered(x) == lowered(y) : x == y;
    };
    switch (s.kind) {
      case K::type:
        return lowered(n.fText.view()) == s.name;
      case K::id:
        return attribute(e, "id", [&](const std::string& v) { return v == s.name; });
      case K::className:
      case K::attrIncludes: {
        // A class is matched by its name and with case. [attr~=value] uses the value and follows
        // the i flag.
        const std::string want = s.kind == K::className ? s.name : s.value;
        if (want.empty()) return false;
        for (char c : want) {
          if (isSpace(c)) return false;
        }
        return attribute(e, s.kind == K::className ? "class" : s.name, [&](std::string v) {
          std::string word;
          // The added blank closes the last word. `v` is taken by value, so the attribute itself
          // is untouched.
          v += ' ';
          for (char c : v) {
            if (isSpace(c)) {
              if (!word.empty() && (s.kind == K::className ? word == want : eq(word, want))) return true;
              word.clear();
            } else {
              word += c;
            }
          }
          return false;
        });
      }
      case K::attrExists:
        return attribute(e, s.name, [](const std::string&) { return true; });
      case K::attrEquals:
        return attribute(e, s.name, [&](const std::string& v) { return eq(v, s.value); });
      case K::attrDashMatch:
        return attribute(e, s.name, [&](const std::string& v) {
          // "en" matches "en-US" because its first three characters are "en-". "e" does not, as
          // "en" differs from "e-".
          return eq(v, s.value) || (v.size() > s.value.size() && eq(v.substr(0, s.value.size() + 1), s.value + "-"));
        });
      case K::attrPrefix:
        return attribute(e, s.name, [&](const std::string& v) {
          // Every string starts with the empty string, so an empty value has to be refused
          // explicitly. The suffix and substring cases do the same.
          return !s.value.empty() && v.size() >= s.value.size() && eq(v.substr(0, s.value.size()), s.value);
        });
      case K::attrSuffix:
        return attribute(e, s.name, [&](const std::string& v) {
          return !s.value.empty() && v.size() >= s.value.size() &&
                 eq(v.substr(v.size() - s.value.size()), s.value);
        });
      case K::attrSubstring:
        return attribute(e, s.name, [&](const std::string& v) {
          if (s.value.empty()) return false;
          return s.ignoreCase ? lowered(v).find(lowered(s.value)) != std::string::npos
                              : v.find(s.value) != std::string::npos;
        });
      case K::root:
      case K::scope:
        // With a wrapper several elements have parent -1, and each of them counts as a root.
        return tree_.parent[e] < 0;
      case K::empty:
        for (const dom::XmlNode& child : n.parts) {
          if (child->k == dom::xnElement || child->k == dom::xnEntity) return false;
          // A text or CDATA node of length zero leaves the element empty, but a single blank does
          // not.
          if (child->k != dom::xnComment && !child->fText.view().empty()) return false;
        }
        return true;
      case K::firstChild:
        return place(e, any).first == 1;
      case K::lastChild: {
        const auto [p, count] = place(e, any);
        return p == count;
      }
      case K::onlyChild:
        return place(e, any).second == 1;
      case K::firstOfType:
        return place(e, sameType).first == 1;
      case K::lastOfType: {
        const auto [p, count] = place(e, sameType);
        return p == count;
      }
      case K::onlyOfType:
        return place(e, sameType).second == 1;
      case K::nthChild:
      case K::nthLastChild:
      case K::nthOfType:
      case K::nthLastOfType: {
        std::pair<int64_t, int64_t> pc;
        if (s.kind == K::nthOfType || s.kind == K::nthLastOfType) {
          pc = place(e, sameType);
        } else if (s.list >= 0) {
          // The element must pass the list itself, since place() would otherwise give it a
          // position among siblings it does not belong to.
          if (!matchesList(e, s.list, -1)) return false;
          pc = place(e, [&](int other) { return matchesList(other, s.list, -1); });
        } else {
          pc = place(e, any);
        }
        const bool fromEnd = s.kind == K::nthLastChild || s.kind == K::nthLastOfType;
        // Counting from the end turns position 4 of 5 into 5 - 4 + 1 = 2.
        return nth(s.a, s.b, fromEnd ? pc.second - pc.first + 1 : pc.first);
      }
      case K::notList:
        return !matchesList(e, s.list, -1);
      case K::isList:
        return matchesList(e, s.list, -1);
      case K::has:
        for (int other = 0; other < static_cast<int>(tree_.elements.size()); ++other) {
          // Here e is the anchor and `other` is the candidate for the rightmost compound, the
          // reverse of the usual roles.
          if (matchesList(other, s.list, e)) return true;
        }
        return false;
      case K::contains: {
        std::string text;
        dom::appendCollapsedText(text, *tree_.elements[e]);
        return text.find(s.value) != std::string::npos;
      }
      case K::never:
        return false;
    }
    return false;
  }

  const css::Selector& sel_;
  const Tree& tree_;
  std::unordered_map<uint64_t, bool> memo_;
};

// Every element matching `selector`, in document order.
inline std::vector<const dom::XmlNode*> allMatches(const css::Selector& selector, const dom::XmlNode& root,
                                                   css::RootIsWrapper wrapper) {
  const Tree tree = buildTree(root, wrapper);
  // The result stays valid after `tree` is gone, because its pointers lead into `root`. One of
  // them can be the address of `root` itself, so the caller must keep that object alive.
  return Reference(selector, tree).allMatches();
}

}  // namespace reference
