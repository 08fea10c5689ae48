#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "dom/hashes.h"
#include "dom/strtabs.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SlotPair {
  int64_t index;
  std::string key;
  std::string value;
  bool operator==(const SlotPair&) const = default;
};

std::vector<SlotPair> slotsOf(const dom::StringTable& table) {
  std::vector<SlotPair> out;
  for (const dom::TableSlot& s : dom::pairs(table)) {
    out.push_back({s.index, std::string(s.key), std::string(s.value)});
  }
  return out;
}

std::vector<std::string> keysOf(const dom::StringTable& table) {
  std::vector<std::string> out;
  for (const dom::TableSlot& s : dom::pairs(table)) out.emplace_back(s.key);
  return out;
}

dom::StringTable tableOf(const Pairs& pairs, dom::KeyMatchMode mode = dom::caseSensitive) {
  dom::StringTable table = dom::newStringTable(mode);
  for (const auto& [k, v] : pairs) dom::set(table, k, v);
  return table;
}

// The straightforward physical-slot table: one slot per index, linear
// probing, growth by doubling. The compact table must match it exactly.
struct ReferenceTable {
  struct Slot {
    std::string key;
    std::string value;
    bool used = false;
  };
  dom::KeyMatchMode mode = dom::caseSensitive;
  std::vector<Slot> slots = std::vector<Slot>(64);
  int64_t counter = 0;

  // The key as the mode compares it.
  std::string folded(const std::string& key) const {
    if (mode == dom::caseSensitive) return key;
    std::string out;
    for (char c : key) {
      if (mode == dom::styleInsensitive && c == '_') continue;
      out += base::toLowerAscii(c);
    }
    return out;
  }
  size_t home(const std::string& key, size_t capacity) const {
    return static_cast<size_t>(dom::homeSlot(mode, key, static_cast<int64_t>(capacity)));
  }
  int64_t rawGet(const std::string& key) const {
    size_t i = home(key, slots.size());
    while (slots[i].used) {
      if (folded(slots[i].key) == folded(key)) return static_cast<int64_t>(i);
      i = (i + 1) & (slots.size() - 1);
    }
    return -1;
  }
  void rawInsert(std::vector<Slot>& into, std::string key, std::string value) const {
    size_t i = home(key, into.size());
    while (into[i].used) i = (i + 1) & (into.size() - 1);
    into[i] = Slot{std::move(key), std::move(value), true};
  }
  void set(const std::string& key, const std::string& value) {
    const int64_t at = rawGet(key);
    if (at >= 0) {
      slots[static_cast<size_t>(at)].value = value;
      return;
    }
    const auto length = static_cast<int64_t>(slots.size());
    if (2 * length < 3 * counter || length - counter < 4) {
      std::vector<Slot> bigger(slots.size() * 2);
      for (Slot& s : slots) {
        if (s.used) rawInsert(bigger, std::move(s.key), std::move(s.value));
      }
      slots = std::move(bigger);
    }
    rawInsert(slots, key, value);
    ++counter;
  }
  std::vector<SlotPair> used() const {
    std::vector<SlotPair> out;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].used) out.push_back({static_cast<int64_t>(i), slots[i].key, slots[i].value});
    }
    return out;
  }
};

TEST(StringTable, HomeSlotsOfCommonAttributes) {
  struct Row {
    const char* key;
    int64_t slot;
  } rows[] = {{"src", 0},    {"charset", 1}, {"style", 4}, {"lang", 7},  {"type", 19},
              {"target", 25}, {"class", 30}, {"rel", 31},  {"id", 33},   {"alt", 36},
              {"href", 46},   {"name", 48},  {"title", 55}, {"", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    dom::StringTable table = dom::newStringTable(dom::caseSensitive);
    dom::set(table, row.key, "v");
    EXPECT_EQ(dom::rawGet(table, row.key), row.slot);
    EXPECT_EQ(dom::homeSlot(dom::caseSensitive, row.key, 64), row.slot);
  }
}

TEST(StringTable, IterationFollowsSlotOrder) {
  struct Row {
    const char* name;
    Pairs set;
    std::vector<SlotPair> expected;
  } rows[] = {
      {"href then class lists class first",
       {{"href", "/x"}, {"class", "big"}},
       {{30, "class", "big"}, {46, "href", "/x"}}},
      {"id first takes its home slot",
       {{"id", "1"}, {"onclick", "f()"}},
       {{33, "id", "1"}, {34, "onclick", "f()"}}},
      {"onclick first takes the home slot of id",
       {{"onclick", "f()"}, {"id", "1"}},
       {{33, "onclick", "f()"}, {34, "id", "1"}}},
      {"type and download share 19",
       {{"download", "d"}, {"type", "t"}},
       {{19, "download", "d"}, {20, "type", "t"}}},
      {"title and height share 55",
       {{"title", "t"}, {"height", "h"}, {"src", "s"}},
       {{0, "src", "s"}, {55, "title", "t"}, {56, "height", "h"}}},
      {"a run pushes a later key past its own home slot",
       {{"id", "1"}, {"onclick", "2"}, {"alt", "3"}},
       {{33, "id", "1"}, {34, "onclick", "2"}, {36, "alt", "3"}}},
      {"replacing a value keeps slot and order",
       {{"href", "/a"}, {"class", "c"}, {"href", "/b"}},
       {{30, "class", "c"}, {46, "href", "/b"}}},
      {"the empty key lives in slot 0",
       {{"", "empty"}, {"src", "s"}},
       {{0, "", "empty"}, {1, "src", "s"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dom::StringTable table = tableOf(row.set);
    EXPECT_EQ(slotsOf(table), row.expected);
    EXPECT_EQ(dom::len(table), static_cast<int64_t>(row.expected.size()));
  }
}

// "prefix" followed by the decimal number.
std::string numbered(const char* prefix, int number) {
  std::string key(prefix);
  key += std::to_string(number);
  return key;
}

// Keys whose home slot is `slot` in a table of 64 slots.
std::vector<std::string> keysWithHome(int64_t slot, size_t count) {
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < count; ++i) {
    std::string key = numbered("k", i);
    if (dom::homeSlot(dom::caseSensitive, key, 64) == slot) keys.push_back(key);
  }
  return keys;
}

TEST(StringTable, ProbingWrapsFromTheLastSlotToTheFirst) {
  const std::vector<std::string> keys = keysWithHome(63, 3);
  dom::StringTable table = dom::newStringTable();
  for (const std::string& k : keys) dom::set(table, k, k);
  EXPECT_EQ(dom::rawGet(table, keys[0]), 63);
  EXPECT_EQ(dom::rawGet(table, keys[1]), 0);
  EXPECT_EQ(dom::rawGet(table, keys[2]), 1);
  EXPECT_EQ(keysOf(table), (std::vector<std::string>{keys[1], keys[2], keys[0]}));

  // A key wanting slot 0 now probes past the wrapped ones.
  dom::set(table, "src", "s");
  EXPECT_EQ(dom::rawGet(table, "src"), 2);
  EXPECT_EQ(dom::rawGet(table, "absent"), -1);
}

TEST(StringTable, GrowsAtTheFortyFourthDistinctKey) {
  ReferenceTable reference;
  dom::StringTable table = dom::newStringTable();
  for (int i = 0; i < 43; ++i) {
    const std::string key = numbered("attr", i);
    dom::set(table, key, std::to_string(i));
    reference.set(key, std::to_string(i));
  }
  EXPECT_EQ(dom::capacity(table), 64);
  dom::set(table, "attr0", "again");  // a replacement never grows the table
  reference.set("attr0", "again");
  EXPECT_EQ(dom::capacity(table), 64);
  EXPECT_EQ(dom::len(table), 43);

  dom::set(table, "attr43", "43");
  reference.set("attr43", "43");
  EXPECT_EQ(dom::capacity(table), 128);
  EXPECT_EQ(dom::len(table), 44);
  EXPECT_EQ(slotsOf(table), reference.used());
  std::vector<bool> used(128, false);
  for (const SlotPair& p : slotsOf(table)) used[static_cast<size_t>(p.index)] = true;
  for (const SlotPair& p : slotsOf(table)) {
    SCOPED_TRACE(p.key);
    // Every pair sits at its home slot for 128 slots, or further along an
    // unbroken run of used slots starting there.
    for (int64_t i = dom::homeSlot(dom::caseSensitive, p.key, 128); i != p.index;
         i = (i + 1) % 128) {
      EXPECT_TRUE(used[static_cast<size_t>(i)]) << "gap at " << i;
    }
    EXPECT_EQ(dom::rawGet(table, p.key), p.index);
  }
}

TEST(StringTable, LaterGrowthPoints) {
  dom::StringTable table = dom::newStringTable();
  std::vector<std::pair<int, int64_t>> growth;  // (keys stored after set, capacity)
  int64_t capacity = dom::capacity(table);
  for (int i = 1; i <= 200; ++i) {
    dom::set(table, numbered("n", i), "");
    if (dom::capacity(table) != capacity) {
      capacity = dom::capacity(table);
      growth.emplace_back(i, capacity);
    }
  }
  EXPECT_EQ(growth, (std::vector<std::pair<int, int64_t>>{{44, 128}, {87, 256}, {172, 512}}));
}

TEST(StringTable, MatchesThePhysicalSlotModelOnRandomKeys) {
  std::mt19937 random(20240607);
  const dom::KeyMatchMode modes[] = {dom::caseSensitive, dom::caseInsensitive,
                                     dom::styleInsensitive};
  for (const dom::KeyMatchMode mode : modes) {
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " round " << round);
      ReferenceTable reference;
      reference.mode = mode;
      dom::StringTable table = dom::newStringTable(mode);
      const int keyCount = 1 + static_cast<int>(random() % 400);
      const int alphabet = 1 + static_cast<int>(random() % 600);
      for (int i = 0; i < keyCount; ++i) {
        // Repeats are frequent (also in other spellings), so replacements of
        // values of other lengths interleave with insertions.
        std::string key;
        const int length = static_cast<int>(random() % 6);
        for (int j = 0; j < length; ++j) key += "aB_"[random() % 3];
        key += std::to_string(random() % alphabet);
        if (random() % 7 == 0) key += '\xe9';
        // Now and then a long value, so that changes in front of it switch
        // small tables to their indexed form.
        const size_t valueLength = random() % 11 == 0 ? 300 + random() % 3000 : random() % 20;
        const std::string value(valueLength, static_cast<char>('a' + i % 26));
        dom::set(table, key, value);
        reference.set(key, value);
        ASSERT_EQ(dom::rawGet(table, key), reference.rawGet(key)) << key;
      }
      EXPECT_EQ(dom::capacity(table), static_cast<int64_t>(reference.slots.size()));
      EXPECT_EQ(dom::len(table), reference.counter);
      ASSERT_EQ(slotsOf(table), reference.used());
      for (const SlotPair& p : reference.used()) {
        ASSERT_EQ(dom::rawGet(table, p.key), p.index);
        const std::optional<std::string_view> value = dom::findValue(table, p.key);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, p.value);
      }
      EXPECT_EQ(dom::rawGet(table, "not-a-key"), -1);
      EXPECT_FALSE(dom::findValue(table, "not-a-key").has_value());
    }
  }
}

TEST(StringTable, BuiltFromPairsAsIfSetOneByOne) {
  std::mt19937 random(77);
  const dom::KeyMatchMode modes[] = {dom::caseSensitive, dom::caseInsensitive,
                                     dom::styleInsensitive};
  for (const dom::KeyMatchMode mode : modes) {
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " round " << round);
      // Up to 200 pairs: across the counts where the first capacity and the
      // second are outgrown, with repeats in other spellings and values of
      // any length.
      std::vector<std::string> texts;
      const int count = static_cast<int>(random() % 201);
      for (int i = 0; i < count; ++i) {
        std::string key;
        for (int j = static_cast<int>(random() % 3); j > 0; --j) key += "aA_"[random() % 3];
        key += std::to_string(random() % (1 + random() % 160));
        texts.push_back(key);
        texts.push_back(std::string(random() % 200, static_cast<char>('a' + i % 26)));
      }
      std::vector<std::pair<std::string_view, std::string_view>> pairs;
      dom::StringTable oneByOne = dom::newStringTable(mode);
      for (size_t i = 0; i < texts.size(); i += 2) {
        pairs.emplace_back(texts[i], texts[i + 1]);
        dom::set(oneByOne, texts[i], texts[i + 1]);
      }
      const dom::StringTable atOnce = dom::newStringTable(pairs, mode);
      EXPECT_EQ(dom::capacity(atOnce), dom::capacity(oneByOne));
      EXPECT_EQ(dom::len(atOnce), dom::len(oneByOne));
      ASSERT_EQ(slotsOf(atOnce), slotsOf(oneByOne));
      // Both go on the same way.
      dom::set(atOnce, "later", "x");
      dom::set(oneByOne, "later", "x");
      ASSERT_EQ(slotsOf(atOnce), slotsOf(oneByOne));
    }
  }
}

TEST(StringTable, KeyMatchModes) {
  struct Row {
    const char* name;
    dom::KeyMatchMode mode;
    const char* stored;
    const char* asked;
    bool found;
  } rows[] = {
      {"same bytes", dom::caseSensitive, "href", "href", true},
      {"case differs, sensitive", dom::caseSensitive, "href", "HREF", false},
      {"case differs, insensitive", dom::caseInsensitive, "Content-Type", "content-TYPE", true},
      {"underscore, insensitive", dom::caseInsensitive, "foo_bar", "foobar", false},
      {"underscore, style", dom::styleInsensitive, "Foo_Bar", "foobar", true},
      {"leading and trailing underscores, style", dom::styleInsensitive, "_x_", "X", true},
      {"different letters, style", dom::styleInsensitive, "foo_bar", "foo_baz", false},
      {"high bytes do not fold", dom::caseInsensitive, "\xc9", "\xe9", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dom::StringTable table = dom::newStringTable({{row.stored, "v"}}, row.mode);
    EXPECT_EQ(dom::hasKey(table, row.asked), row.found);
    EXPECT_EQ(dom::hasKey(table, row.stored), true);
  }
}

TEST(StringTable, EqualKeyKeepsItsFirstSpelling) {
  dom::StringTable table =
      dom::newStringTable({{"Data_Id", "1"}, {"dataid", "2"}}, dom::styleInsensitive);
  EXPECT_EQ(dom::len(table), 1);
  EXPECT_EQ(slotsOf(table).at(0).key, "Data_Id");
  EXPECT_EQ(slotsOf(table).at(0).value, "2");
  EXPECT_EQ(table->matchMode, dom::styleInsensitive);
}

// Large tables keep replaced values' old records; storage must still grow
// only with what is stored, however often values change.
TEST(StringTable, ManyReplacementsInALargeTable) {
  dom::StringTable table = dom::newStringTable();
  for (int i = 0; i < 300; ++i) dom::set(table, numbered("k", i), "v");
  for (int round = 0; round < 2000; ++round) {
    dom::set(table, numbered("k", round % 300), std::string(1 + round % 7, 'x'));
  }
  EXPECT_EQ(dom::len(table), 300);
  EXPECT_LE(table->records.capacity(), 2 * table->records.size() + 64);
  EXPECT_EQ(*dom::findValue(table, "k299"), std::string(1 + 1799 % 7, 'x'));
  EXPECT_EQ(*dom::findValue(table, "k0"), std::string(1 + 1800 % 7, 'x'));
}

// A table made at once holds its records in its own block; every change
// after that (in place, to another length, with values viewing the table
// itself, growth) must still behave as on a table set pair by pair. The
// values' lengths lie on both sides of the size up to which records are
// laid out in the table's block.
TEST(StringTable, TablesMadeAtOnceChangeLikeAnyOther) {
  using Change = void (*)(const dom::StringTable&);
  struct Row {
    const char* name;
    Change change;
  };
  const Row rows[] = {
      {"same length", [](const dom::StringTable& t) { dom::set(t, "href", "/y"); }},
      {"longer", [](const dom::StringTable& t) { dom::set(t, "href", std::string(300, 'h')); }},
      {"shorter", [](const dom::StringTable& t) { dom::set(t, "class", "c"); }},
      {"from itself, same length",
       [](const dom::StringTable& t) { dom::set(t, "id", dom::findValue(t, "class")->substr(0, 4)); }},
      {"from itself, other length",
       [](const dom::StringTable& t) { dom::set(t, "href", *dom::findValue(t, "class")); }},
      {"new key from itself",
       [](const dom::StringTable& t) { dom::set(t, "alt", *dom::findValue(t, "id")); }},
      {"growth",
       [](const dom::StringTable& t) {
         for (int i = 0; i < 50; ++i) dom::set(t, numbered("k", i), *dom::findValue(t, "id"));
       }},
  };
  const size_t valueLengths[] = {1, 30, 220, 300, 700000};
  for (const size_t length : valueLengths) {
    const std::string big(length, 'v');
    const std::vector<std::pair<std::string_view, std::string_view>> made[] = {
        {{"href", "/x"}},
        {{"href", "/x"}, {"class", big}, {"id", "main"}},
        {{"class", big}, {"href", "/x"}, {"id", "main"}, {"href", "/z"}},
    };
    for (const auto& pairs : made) {
      for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << pairs.size() << " pairs, value "
                                        << length);
        const dom::StringTable atOnce = dom::newStringTable(pairs);
        const dom::StringTable oneByOne = dom::newStringTable();
        for (const auto& [key, value] : pairs) dom::set(oneByOne, key, value);
        ASSERT_EQ(slotsOf(atOnce), slotsOf(oneByOne));
        for (const dom::StringTable& table : {atOnce, oneByOne}) {
          // The keys the changes read, added to the tables made without them.
          if (!dom::hasKey(table, "class")) dom::set(table, "class", big);
          if (!dom::hasKey(table, "id")) dom::set(table, "id", "main");
          row.change(table);
        }
        EXPECT_EQ(dom::capacity(atOnce), dom::capacity(oneByOne));
        EXPECT_EQ(dom::len(atOnce), dom::len(oneByOne));
        ASSERT_EQ(slotsOf(atOnce), slotsOf(oneByOne));
      }
    }
  }
}

TEST(StringTable, ValuesMayComeFromTheSameTable) {
  dom::StringTable table = dom::newStringTable();
  dom::set(table, "href", "/a/rather/long/value/that/needs/the/heap");
  dom::set(table, "alt", *dom::findValue(table, "href"));
  dom::set(table, "href", dom::findValue(table, "href")->substr(3));
  dom::set(table, "title", *dom::findValue(table, "alt"));
  EXPECT_EQ(*dom::findValue(table, "href"), "rather/long/value/that/needs/the/heap");
  EXPECT_EQ(*dom::findValue(table, "alt"), "/a/rather/long/value/that/needs/the/heap");
  EXPECT_EQ(*dom::findValue(table, "title"), "/a/rather/long/value/that/needs/the/heap");
}

TEST(StringTable, ValuesFromTheSameTableAcrossGrowthAndIndexing) {
  dom::StringTable table = dom::newStringTable();
  dom::set(table, "title", std::string(5000, 't'));
  for (int i = 0; i < 300; ++i) {
    // Each value is a piece of a stored one; the table grows and changes
    // form under them.
    const std::string_view title = *dom::findValue(table, "title");
    dom::set(table, numbered("k", i), title.substr(static_cast<size_t>(i), 10));
    dom::set(table, "src", *dom::findValue(table, numbered("k", i)));
  }
  EXPECT_EQ(*dom::findValue(table, "src"), std::string(10, 't'));
  EXPECT_EQ(*dom::findValue(table, "k299"), std::string(10, 't'));
  EXPECT_EQ(dom::len(table), 302);
}

// Keys of 7 bytes whose MurmurHash3 is `target`, every one of them: the
// tail bytes are free and the 4-byte block is solved for by running the
// hash's last steps backwards. Such keys share their home slot at every
// capacity.
std::vector<std::string> keysWithHash(uint32_t target, size_t count) {
  const auto rotr = [](uint32_t x, int r) { return (x >> r) | (x << (32 - r)); };
  const auto mixBlock = [](uint32_t k) {
    k *= 0xcc9e2d51U;
    k = (k << 15) | (k >> 17);
    return k * 0x1b873593U;
  };
  // fmix32 backwards.
  uint32_t h = target;
  h ^= h >> 16;
  h *= 0x7ed1b41dU;  // inverse of 0xc2b2ae35
  h ^= (h >> 13) ^ (h >> 26);
  h *= 0xa5cb9243U;  // inverse of 0x85ebca6b
  h ^= h >> 16;
  const uint32_t beforeLength = h ^ 7;
  std::vector<std::string> keys;
  for (uint32_t i = 0; keys.size() < count; ++i) {
    const uint32_t tail = i & 0xffffff;
    const uint32_t afterBlock = beforeLength ^ mixBlock(tail);
    // h1 = rotl(k, 13) * 5 + 0xe6546b64 backwards, then the block mixing.
    uint32_t k = rotr((afterBlock - 0xe6546b64U) * 0xcccccccdU, 13);
    k = rotr(k * 0x56ed309bU, 15) * 0xdee13bb1U;  // inverses of the two constants
    std::string key(7, '\0');
    for (int b = 0; b < 4; ++b) key[b] = static_cast<char>(k >> (8 * b));
    for (int b = 0; b < 3; ++b) key[4 + b] = static_cast<char>(tail >> (8 * b));
    keys.push_back(key);
  }
  return keys;
}

// Keys that all share one home slot (chosen by a page through the fixed
// hash) must cost what any keys cost: a table of 4n such keys takes about
// four times the work of n, not sixteen.
TEST(StringTable, CollidingKeysCostWorkInProportionToTheirCount) {
  // One more than the largest table, for the absent key.
  const std::vector<std::string> keys = keysWithHash(0x5eed0000U, 16001);
  for (const std::string& k : keys) ASSERT_EQ(dom::hash(k), 0x5eed0000U);

  const auto workFor = [&keys](size_t count) {
    dom::resetTableWork();
    dom::StringTable table = dom::newStringTable();
    for (size_t i = 0; i < count; ++i) dom::set(table, keys[i], "v");
    for (size_t i = 0; i < count; ++i) EXPECT_TRUE(dom::hasKey(table, keys[i]));
    EXPECT_FALSE(dom::hasKey(table, keys[count]));  // absent, same home slot
    EXPECT_EQ(dom::len(table), static_cast<int64_t>(count));
    return dom::tableWork().probes;
  };
  const int64_t small = workFor(4000);
  const int64_t large = workFor(16000);
  EXPECT_LT(large, 5 * small) << small << " probes for 4000 keys, " << large << " for 16000";
  EXPECT_LT(large, 20 * 16000);

  // And the order is still that of the plain array of slots.
  ReferenceTable reference;
  dom::StringTable table = dom::newStringTable();
  for (size_t i = 0; i < 2000; ++i) {
    const std::string value = std::to_string(i);
    dom::set(table, keys[i], value);
    reference.set(keys[i], value);
  }
  dom::set(table, keys[7], "again");
  reference.set(keys[7], "again");
  EXPECT_EQ(slotsOf(table), reference.used());
}

// Re-setting one key with values of alternating lengths in front of a long
// value must not move the long value each time: bytes moved grow with the
// bytes set, not with their product.
TEST(StringTable, ReSettingInFrontOfALongValueMovesFewBytes) {
  const auto movedFor = [](size_t longValue, int resets) {
    dom::resetTableWork();
    dom::StringTable table = dom::newStringTable();
    dom::set(table, "title", std::string(longValue, 'v'));  // slot 55
    for (int i = 0; i < resets; ++i) dom::set(table, "src", i % 2 ? "x" : "yy");  // slot 0
    dom::set(table, "alt", "a");  // a new key in front of it, too
    EXPECT_EQ(keysOf(table), (std::vector<std::string>{"src", "alt", "title"}));
    EXPECT_EQ(*dom::findValue(table, "src"), resets % 2 ? "yy" : "x");
    return dom::tableWork().bytesMoved;
  };
  const int64_t small = movedFor(16 * 1024, 2000);
  const int64_t large = movedFor(64 * 1024, 8000);
  EXPECT_LT(large, 5 * small) << small << " bytes moved, then " << large;
  EXPECT_LT(large, 4 * (64 * 1024 + 8000 * 8));
}

TEST(StringTable, NewTableIsEmpty) {
  dom::StringTable table = dom::newStringTable();
  EXPECT_EQ(dom::len(table), 0);
  EXPECT_EQ(dom::capacity(table), 64);
  EXPECT_EQ(dom::rawGet(table, ""), -1);
  EXPECT_FALSE(dom::hasKey(table, "href"));
  EXPECT_TRUE(slotsOf(table).empty());
}

TEST(StringTable, HandlesShareOneTable) {
  dom::StringTable first = dom::newStringTable();
  dom::StringTable second = first;
  dom::set(second, "href", "/x");
  first = nullptr;
  EXPECT_TRUE(dom::hasKey(second, "href"));
}

}  // namespace
