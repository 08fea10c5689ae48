// The attribute table keeps the observable behaviour of a plain array of
// slots (home slot = hash AND (capacity - 1), linear probing, growth by
// doubling, iteration in slot order) while storing small tables compactly.
//
// Compact form (capacity up to kLargestCompactCapacity): `slots` holds only
// the used slots, sorted by their logical index. A probe walks the logical
// indexes from the home slot and, beside them, a position in `slots`: the
// logical slot i is used exactly when the entry at the position carries i.
// Large form: `slots` has one entry per logical slot, -1 marking an empty one.
#include "dom/strtabs.h"

#include <algorithm>

#include "dom/hashes.h"

namespace dom {

namespace {

// Tables up to this capacity (that is, up to 86 keys) stay compact; an
// element with more attributes than that is rare enough to afford one entry
// per slot, which keeps every operation constant time on average.
constexpr int64_t kLargestCompactCapacity = 128;

uint8_t lowerAscii(char c) {
  const auto b = static_cast<uint8_t>(c);
  return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + ('a' - 'A')) : b;
}

bool equalIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool equalIgnoreStyle(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    while (i < a.size() && a[i] == '_') ++i;
    while (j < b.size() && b[j] == '_') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (lowerAscii(a[i]) != lowerAscii(b[j])) return false;
    ++i;
    ++j;
  }
}

bool keysEqual(KeyMatchMode mode, std::string_view a, std::string_view b) {
  switch (mode) {
    case caseInsensitive:
      return equalIgnoreCase(a, b);
    case styleInsensitive:
      return equalIgnoreStyle(a, b);
    case caseSensitive:
    default:
      return a == b;
  }
}

bool isCompact(const StringTableObj& table) { return table.capacity <= kLargestCompactCapacity; }

// True when one more key would make a table of `length` slots holding
// `counter` keys too full.
bool mustRehash(int64_t length, int64_t counter) {
  return 2 * length < 3 * counter || length - counter < 4;
}

// The first position in a compact table whose logical index is `index` or
// more.
size_t compactPosition(const std::vector<TableSlot>& slots, int64_t index) {
  const auto at = std::lower_bound(slots.begin(), slots.end(), index,
                                   [](const TableSlot& s, int64_t i) { return s.index < i; });
  return static_cast<size_t>(at - slots.begin());
}

// A probe over the logical slots of a table, starting at a home slot. In the
// compact form it carries the position in `slots` of the first entry whose
// index is at least the current logical index.
struct Probe {
  int64_t index;
  size_t position;
};

Probe startProbe(const StringTableObj& table, int64_t home) {
  if (isCompact(table)) return Probe{home, compactPosition(table.slots, home)};
  return Probe{home, static_cast<size_t>(home)};
}

// The entry at the probe's logical slot, or null when that slot is empty.
const TableSlot* usedAt(const StringTableObj& table, const Probe& probe) {
  if (probe.position >= table.slots.size()) return nullptr;
  const TableSlot& slot = table.slots[probe.position];
  return slot.index == probe.index ? &slot : nullptr;
}

void nextTry(const StringTableObj& table, Probe& probe) {
  const int64_t mask = table.capacity - 1;
  probe.index = (probe.index + 1) & mask;
  if (isCompact(table)) {
    probe.position = probe.index == 0 ? 0 : probe.position + 1;
  } else {
    probe.position = static_cast<size_t>(probe.index);
  }
}

// Stores a pair in the first free logical slot from its home slot. Never
// looks for an equal key.
void rawInsert(StringTableObj& table, std::string key, std::string value) {
  Probe probe = startProbe(table, homeSlot(table.matchMode, key, table.capacity));
  while (usedAt(table, probe) != nullptr) nextTry(table, probe);
  if (isCompact(table)) {
    table.slots.insert(table.slots.begin() + static_cast<std::ptrdiff_t>(probe.position),
                       TableSlot{std::move(key), std::move(value), probe.index});
  } else {
    TableSlot& slot = table.slots[probe.position];
    slot.key = std::move(key);
    slot.value = std::move(value);
    slot.index = probe.index;
  }
}

// Doubles the capacity and re-inserts every pair, walking the old slots in
// index order.
void enlarge(StringTableObj& table) {
  std::vector<TableSlot> old = std::move(table.slots);
  table.capacity *= 2;
  table.slots = {};
  if (table.capacity <= kLargestCompactCapacity) {
    table.slots.reserve(static_cast<size_t>(table.counter) + 1);
  } else {
    table.slots.resize(static_cast<size_t>(table.capacity));
  }
  for (TableSlot& slot : old) {
    if (slot.index >= 0) rawInsert(table, std::move(slot.key), std::move(slot.value));
  }
}

}  // namespace

int64_t homeSlot(KeyMatchMode mode, std::string_view key, int64_t capacity) {
  uint64_t h;
  switch (mode) {
    case caseInsensitive:
      h = hashIgnoreCase(key);
      break;
    case styleInsensitive:
      h = hashIgnoreStyle(key);
      break;
    case caseSensitive:
    default:
      h = hash(key);
      break;
  }
  return static_cast<int64_t>(h & static_cast<uint64_t>(capacity - 1));
}

StringTable newStringTable(KeyMatchMode mode) {
  StringTable table = base::makeRef<StringTableObj>();
  table->matchMode = mode;
  table->capacity = kInitialTableCapacity;
  return table;
}

StringTable newStringTable(std::initializer_list<std::pair<std::string, std::string>> pairs,
                           KeyMatchMode mode) {
  StringTable table = newStringTable(mode);
  for (const auto& [key, value] : pairs) set(*table, key, value);
  return table;
}

int64_t rawGet(const StringTableObj& table, std::string_view key) {
  if (table.counter == 0) return -1;
  Probe probe = startProbe(table, homeSlot(table.matchMode, key, table.capacity));
  while (const TableSlot* slot = usedAt(table, probe)) {
    if (keysEqual(table.matchMode, slot->key, key)) return probe.index;
    nextTry(table, probe);
  }
  return -1;
}

bool hasKey(const StringTableObj& table, std::string_view key) { return rawGet(table, key) >= 0; }

const std::string* findValue(const StringTableObj& table, std::string_view key) {
  if (table.counter == 0) return nullptr;
  Probe probe = startProbe(table, homeSlot(table.matchMode, key, table.capacity));
  while (const TableSlot* slot = usedAt(table, probe)) {
    if (keysEqual(table.matchMode, slot->key, key)) return &slot->value;
    nextTry(table, probe);
  }
  return nullptr;
}

void set(StringTableObj& table, std::string key, std::string value) {
  if (table.counter > 0) {
    Probe probe = startProbe(table, homeSlot(table.matchMode, key, table.capacity));
    while (const TableSlot* slot = usedAt(table, probe)) {
      if (keysEqual(table.matchMode, slot->key, key)) {
        table.slots[probe.position].value = std::move(value);
        return;
      }
      nextTry(table, probe);
    }
  }
  if (mustRehash(table.capacity, table.counter)) enlarge(table);
  rawInsert(table, std::move(key), std::move(value));
  ++table.counter;
}

}  // namespace dom
