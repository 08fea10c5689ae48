// StringTable: the attribute table of an element. An open-addressing hash
// table with linear probing over a power-of-two number of slots; its pairs
// are always listed in slot order, which is the order in which an element's
// attributes are printed.
//
// Storage is compact: the table keeps its logical capacity (64, 128, ...) but
// while that capacity is small it stores only the used slots, as entries
// sorted by slot index; probing runs over the logical slots (a logical slot
// is used exactly when an entry carries its index). Large tables switch to
// one physical entry per slot. Both forms behave identically.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ref.h"

namespace dom {

// How keys compare. Stored in one byte.
enum KeyMatchMode : uint8_t {
  caseSensitive,     // same bytes
  caseInsensitive,   // same after folding ASCII letters to lower case
  styleInsensitive,  // as caseInsensitive, and underscores are ignored
};

// One used slot (compact form), or one physical slot (large form, where
// `index` is -1 for an empty slot).
struct TableSlot {
  std::string key;
  std::string value;
  int64_t index = -1;  // the logical slot this pair occupies; -1: empty
};

struct StringTableObj : base::RefCounted {
  KeyMatchMode matchMode = caseSensitive;  // fixed at creation
  int64_t counter = 0;                     // number of keys stored
  int64_t capacity = 0;                    // logical slot count, a power of two
  // Compact form (capacity up to 128): the used slots, sorted by index.
  // Large form: slots[i] is logical slot i, index -1 when empty.
  std::vector<TableSlot> slots;
};
using StringTable = base::Ref<StringTableObj>;

// The logical capacity of a new table.
inline constexpr int64_t kInitialTableCapacity = 64;

StringTable newStringTable(KeyMatchMode mode = caseSensitive);
StringTable newStringTable(std::initializer_list<std::pair<std::string, std::string>> pairs,
                           KeyMatchMode mode = caseSensitive);

// Stores `value` under `key`; an equal key already present keeps its slot and
// its first spelling, and only its value is replaced. Grows the table first
// when one more key would make it too full.
void set(StringTableObj& table, std::string key, std::string value);
inline void set(const StringTable& table, std::string key, std::string value) {
  set(*table, std::move(key), std::move(value));
}

// The logical slot holding a key equal to `key`, or -1.
int64_t rawGet(const StringTableObj& table, std::string_view key);
inline int64_t rawGet(const StringTable& table, std::string_view key) {
  return rawGet(*table, key);
}

// True when a key equal to `key` is present.
bool hasKey(const StringTableObj& table, std::string_view key);
inline bool hasKey(const StringTable& table, std::string_view key) { return hasKey(*table, key); }

// The value stored under a key equal to `key`, or null.
const std::string* findValue(const StringTableObj& table, std::string_view key);

// Number of keys stored.
inline int64_t len(const StringTableObj& table) { return table.counter; }
inline int64_t len(const StringTable& table) { return table->counter; }

// The home slot of `key` for `capacity` slots under `mode`.
int64_t homeSlot(KeyMatchMode mode, std::string_view key, int64_t capacity);

// Iteration in slot order: `for (const TableSlot& pair : pairs(table))`.
class TablePairs {
 public:
  class Iterator {
   public:
    Iterator(const TableSlot* at, const TableSlot* end) : at_(at), end_(end) { skipEmpty(); }
    const TableSlot& operator*() const { return *at_; }
    const TableSlot* operator->() const { return at_; }
    Iterator& operator++() {
      ++at_;
      skipEmpty();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void skipEmpty() {
      while (at_ != end_ && at_->index < 0) ++at_;
    }
    const TableSlot* at_;
    const TableSlot* end_;
  };

  explicit TablePairs(const StringTableObj& table)
      : begin_(table.slots.data()), end_(table.slots.data() + table.slots.size()) {}
  Iterator begin() const { return Iterator(begin_, end_); }
  Iterator end() const { return Iterator(end_, end_); }

 private:
  const TableSlot* begin_;
  const TableSlot* end_;
};
inline TablePairs pairs(const StringTableObj& table) { return TablePairs(table); }
inline TablePairs pairs(const StringTable& table) { return TablePairs(*table); }

}  // namespace dom
