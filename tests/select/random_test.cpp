// The matcher against the literal reference matcher, over random small
// trees and random selectors built from every form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reference_match.h"
#include "select/selector.h"

namespace {

// A xorshift generator. With a fixed seed it yields the same numbers on every run, so a failure
// can be repeated. The state must not be zero, because shifts and xors would keep it zero forever.
struct Random {
  uint64_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  // Gives 0 to n - 1; n must not be zero.
  uint32_t below(uint32_t n) { return next() % n; }
  template <size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }
};

// "A" stands beside "a" so that type selectors and the of-type counts meet tags differing only in
// case.
const char* const kTags[] = {"a", "b", "p", "div", "A"};
// "X" must stay distinct from "x", and " x  z " brings blanks at the ends and a double blank
// between words.
const char* const kClasses[] = {"x", "y", "x y", "X", " x  z "};
const char* const kTexts[] = {"", " ", "one", "two three", "x\ty"};

// The budget is shared by the whole recursion and counts elements below the root, so a budget of
// 40 allows at most 41 elements. Texts and comments cost nothing.
dom::XmlNode randomTree(Random& r, int depth, int& budget) {
  dom::XmlNode e = dom::newElement(r.pick(kTags));
  if (r.below(2) == 0) {
    dom::StringTable table = dom::newStringTable();
    if (r.below(2) == 0) dom::set(table, "class", r.pick(kClasses));
    if (r.below(4) == 0) dom::set(table, r.below(2) ? "lang" : "LANG", r.below(2) ? "en-US" : "en");
    if (r.below(4) == 0) dom::set(table, "id", r.below(2) ? "i1" : "i2");
    dom::setAttrs(e, table);
  }
  // Up to 8 children for the root and 5 below it. Elements at depth 5 get none, which bounds the
  // recursion.
  const int children = depth > 4 ? 0 : static_cast<int>(r.below(depth == 0 ? 9 : 6));
  for (int i = 0; i < children && budget > 0; ++i) {
    switch (r.below(6)) {
      case 0: dom::add(e, dom::newText(r.pick(kTexts))); break;
      case 1: dom::add(e, dom::newComment("c")); break;
      // Lowered before the call, so that the nested elements already see the smaller budget.
      default: --budget; dom::add(e, randomTree(r, depth + 1, budget)); break;
    }
  }
  return e;
}

// An entry's first character decides its place in a compound: randomCompound moves those starting
// with a small letter or * to the front.
const char* const kSimple[] = {
    "a", "b", "p", "div", "*", ".x", ".y", ".X", "#i1", "[lang]", "[lang|=en]", "[lang=en-us i]",
    "[class~=x]", "[class^=x]", "[class$=y]", "[class*=\" \"]", ":root", ":empty", ":first-child",
    ":last-child", ":only-child", ":first-of-type", ":last-of-type", ":only-of-type",
    ":nth-child(2n+1)", ":nth-child(-n+2)", ":nth-last-child(2)", ":nth-of-type(even)",
    ":nth-last-of-type(n+2)", ":contains(one)", ":contains(\"o t\")"};
// Every entry starts with a blank, which randomComplex relies on when it skips one character.
const char* const kCombinators[] = {" ", " > ", " + ", " ~ "};

// Declared early because randomCompound calls it for nested lists, while it reaches randomCompound
// through randomComplex.
std::string randomSelector(Random& r, int depth, bool relative, bool allowHas);

std::string randomCompound(Random& r, int depth, bool allowHas) {
  std::string out;
  const int parts = 1 + static_cast<int>(r.below(2));
  for (int i = 0; i < parts; ++i) {
    // From depth 2 on only plain simple selectors are chosen, which ends the recursion.
    const uint32_t kind = depth < 2 ? r.below(10) : 0;
    if (kind == 1) {
      out += std::string(r.below(2) ? ":not(" : ":is(") + randomSelector(r, depth + 1, false, allowHas) + ")";
    } else if (kind == 2 && allowHas) {
      // The last argument turns :has() off for everything inside, as a nested one does not
      // compile.
      out += ":has(" + randomSelector(r, depth + 1, true, false) + ")";
    } else if (kind == 3) {
      out += std::string(r.below(2) ? ":nth-child(" : ":nth-last-child(") + (r.below(2) ? "odd" : "-n+2") +
             " of " + randomSelector(r, depth + 1, false, allowHas) + ")";
    } else {
      const char* simple = r.pick(kSimple);
      // A type or * goes first in a compound.
      if ((simple[0] >= 'a' && simple[0] <= 'z') || simple[0] == '*') {
        // Placed before what is there: ".x" followed by "p" gives "p.x".
        out = simple + out;
      } else {
        out += simple;
      }
    }
  }
  // Two types in one compound do not compile; keep only the first type.
  return out;
}

std::string randomComplex(Random& r, int depth, bool relative, bool allowHas) {
  std::string out;
  // The + 1 drops the leading blank, so " > " becomes "> " and a lone blank becomes nothing.
  if (relative && r.below(2)) out += std::string(r.pick(kCombinators) + 1);
  const int compounds = 1 + static_cast<int>(r.below(3));
  for (int i = 0; i < compounds; ++i) {
    if (i) out += r.pick(kCombinators);
    out += randomCompound(r, depth, allowHas);
  }
  return out;
}

std::string randomSelector(Random& r, int depth, bool relative, bool allowHas) {
  std::string out = randomComplex(r, depth, relative, allowHas);
  if (r.below(4) == 0) out += ", " + randomComplex(r, depth, relative, allowHas);
  return out;
}

TEST(SelectorRandom, AgreesWithReferenceMatcher) {
  Random r{0x2545F4914F6CDD1Dull};
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    int budget = 40;
    const dom::XmlNode root = randomTree(r, 0, budget);
    const css::RootIsWrapper wrapper = r.below(2) ? css::RootIsWrapper::Yes : css::RootIsWrapper::No;
    for (int s = 0; s < 4; ++s) {
      const std::string text = randomSelector(r, 0, false, true);
      css::Selector selector;
      try {
        selector = css::compileSelector(text);
      } catch (const css::SelectorError&) {
        continue;  // e.g. two types in one compound
      }
      std::vector<const dom::XmlNode*> got;
      css::forEachMatch(selector, root, wrapper, [&got](const dom::XmlNode& e) { got.push_back(&e); });
      const std::vector<const dom::XmlNode*> want = reference::allMatches(selector, root, wrapper);
      // Compares addresses and order. Both matchers must report the tree's own handles, not copies
      // of them.
      ASSERT_EQ(got, want) << text << " over " << dom::toString(root)
                           << (wrapper == css::RootIsWrapper::Yes ? " (wrapper)" : "");
      ++compared;
    }
  }
  // There are 3000 * 4 = 12000 attempts. The floor catches a generator whose selectors are mostly
  // rejected, which would leave the test comparing little.
  EXPECT_GT(compared, 8000);
}

}  // namespace
