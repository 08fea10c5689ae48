// StringTable: the attribute table of an element. An open-addressing hash
// table with linear probing over a power-of-two number of slots; its pairs
// are always listed in slot order, which is the order in which an element's
// attributes are printed.
//
// The slots are logical: a table keeps its capacity (64, 128, ...) but
// stores only its pairs, packed as records in one block of bytes. While the
// capacity is small the records are kept sorted by slot index, and a probe
// walks them beside the logical indexes (a slot is used exactly when a record
// carries its index). Larger tables, and small ones whose changes would move
// many bytes, add an index from slot to record, a next-free-slot index and a
// keyed index from key to slot, so that neither a lookup nor an insertion
// walks a chain of colliding keys. Both forms behave exactly like an array
// of slots.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ref.h"
#include "dom/chunkheap.h"

namespace dom {

// How keys compare. Stored in one byte.
enum KeyMatchMode : uint8_t {
  caseSensitive,     // same bytes
  caseInsensitive,   // same after folding ASCII letters to lower case
  styleInsensitive,  // as caseInsensitive, and underscores are ignored
};

// One used slot, as iteration yields it. The views point into the table and
// stay valid until the table is changed.
struct TableSlot {
  int64_t index;  // the slot the pair occupies
  std::string_view key;
  std::string_view value;
};

// The record bytes of a table and, for large tables, its slot index, in one
// heap block (none while the table is empty). Small tables keep the block
// sized to its contents; large ones grow it by doubling.
class TableRecords {
 public:
  TableRecords() noexcept = default;
  TableRecords(const TableRecords&) = delete;
  TableRecords& operator=(const TableRecords&) = delete;
  TableRecords(TableRecords&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  TableRecords& operator=(TableRecords&& other) noexcept;
  ~TableRecords();

  std::string_view bytes() const noexcept {
    return block_ ? std::string_view(data(block_), block_->size) : std::string_view();
  }
  size_t size() const noexcept { return block_ ? block_->size : 0; }
  // Room for record bytes before the block must grow.
  size_t capacity() const noexcept { return block_ ? block_->capacity : 0; }
  // Replaces the bytes [at, at + length) with the pieces, one after the
  // other. The pieces may point into this block.
  void splice(size_t at, size_t length, std::initializer_list<std::string_view> pieces);
  // Overwrites bytes in place.
  void overwrite(size_t at, std::string_view piece) noexcept;
  // Makes room for `bytes` record bytes in all, so that records added up to
  // that size need no new block.
  void reserve(size_t bytes);
  // Appends the pieces as one record; there must be room for them.
  void appendInPlace(std::string_view head, std::string_view key, std::string_view value) noexcept;

  // Three arrays of one entry per slot, one after the other; null while the
  // records are kept sorted. First, per slot: 0 when empty, else 1 + the
  // offset of the slot's record. Then the next-free-slot index and the key
  // index (see strtabs.cpp).
  uint32_t* slotIndex() const noexcept { return block_ ? block_->slotIndex : nullptr; }
  // Switches to indexed storage with `slots` empty slots, dropping the
  // records (the caller has moved them out first).
  void startIndex(size_t slots);

 private:
  struct Block {
    uint32_t size;
    uint32_t capacity;
    uint32_t* slotIndex;
    // `capacity` record bytes follow.
  };
  // A block with room for at least `capacity` record bytes (size and index
  // left to the caller), and its release.
  static Block* newBlock(size_t capacity);
  static void releaseBlock(Block* block) noexcept;
  static char* data(Block* block) noexcept { return reinterpret_cast<char*>(block + 1); }
  static const char* data(const Block* block) noexcept {
    return reinterpret_cast<const char*>(block + 1);
  }

  Block* block_ = nullptr;
};

// Tables are blocks of the tree heap.
struct StringTableObj : base::RefCounted, InTreeHeap<StringTableObj> {
  KeyMatchMode matchMode = caseSensitive;  // fixed at creation
  uint8_t capacityLog2 = 0;                // the capacity is 1 << capacityLog2
  int64_t counter = 0;                     // number of keys stored
  // The pairs, one record each: slot index, key length and value length as
  // unsigned LEB128 numbers, then the key and value bytes. Sorted by slot
  // index while there is no slot index; in insertion order otherwise, where
  // a replaced value may leave its old record behind unused.
  TableRecords records;
};
using StringTable = base::Ref<StringTableObj>;

// Work done by every table so far: probe steps (slots or index entries
// visited) and record bytes copied or moved. Tests read it to check that work
// grows in proportion to the input, whatever keys a page chooses.
struct TableWork {
  int64_t probes = 0;
  int64_t bytesMoved = 0;
};
const TableWork& tableWork();
void resetTableWork();

// The capacity of a new table.
inline constexpr int64_t kInitialTableCapacity = 64;

StringTable newStringTable(KeyMatchMode mode = caseSensitive);
// A table holding the pairs, exactly as if they were set one after the other
// (a repeated key keeps its first spelling and its last value). A table that
// stays at its first capacity is laid out in one pass.
StringTable newStringTable(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs,
                           KeyMatchMode mode = caseSensitive);
StringTable newStringTable(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                           KeyMatchMode mode = caseSensitive);

// Stores `value` under `key`; an equal key already present keeps its slot and
// its first spelling, and only its value is replaced. Grows the table first
// when one more key would make it too full.
void set(StringTableObj& table, std::string_view key, std::string_view value);
inline void set(const StringTable& table, std::string_view key, std::string_view value) {
  set(*table, key, value);
}

// The slot holding a key equal to `key`, or -1.
int64_t rawGet(const StringTableObj& table, std::string_view key);
inline int64_t rawGet(const StringTable& table, std::string_view key) {
  return rawGet(*table, key);
}

// True when a key equal to `key` is present.
bool hasKey(const StringTableObj& table, std::string_view key);
inline bool hasKey(const StringTable& table, std::string_view key) { return hasKey(*table, key); }

// The value stored under a key equal to `key`, if any.
std::optional<std::string_view> findValue(const StringTableObj& table, std::string_view key);
inline std::optional<std::string_view> findValue(const StringTable& table, std::string_view key) {
  return findValue(*table, key);
}

// Number of keys stored.
inline int64_t len(const StringTableObj& table) { return table.counter; }
inline int64_t len(const StringTable& table) { return table->counter; }

// Number of slots.
inline int64_t capacity(const StringTableObj& table) { return int64_t{1} << table.capacityLog2; }
inline int64_t capacity(const StringTable& table) { return capacity(*table); }

// The home slot of `key` for `capacity` slots under `mode`.
int64_t homeSlot(KeyMatchMode mode, std::string_view key, int64_t capacity);

// Iteration in slot order: `for (const TableSlot& pair : pairs(table))`.
class TablePairs {
 public:
  class Iterator {
   public:
    Iterator(const StringTableObj* table, size_t at) : table_(table), at_(at), next_(at) {
      load();
    }
    const TableSlot& operator*() const { return current_; }
    const TableSlot* operator->() const { return &current_; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void load();
    const StringTableObj* table_;
    size_t at_;    // record offset (sorted form) or slot index (indexed form)
    size_t next_;  // sorted form: offset of the record after the current one
    TableSlot current_{};
  };

  explicit TablePairs(const StringTableObj& table) : table_(&table) {}
  Iterator begin() const { return Iterator(table_, 0); }
  Iterator end() const;

 private:
  const StringTableObj* table_;
};
inline TablePairs pairs(const StringTableObj& table) { return TablePairs(table); }
inline TablePairs pairs(const StringTable& table) { return TablePairs(*table); }

}  // namespace dom
