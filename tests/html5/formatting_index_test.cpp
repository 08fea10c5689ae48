// The formatting list's index: counts and listed entries per key, through
// additions, removals and replacements, with keys that share a home slot
// (so that removal must close the gaps it leaves) and with more entries
// than a slot lists.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "html5/formatting_index.h"

namespace {

using html5::FormattingIndex;

const dom::XmlNodeObj* fakeNode(int n) {
  return reinterpret_cast<const dom::XmlNodeObj*>(static_cast<uintptr_t>(n) * 64 + 64);
}

// Keys whose home slots collide: the same bits above bit 7, within 64 slots.
uint64_t collidingKey(int n) { return (uint64_t{5} << 7) | static_cast<uint64_t>(n + 1); }

TEST(FormattingIndex, KeepsCountsAndEntriesInOrderAcrossCollidingKeys) {
  FormattingIndex index;
  std::map<uint64_t, std::vector<const dom::XmlNodeObj*>> expected;
  int made = 0;
  // Twenty keys on one home, three entries each, then every other key's
  // middle entry out, then whole keys out, checking all the others each time.
  for (int k = 0; k < 20; ++k) {
    for (int e = 0; e < 3; ++e) {
      const dom::XmlNodeObj* node = fakeNode(made++);
      index.add(collidingKey(k), node);
      expected[collidingKey(k)].push_back(node);
    }
  }
  const auto check = [&] {
    for (const auto& [key, nodes] : expected) {
      const FormattingIndex::Slot* slot = index.find(key);
      if (nodes.empty()) {
        EXPECT_EQ(slot, nullptr) << key;
        continue;
      }
      ASSERT_NE(slot, nullptr) << key;
      ASSERT_EQ(slot->count, static_cast<int32_t>(nodes.size())) << key;
      for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(slot->entries[i], nodes[i]) << key;
    }
  };
  check();
  for (int k = 0; k < 20; k += 2) {
    auto& nodes = expected[collidingKey(k)];
    index.remove(collidingKey(k), nodes[1]);
    nodes.erase(nodes.begin() + 1);
  }
  check();
  for (int k = 0; k < 20; k += 3) {
    auto& nodes = expected[collidingKey(k)];
    for (const dom::XmlNodeObj* node : nodes) index.remove(collidingKey(k), node);
    nodes.clear();
  }
  check();
  auto& replaced = expected[collidingKey(1)];
  index.replace(collidingKey(1), replaced[0], fakeNode(999));
  replaced[0] = fakeNode(999);
  check();
  EXPECT_EQ(index.count(12345), 0);
}

TEST(FormattingIndex, MoreEntriesThanListedAreCountedAndMarked) {
  FormattingIndex index;
  for (int e = 0; e < FormattingIndex::kListed + 2; ++e) index.add(7, fakeNode(e));
  const FormattingIndex::Slot* slot = index.find(7);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->count, FormattingIndex::kListed + 2);
  EXPECT_TRUE(slot->overflowed);
  // Still marked below the listed number, until none is left.
  for (int e = 0; e < 3; ++e) index.remove(7, fakeNode(e));
  ASSERT_NE(index.find(7), nullptr);
  EXPECT_TRUE(index.find(7)->overflowed);
  for (int e = 3; e < FormattingIndex::kListed + 2; ++e) index.remove(7, fakeNode(e));
  EXPECT_EQ(index.find(7), nullptr);
  index.add(7, fakeNode(1));
  EXPECT_FALSE(index.find(7)->overflowed);
}

TEST(FormattingIndex, GrowsPastItsFirstSlots) {
  FormattingIndex index;
  for (int k = 1; k <= 1000; ++k) index.add(static_cast<uint64_t>(k) << 8, fakeNode(k));
  for (int k = 1; k <= 1000; ++k) {
    ASSERT_EQ(index.count(static_cast<uint64_t>(k) << 8), 1) << k;
    EXPECT_EQ(index.find(static_cast<uint64_t>(k) << 8)->entries[0], fakeNode(k));
  }
  index.clear();
  EXPECT_EQ(index.count(uint64_t{5} << 8), 0);
}

}  // namespace
