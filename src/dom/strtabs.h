// StringTable: the attribute table of an element. An open-addressing hash
// table with linear probing over a power-of-two number of slots; its pairs
// are always listed in slot order, which is the order in which an element's
// attributes are printed.
//
// The slots are logical: a table keeps its capacity (64, 128, ...) but
// stores only its pairs, packed as records in one run of bytes (in the
// table's own block for the pairs it was made with, as the reader makes
// every table, so that such a table is one block). While the
// capacity is small the records are kept sorted by slot index, and a probe
// walks them beside the logical indexes (a slot is used exactly when a record
// carries its index). Larger tables, and small ones whose changes would move
// many bytes, add an index from slot to record, a next-free-slot index and a
// keyed index from key to slot, so that neither a lookup nor an insertion
// walks a chain of colliding keys. Both forms behave exactly like an array
// of slots.
#pragma once

#include <cstdint>
#include <cstring>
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

// The record bytes of a table and, for large tables, its slot index. The
// records a table is made with lie in the table's own block, right after
// this (a table built at once, the common case, is one block); records that
// change their length, and every larger table, have a block of their own.
// Small tables keep that block sized to its contents; large ones grow it by
// doubling.
class alignas(4) TableRecords {
 public:
  TableRecords() noexcept = default;
  TableRecords(const TableRecords&) = delete;
  TableRecords& operator=(const TableRecords&) = delete;
  // Records in the table's own block cannot move with the handle: they are
  // copied into a block of their own, so a move may allocate.
  TableRecords(TableRecords&& other) { *this = std::move(other); }
  TableRecords& operator=(TableRecords&& other);
  ~TableRecords();

  std::string_view bytes() const noexcept {
    if (size_ != kOwnBlock) return std::string_view(inlineBytes(), size_);
    const Block* block = ownBlock();
    return std::string_view(data(block), block->size);
  }
  size_t size() const noexcept { return size_ != kOwnBlock ? size_ : ownBlock()->size; }
  // Room for record bytes before the records must move to a (new) block.
  size_t capacity() const noexcept {
    return size_ != kOwnBlock ? size_ : ownBlock()->capacity;
  }
  // Replaces the bytes [at, at + length) with the pieces, one after the
  // other. The pieces may point into these records.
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
  uint32_t* slotIndex() const noexcept { return size_ == kOwnBlock ? ownBlock()->slotIndex : nullptr; }
  // Switches to indexed storage with `slots` empty slots, dropping the
  // records (the caller has moved them out first).
  void startIndex(size_t slots);

  // Takes the next `bytes` bytes of room as records, to be written by the
  // caller at the place returned. There must be room: capacity() in a block
  // of their own; in the table's block, the room the table was made with.
  char* extend(size_t bytes) noexcept;

 private:
  struct Block {
    uint32_t size;
    uint32_t capacity;
    uint32_t* slotIndex;
    // `capacity` record bytes follow.
  };
  // `size_` when the records are in a block of their own.
  static constexpr uint32_t kOwnBlock = UINT32_MAX;

  // A block with room for at least `capacity` record bytes (size and index
  // left to the caller), and its release.
  static Block* newBlock(size_t capacity);
  static void releaseBlock(Block* block) noexcept;
  static char* data(Block* block) noexcept { return reinterpret_cast<char*>(block + 1); }
  static const char* data(const Block* block) noexcept {
    return reinterpret_cast<const char*>(block + 1);
  }
  Block* ownBlock() const noexcept {
    Block* block;
    std::memcpy(&block, place_, sizeof block);
    return block;
  }
  void setOwnBlock(Block* block) noexcept {
    std::memcpy(place_, &block, sizeof block);
    size_ = kOwnBlock;
  }
  // The records that lie in the table's block begin at `place_` and may
  // run on past the end of this object, into the room the block has there.
  char* inlineBytes() noexcept { return reinterpret_cast<char*>(place_); }
  const char* inlineBytes() const noexcept { return reinterpret_cast<const char*>(place_); }

  // The length of the records in the table's block, or kOwnBlock.
  uint32_t size_ = 0;
  // The first bytes of those records, or the pointer to their own block.
  unsigned char place_[8] = {};
};

// A table and the records it was made with are one block of the tree heap:
// tables are made only by newStringTable, and released by destroyRef.
struct StringTableObj : base::RefCounted {
  StringTableObj() noexcept = default;
  StringTableObj(const StringTableObj&) = delete;
  StringTableObj& operator=(const StringTableObj&) = delete;
  static void* operator new(size_t) = delete;

  KeyMatchMode matchMode = caseSensitive;  // fixed at creation
  uint8_t capacityLog2 = 0;                // the capacity is 1 << capacityLog2
  // The room for records the block has past this object, in words of 8
  // bytes; fixed at creation.
  uint16_t roomWords = 0;
  uint32_t counter = 0;  // number of keys stored
  // The pairs, one record each: slot index, key length and value length as
  // unsigned LEB128 numbers, then the key and value bytes. Sorted by slot
  // index while there is no slot index; in insertion order otherwise, where
  // a replaced value may leave its old record behind unused.
  TableRecords records;
};
static_assert(sizeof(StringTableObj) == 24);

// Releases a table whose last handle is gone. Found by Ref<StringTableObj>.
void destroyRef(StringTableObj* table) noexcept;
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
