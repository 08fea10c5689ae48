// The attribute table behaves exactly like an array of `capacity` slots
// (home slot = hash AND (capacity - 1), linear probing, growth by doubling,
// iteration in slot order) but stores only its pairs.
//
// Every pair is one record: LEB128 slot index, key length and value length,
// then the key and value bytes.
//
// Sorted form (capacity up to kLargestSortedCapacity, that is up to 86 keys):
// the records are sorted by slot index. A probe walks the logical indexes
// from the home slot and, beside them, the record at or after that index: the
// logical slot i is used exactly when that record carries i. Replacing a
// value rewrites its record in place.
//
// Indexed form (larger tables, and small ones where a change would move many
// bytes: rare in real pages but cheap to reach with a hostile one): per slot
// the offset of its record; records are appended in insertion order, and a
// value replaced by one of another length gets a new record, the old one
// staying behind unused. A key is found through a keyed index beside the
// slots and a free slot through a next-free-slot forest (see SlotArrays), so
// keys that share their home slot, which a page can choose since the home
// slot hash is fixed, cost no more than any others. Every operation is then
// constant time on average, whatever the keys.
#include "dom/strtabs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/ascii.h"
#include "base/copybytes.h"
#include "dom/chunkheap.h"
#include "dom/hashes.h"

namespace dom {

namespace {
TableWork work;
}  // namespace

const TableWork& tableWork() { return work; }

void resetTableWork() { work = TableWork{}; }

// ---- storage ----------------------------------------------------------------

TableRecords::Block* TableRecords::newBlock(size_t capacity) {
  // The room the heap's rounding gives anyway is used too.
  const size_t bytes = ChunkHeap::roundedSize(sizeof(Block) + capacity);
  auto* block = static_cast<Block*>(treeBlocks().allocate(bytes));
  block->capacity = static_cast<uint32_t>(bytes - sizeof(Block));
  return block;
}

void TableRecords::releaseBlock(Block* block) noexcept {
  treeBlocks().release(block, sizeof(Block) + block->capacity);
}

TableRecords& TableRecords::operator=(TableRecords&& other) {
  if (this == &other) return *this;
  if (size_ == kOwnBlock) {
    TableRecords dropped;
    dropped.setOwnBlock(ownBlock());
  }
  size_ = 0;
  if (other.size_ == kOwnBlock) {
    setOwnBlock(other.ownBlock());
  } else if (other.size_ > 0) {
    Block* copy = newBlock(other.size_);
    copy->size = other.size_;
    copy->slotIndex = nullptr;
    std::memcpy(data(copy), other.inlineBytes(), other.size_);
    work.bytesMoved += other.size_;
    setOwnBlock(copy);
  }
  other.size_ = 0;
  return *this;
}

TableRecords::~TableRecords() {
  if (size_ != kOwnBlock) return;
  Block* block = ownBlock();
  delete[] block->slotIndex;
  releaseBlock(block);
}

void TableRecords::overwrite(size_t at, std::string_view piece) noexcept {
  char* d = size_ == kOwnBlock ? data(ownBlock()) : inlineBytes();
  std::memmove(d + at, piece.data(), piece.size());
}

void TableRecords::reserve(size_t bytes) {
  if (bytes <= capacity()) return;
  if (bytes >= UINT32_MAX - 8) throw std::bad_alloc();
  Block* bigger = newBlock(bytes);
  const std::string_view old = this->bytes();
  bigger->size = static_cast<uint32_t>(old.size());
  bigger->slotIndex = slotIndex();
  std::memcpy(data(bigger), old.data(), old.size());
  work.bytesMoved += static_cast<int64_t>(old.size());
  if (size_ == kOwnBlock) {
    Block* block = ownBlock();
    block->slotIndex = nullptr;  // now owned by the new block
    releaseBlock(block);
  }
  setOwnBlock(bigger);
}

char* TableRecords::extend(size_t bytes) noexcept {
  if (size_ != kOwnBlock) {
    char* at = inlineBytes() + size_;
    size_ += static_cast<uint32_t>(bytes);
    return at;
  }
  Block* block = ownBlock();
  char* at = data(block) + block->size;
  block->size += static_cast<uint32_t>(bytes);
  return at;
}

void TableRecords::appendInPlace(std::string_view head, std::string_view key,
                                 std::string_view value) noexcept {
  char* d = extend(head.size() + key.size() + value.size());
  base::copyBytes(d, head.data(), head.size());
  d += head.size();
  base::copyBytes(d, key.data(), key.size());
  d += key.size();
  base::copyBytes(d, value.data(), value.size());
}

void TableRecords::splice(size_t at, size_t length,
                          std::initializer_list<std::string_view> pieces) {
  const std::string_view old = bytes();
  const size_t oldSize = old.size();
  size_t added = 0;
  for (std::string_view p : pieces) added += p.size();
  const size_t newSize = oldSize - length + added;
  // Offsets are kept in 32 bits; a table beyond that is out of every memory
  // budget anyway.
  if (newSize >= UINT32_MAX - 8) throw std::bad_alloc();

  // Records in the table's block have no room to change their length.
  const bool own = size_ == kOwnBlock;
  const size_t capacity = own ? ownBlock()->capacity : 0;
  // Pieces read from these records are copied out first, as the records
  // are about to change under them.
  const char* begin = old.data();
  const size_t span = own ? capacity : oldSize;
  for (std::string_view p : pieces) {
    if (p.data() >= begin && p.data() < begin + span) {
      std::string copy;
      copy.reserve(added);
      for (std::string_view q : pieces) copy += q;
      splice(at, length, {copy});
      return;
    }
  }

  if (own && newSize <= capacity) {
    work.bytesMoved += static_cast<int64_t>(oldSize - at - length + added);
    Block* block = ownBlock();
    char* d = data(block);
    std::memmove(d + at + added, d + at + length, oldSize - at - length);
    for (std::string_view p : pieces) {
      std::memcpy(d + at, p.data(), p.size());
      at += p.size();
    }
    block->size = static_cast<uint32_t>(newSize);
    return;
  }

  // A new block: sized to fit for sorted records, doubled for indexed ones.
  size_t wanted = newSize;
  if (slotIndex() != nullptr) {
    wanted = std::min<size_t>(std::max(newSize, 2 * capacity), UINT32_MAX - 8);
  }
  Block* bigger = newBlock(wanted);
  work.bytesMoved += static_cast<int64_t>(newSize);
  bigger->size = static_cast<uint32_t>(newSize);
  bigger->slotIndex = slotIndex();
  char* to = data(bigger);
  const char* from = old.data();
  if (at > 0) std::memcpy(to, from, at);
  size_t put = at;
  for (std::string_view p : pieces) {
    std::memcpy(to + put, p.data(), p.size());
    put += p.size();
  }
  if (oldSize > at + length) std::memcpy(to + put, from + at + length, oldSize - at - length);
  if (own) {
    Block* block = ownBlock();
    block->slotIndex = nullptr;  // now owned by the new block
    releaseBlock(block);
  }
  setOwnBlock(bigger);
}

void TableRecords::startIndex(size_t slots) {
  // The record index and the key index start empty (0); in the next-free
  // forest every slot is empty, so each is its own root.
  TableRecords fresh;
  fresh.reserve(1);
  uint32_t* index = new uint32_t[3 * slots]();
  for (size_t i = 0; i < slots; ++i) index[slots + i] = static_cast<uint32_t>(i);
  fresh.ownBlock()->slotIndex = index;
  *this = std::move(fresh);
}

namespace {

constexpr int64_t kLargestSortedCapacity = 128;

// ---- records ----------------------------------------------------------------

// Writes `n` as LEB128 into `out`; returns the length used (at most 10).
size_t putNumber(char* out, uint64_t n) {
  size_t used = 0;
  while (n >= 0x80) {
    out[used++] = static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  out[used++] = static_cast<char>(n);
  return used;
}

uint64_t getNumber(std::string_view in, size_t& at) {
  uint64_t n = 0;
  int shift = 0;
  for (;;) {
    const auto b = static_cast<uint8_t>(in[at++]);
    n |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return n;
    shift += 7;
  }
}

// The head of a record: its slot index and the two lengths.
struct RecordHead {
  char bytes[30];
  size_t length;
  std::string_view view() const { return std::string_view(bytes, length); }
};

RecordHead recordHead(int64_t index, size_t keyLength, size_t valueLength) {
  RecordHead h;  // only the bytes written are read
  h.length = putNumber(h.bytes, static_cast<uint64_t>(index));
  h.length += putNumber(h.bytes + h.length, keyLength);
  h.length += putNumber(h.bytes + h.length, valueLength);
  return h;
}

struct Record {
  int64_t index;
  size_t keyAt;  // offset of the key bytes
  size_t keyLength;
  size_t valueAt;  // offset of the value bytes
  size_t valueLength;
  size_t end;  // offset just after the record
};

Record readRecord(std::string_view records, size_t at) {
  Record r{};
  r.index = static_cast<int64_t>(getNumber(records, at));
  r.keyLength = static_cast<size_t>(getNumber(records, at));
  r.valueLength = static_cast<size_t>(getNumber(records, at));
  r.keyAt = at;
  r.valueAt = at + r.keyLength;
  r.end = r.valueAt + r.valueLength;
  return r;
}

std::string_view keyOf(std::string_view records, const Record& r) {
  return records.substr(r.keyAt, r.keyLength);
}

std::string_view valueOf(std::string_view records, const Record& r) {
  return records.substr(r.valueAt, r.valueLength);
}

// ---- key comparison -----------------------------------------------------------

bool equalIgnoreStyle(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    while (i < a.size() && a[i] == '_') ++i;
    while (j < b.size() && b[j] == '_') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (base::toLowerAscii(a[i]) != base::toLowerAscii(b[j])) return false;
    ++i;
    ++j;
  }
}

bool keysEqual(KeyMatchMode mode, std::string_view a, std::string_view b) {
  switch (mode) {
    case caseInsensitive:
      return base::equalsIgnoreCaseAscii(a, b);
    case styleInsensitive:
      return equalIgnoreStyle(a, b);
    case caseSensitive:
    default:
      return a == b;
  }
}

// ---- probing ------------------------------------------------------------------

// True when one more key would make a table of `length` slots holding
// `counter` keys too full.
constexpr bool mustRehash(int64_t length, int64_t counter) {
  return 2 * length < 3 * counter || length - counter < 4;
}

// The outcome of probing sorted records: the slot holding an equal key
// (`found`, with `at` the offset of its record), or else the first empty slot
// of the probe sequence (with `at` the offset where a record for that slot
// belongs).
struct ProbeResult {
  bool found;
  int64_t index;
  size_t at;
};

// Probes sorted records for `key` (or, with `findFree`, just for the first
// free slot). At most kLargestSortedCapacity slots are ever walked.
ProbeResult probeSorted(const StringTableObj& table, std::string_view key, int64_t home,
                        bool findFree) {
  const std::string_view records = table.records.bytes();
  const int64_t mask = capacity(table) - 1;
  // The first record whose slot is `home` or later.
  size_t at = 0;
  Record r{};
  while (at < records.size()) {
    ++work.probes;
    r = readRecord(records, at);
    if (r.index >= home) break;
    at = r.end;
  }
  int64_t index = home;
  for (;;) {
    ++work.probes;
    if (at >= records.size() || r.index != index) return ProbeResult{false, index, at};
    if (!findFree && keysEqual(table.matchMode, keyOf(records, r), key)) {
      return ProbeResult{true, index, at};
    }
    index = (index + 1) & mask;
    at = index == 0 ? 0 : r.end;
    if (at < records.size()) r = readRecord(records, at);
  }
}

// The indexed form keeps three arrays of one entry per slot:
// - `record`: 0 for an empty slot, else 1 + the offset of its record;
// - `nextFree`: a union-find forest over the slots whose roots are the empty
//   slots. An empty slot points to itself; a used slot to a later slot
//   (wrapping after the last), every slot in between being used. Following
//   it from a key's home slot, with path halving, reaches the first empty
//   slot of the probe sequence without walking the used run slot by slot.
// - `keys`: an open-addressing index by the keyed hash of the key, each
//   entry 0 or 1 + a slot. Its load is that of the slots (below two thirds),
//   and a page cannot aim keys at one of its chains.
struct SlotArrays {
  uint32_t* record;
  uint32_t* nextFree;
  uint32_t* keys;
  uint32_t mask;
};

SlotArrays slotArrays(const StringTableObj& table) {
  uint32_t* base = table.records.slotIndex();
  const auto slots = static_cast<size_t>(capacity(table));
  return SlotArrays{base, base + slots, base + 2 * slots, static_cast<uint32_t>(slots - 1)};
}

uint64_t keyedHashOf(KeyMatchMode mode, std::string_view key) {
  switch (mode) {
    case caseInsensitive:
      return keyedHashIgnoreCase(key);
    case styleInsensitive:
      return keyedHashIgnoreStyle(key);
    case caseSensitive:
    default:
      return keyedHash(key);
  }
}

// The first empty slot at or after `slot`, compressing the path walked.
uint32_t firstFreeFrom(uint32_t* nextFree, uint32_t slot) {
  while (nextFree[slot] != slot) {
    ++work.probes;
    nextFree[slot] = nextFree[nextFree[slot]];
    slot = nextFree[slot];
  }
  return slot;
}

// The outcome of a lookup in the key index: the slot of an equal key, or
// else the empty entry of the key index where the key would go.
struct KeyLookup {
  bool found;
  uint32_t slot;
  uint32_t keyEntry;
};

KeyLookup lookupIndexed(const StringTableObj& table, std::string_view key, uint64_t keyHash) {
  const SlotArrays a = slotArrays(table);
  const std::string_view records = table.records.bytes();
  for (uint32_t e = static_cast<uint32_t>(keyHash) & a.mask;; e = (e + 1) & a.mask) {
    ++work.probes;
    const uint32_t entry = a.keys[e];
    if (entry == 0) return KeyLookup{false, 0, e};
    const uint32_t slot = entry - 1;
    const Record r = readRecord(records, a.record[slot] - 1);
    if (keysEqual(table.matchMode, keyOf(records, r), key)) return KeyLookup{true, slot, e};
  }
}

// The empty entry of the key index for a key known to be absent.
uint32_t freeKeyEntry(const StringTableObj& table, uint64_t keyHash) {
  const SlotArrays a = slotArrays(table);
  uint32_t e = static_cast<uint32_t>(keyHash) & a.mask;
  for (; a.keys[e] != 0; e = (e + 1) & a.mask) ++work.probes;
  return e;
}

// Stores a record for slot `index` of an indexed table at the end of the
// records (the slot's earlier record, if any, stays behind unused).
void appendIndexed(StringTableObj& table, int64_t index, std::string_view key,
                   std::string_view value) {
  const size_t at = table.records.size();
  const RecordHead head = recordHead(index, key.size(), value.size());
  table.records.splice(at, 0, {head.view(), key, value});
  table.records.slotIndex()[index] = static_cast<uint32_t>(at + 1);
}

// Puts a new pair into the empty slot `slot` of an indexed table, listing it
// at `keyEntry` of the key index.
void placeIndexed(StringTableObj& table, uint32_t slot, uint32_t keyEntry, std::string_view key,
                  std::string_view value) {
  appendIndexed(table, slot, key, value);
  const SlotArrays a = slotArrays(table);
  a.nextFree[slot] = (slot + 1) & a.mask;
  a.keys[keyEntry] = slot + 1;
}

// Stores a pair known to be absent in the first free slot from its home slot.
void rawInsertIndexed(StringTableObj& table, std::string_view key, std::string_view value) {
  const auto home = static_cast<uint32_t>(homeSlot(table.matchMode, key, capacity(table)));
  const uint32_t slot = firstFreeFrom(slotArrays(table).nextFree, home);
  placeIndexed(table, slot, freeKeyEntry(table, keyedHashOf(table.matchMode, key)), key, value);
}

enum class SameSlots : bool { No, Yes };

// Moves the pairs of `from` (in slot order) into `table`, which has just
// been given its empty slot index: each to the slot it had, or each probed
// for afresh.
void refillIndexed(StringTableObj& table, const StringTableObj& from, SameSlots same) {
  for (const TableSlot& pair : pairs(from)) {
    if (same == SameSlots::Yes) {
      placeIndexed(table, static_cast<uint32_t>(pair.index),
                   freeKeyEntry(table, keyedHashOf(table.matchMode, pair.key)), pair.key,
                   pair.value);
    } else {
      rawInsertIndexed(table, pair.key, pair.value);
    }
  }
}

// Moves the records out of `table` into `old`, a new table given its mode
// and capacity.
void takeRecords(StringTableObj& table, StringTableObj& old) {
  old.matchMode = table.matchMode;
  old.capacityLog2 = table.capacityLog2;
  old.records = std::move(table.records);
}

// `key` and `value` may view the table's records, which a change can move:
// then they are copied into `keep`, and the views point there.
void keepOutside(const TableRecords& records, std::string_view& key, std::string_view& value,
                 std::string& keep) {
  const std::string_view bytes = records.bytes();
  const auto inside = [bytes](std::string_view text) {
    return !text.empty() && text.data() >= bytes.data() &&
           text.data() < bytes.data() + bytes.size();
  };
  if (!inside(key) && !inside(value)) return;
  keep.assign(key);
  keep.append(value);
  key = std::string_view(keep).substr(0, key.size());
  value = std::string_view(keep).substr(key.size());
}

// Gives a sorted table the indexed form at the same capacity; every pair
// keeps its slot.
void startIndexing(StringTableObj& table) {
  StringTableObj old;
  takeRecords(table, old);
  table.records.startIndex(static_cast<size_t>(capacity(table)));
  refillIndexed(table, old, SameSlots::Yes);
}

// Sorted records are kept sorted only while a change moves few bytes beyond
// its own: a change of one record in front of a long value, again and again,
// would otherwise move that value each time. Past this the table takes the
// indexed form, where a change appends.
constexpr size_t kFreeMove = 256;

bool movesTooMuch(const TableRecords& records, size_t at, size_t removed, size_t added) {
  const size_t newSize = records.size() - removed + added;
  const size_t moved =
      newSize > records.capacity() ? newSize : records.size() - at - removed + added;
  return moved > kFreeMove + 4 * added;
}

// Doubles the capacity of a sorted table whose next capacity stays sorted.
// The new slots are found on a plain array first, so that the records are
// laid out in one pass.
void enlargeSorted(StringTableObj& table) {
  StringTableObj old;
  takeRecords(table, old);
  table.capacityLog2 = static_cast<uint8_t>(old.capacityLog2 + 1);
  const int64_t slots = capacity(table);
  struct Placed {
    int64_t slot;
    TableSlot pair;
  };
  Placed placed[kLargestSortedCapacity];
  bool used[kLargestSortedCapacity] = {};
  size_t count = 0;
  size_t bytes = 0;
  for (const TableSlot& pair : pairs(old)) {
    int64_t slot = homeSlot(table.matchMode, pair.key, slots);
    while (used[slot]) {
      ++work.probes;
      slot = (slot + 1) & (slots - 1);
    }
    used[slot] = true;
    size_t i = count++;  // few: insertion sort by slot
    for (; i > 0 && placed[i - 1].slot > slot; --i) placed[i] = placed[i - 1];
    placed[i] = Placed{slot, pair};
    bytes += recordHead(slot, pair.key.size(), pair.value.size()).length + pair.key.size() +
             pair.value.size();
  }
  table.records.reserve(bytes);
  for (size_t i = 0; i < count; ++i) {
    const Placed& p = placed[i];
    const RecordHead head = recordHead(p.slot, p.pair.key.size(), p.pair.value.size());
    table.records.appendInPlace(head.view(), p.pair.key, p.pair.value);
  }
  work.bytesMoved += static_cast<int64_t>(bytes);
}

// Doubles the capacity and re-inserts every pair, walking the old slots in
// index order.
void enlarge(StringTableObj& table) {
  if (!table.records.slotIndex() && 2 * capacity(table) <= kLargestSortedCapacity) {
    enlargeSorted(table);
    return;
  }
  StringTableObj old;
  takeRecords(table, old);
  table.capacityLog2 = static_cast<uint8_t>(old.capacityLog2 + 1);
  table.records.startIndex(static_cast<size_t>(capacity(table)));
  table.records.reserve(old.records.size());
  refillIndexed(table, old, SameSlots::No);
}

void setIndexed(StringTableObj& table, std::string_view key, std::string_view value) {
  const uint64_t keyHash = keyedHashOf(table.matchMode, key);
  KeyLookup l = lookupIndexed(table, key, keyHash);
  if (l.found) {
    // The key keeps its first spelling, so the stored key is reused.
    const std::string_view records = table.records.bytes();
    const Record r = readRecord(records, table.records.slotIndex()[l.slot] - 1);
    if (value.size() == r.valueLength) {
      table.records.overwrite(r.valueAt, value);
      work.bytesMoved += static_cast<int64_t>(value.size());
    } else {
      appendIndexed(table, l.slot, keyOf(records, r), value);
    }
    return;
  }
  if (mustRehash(capacity(table), table.counter)) {
    enlarge(table);
    l.keyEntry = freeKeyEntry(table, keyHash);
  }
  const auto home = static_cast<uint32_t>(homeSlot(table.matchMode, key, capacity(table)));
  const uint32_t slot = firstFreeFrom(slotArrays(table).nextFree, home);
  placeIndexed(table, slot, l.keyEntry, key, value);
  ++table.counter;
}

// Replaces the value of the pair found by `p` in a sorted table; `key` is
// the key asked for, equal to the stored one.
void replaceSorted(StringTableObj& table, const ProbeResult& p, std::string_view key,
                   std::string_view value) {
  const std::string_view records = table.records.bytes();
  const Record r = readRecord(records, p.at);
  if (value.size() == r.valueLength) {
    table.records.overwrite(r.valueAt, value);
    work.bytesMoved += static_cast<int64_t>(value.size());
    return;
  }
  const RecordHead head = recordHead(p.index, r.keyLength, value.size());
  const size_t added = head.length + r.keyLength + value.size();
  if (movesTooMuch(table.records, p.at, r.end - p.at, added)) {
    startIndexing(table);  // `records` is gone now
    setIndexed(table, key, value);
    return;
  }
  table.records.splice(p.at, r.end - p.at, {head.view(), keyOf(records, r), value});
}

// Sets the pairs one after another in an empty table that starts indexed,
// its records sized for all of them, so that no block is outgrown on the way.
void setEach(StringTableObj& table,
             std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  size_t bytes = 0;
  for (const auto& [key, value] : pairs) {
    // The slot index takes at most three bytes below 2^21 slots.
    bytes += recordHead(0, key.size(), value.size()).length + 2 + key.size() + value.size();
  }
  table.records.startIndex(static_cast<size_t>(capacity(table)));
  table.records.reserve(bytes);
  for (const auto& [key, value] : pairs) set(table, key, value);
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

namespace {

// The bytes of a table's block with `roomWords` words of room for records.
constexpr size_t tableBlockBytes(size_t roomWords) {
  return sizeof(StringTableObj) + 8 * roomWords;
}

// The records in the table's block begin in the last 8 bytes of the table
// object (`records` is its last field).
constexpr size_t kRecordsInObject = 8;

// Records up to this size are laid out in the table's own block. The room
// stays the table's when its records later move to a block of their own
// (they change length), so it is kept small: a page of large tables changed
// after they were made would otherwise hold each table's first records
// twice.
constexpr size_t kMostRecordsInTable = 256;
static_assert(kMostRecordsInTable - kRecordsInObject <= 8 * size_t{UINT16_MAX});

// A new empty table of the first capacity, whose block has room for
// `recordBytes` record bytes after the table (when they are few enough).
StringTable newTableObject(KeyMatchMode mode, size_t recordBytes) {
  size_t roomWords = 0;
  if (recordBytes > kRecordsInObject && recordBytes <= kMostRecordsInTable) {
    roomWords = (recordBytes - kRecordsInObject + 7) / 8;
  }
  void* memory = treeBlocks().allocate(tableBlockBytes(roomWords));
  auto* table = ::new (memory) StringTableObj();
  table->matchMode = mode;
  table->capacityLog2 = 6;
  static_assert(kInitialTableCapacity == 64);
  table->roomWords = static_cast<uint16_t>(roomWords);
  return StringTable(table);
}

// Makes room for a new table's `bytes` record bytes, to be appended with
// appendInPlace: the room in the table's block when they fit there, else a
// block of their own.
void reserveRecords(StringTableObj& table, size_t bytes) {
  if (bytes > kRecordsInObject + 8 * size_t{table.roomWords}) table.records.reserve(bytes);
}

}  // namespace

void destroyRef(StringTableObj* table) noexcept {
  const size_t bytes = tableBlockBytes(table->roomWords);
  table->~StringTableObj();
  treeBlocks().release(table, bytes);
}

StringTable newStringTable(KeyMatchMode mode) { return newTableObject(mode, 0); }

StringTable newStringTable(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs,
                           KeyMatchMode mode) {
  return newStringTable(std::span(pairs.begin(), pairs.size()), mode);
}

namespace {

// newStringTable(pairs) for more pairs than the first capacity holds: as
// there, laid out in one pass, as long as the keys fit 128 slots.
StringTable newLargerTable(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                           KeyMatchMode mode) {
  if (pairs.size() > static_cast<size_t>(kLargestSortedCapacity)) {
    StringTable table = newStringTable(mode);
    setEach(*table, pairs);
    return table;
  }
  // The probing of one `set` after another, on a plain array of slots (the
  // growth from 64 to 128 slots included): the pair whose key took each
  // slot, and the pair whose value it holds now.
  constexpr int64_t kMostSlots = kLargestSortedCapacity;
  int16_t keyOfSlot[kMostSlots];
  int16_t valueOfSlot[kMostSlots];
  std::fill(keyOfSlot, keyOfSlot + kMostSlots, int16_t{-1});
  int64_t slots = kInitialTableCapacity;
  int64_t distinct = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string_view key = pairs[i].first;
    int64_t slot = homeSlot(mode, key, slots);
    while (keyOfSlot[slot] >= 0 &&
           !keysEqual(mode, pairs[static_cast<size_t>(keyOfSlot[slot])].first, key)) {
      slot = (slot + 1) & (slots - 1);
    }
    if (keyOfSlot[slot] >= 0) {
      valueOfSlot[slot] = static_cast<int16_t>(i);
      continue;
    }
    if (mustRehash(slots, distinct)) {
      if (2 * slots > kMostSlots) {
        // Too many keys for the sorted form: the table is set pair by pair.
        StringTable fresh = newStringTable(mode);
        setEach(*fresh, pairs);
        return fresh;
      }
      // The old slots re-inserted in index order at twice the capacity.
      int16_t oldKeys[kMostSlots];
      int16_t oldValues[kMostSlots];
      std::copy(keyOfSlot, keyOfSlot + slots, oldKeys);
      std::copy(valueOfSlot, valueOfSlot + slots, oldValues);
      const int64_t oldSlots = slots;
      slots *= 2;
      std::fill(keyOfSlot, keyOfSlot + slots, int16_t{-1});
      for (int64_t o = 0; o < oldSlots; ++o) {
        if (oldKeys[o] < 0) continue;
        int64_t at = homeSlot(mode, pairs[static_cast<size_t>(oldKeys[o])].first, slots);
        while (keyOfSlot[at] >= 0) at = (at + 1) & (slots - 1);
        keyOfSlot[at] = oldKeys[o];
        valueOfSlot[at] = oldValues[o];
      }
      slot = homeSlot(mode, key, slots);
      while (keyOfSlot[slot] >= 0) slot = (slot + 1) & (slots - 1);
    }
    keyOfSlot[slot] = static_cast<int16_t>(i);
    valueOfSlot[slot] = static_cast<int16_t>(i);
    ++distinct;
  }
  // The records in slot order, in one block of their size.
  size_t bytes = 0;
  for (int64_t slot = 0; slot < slots; ++slot) {
    if (keyOfSlot[slot] < 0) continue;
    const size_t keyLength = pairs[static_cast<size_t>(keyOfSlot[slot])].first.size();
    const size_t valueLength = pairs[static_cast<size_t>(valueOfSlot[slot])].second.size();
    bytes += recordHead(slot, keyLength, valueLength).length + keyLength + valueLength;
  }
  StringTable table = newTableObject(mode, bytes);
  reserveRecords(*table, bytes);
  for (int64_t slot = 0; slot < slots; ++slot) {
    if (keyOfSlot[slot] < 0) continue;
    const std::string_view key = pairs[static_cast<size_t>(keyOfSlot[slot])].first;
    const std::string_view value = pairs[static_cast<size_t>(valueOfSlot[slot])].second;
    table->records.appendInPlace(recordHead(slot, key.size(), value.size()).view(), key, value);
  }
  table->capacityLog2 = slots == kInitialTableCapacity ? 6 : 7;
  table->counter = distinct;
  return table;
}

}  // namespace

StringTable newStringTable(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                           KeyMatchMode mode) {
  constexpr int64_t kSlots = kInitialTableCapacity;
  // Up to this many distinct keys the first capacity holds them all.
  constexpr size_t kFitting = 43;
  static_assert(!mustRehash(kSlots, kFitting - 1) && mustRehash(kSlots, kFitting));
  if (pairs.size() > kFitting) return newLargerTable(pairs, mode);
  if (pairs.size() == 1) {
    // The most common table: one record, at the key's home slot.
    const auto& [key, value] = pairs[0];
    const RecordHead head = recordHead(homeSlot(mode, key, kSlots), key.size(), value.size());
    const size_t bytes = head.length + key.size() + value.size();
    StringTable table = newTableObject(mode, bytes);
    reserveRecords(*table, bytes);
    table->records.appendInPlace(head.view(), key, value);
    table->counter = 1;
    return table;
  }
  // The probing of one `set` after another, on a plain array of slots: the
  // pair whose key took each slot, and the pair whose value it holds now.
  int8_t keyOfSlot[kSlots];
  int8_t valueOfSlot[kSlots];
  std::memset(keyOfSlot, -1, sizeof keyOfSlot);
  int8_t used[kFitting];  // the slots taken, then sorted
  int64_t distinct = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string_view key = pairs[i].first;
    int64_t slot = homeSlot(mode, key, kSlots);
    while (keyOfSlot[slot] >= 0 &&
           !keysEqual(mode, pairs[static_cast<size_t>(keyOfSlot[slot])].first, key)) {
      slot = (slot + 1) & (kSlots - 1);
    }
    if (keyOfSlot[slot] < 0) {
      keyOfSlot[slot] = static_cast<int8_t>(i);
      used[distinct++] = static_cast<int8_t>(slot);
    }
    valueOfSlot[slot] = static_cast<int8_t>(i);
  }
  for (int64_t i = 1; i < distinct; ++i) {  // few: insertion sort
    const int8_t slot = used[i];
    int64_t j = i;
    for (; j > 0 && used[j - 1] > slot; --j) used[j] = used[j - 1];
    used[j] = slot;
  }
  // The records in slot order, in one block of their size.
  RecordHead heads[kFitting];
  size_t bytes = 0;
  for (int64_t i = 0; i < distinct; ++i) {
    const int8_t slot = used[i];
    const size_t keyLength = pairs[static_cast<size_t>(keyOfSlot[slot])].first.size();
    const size_t valueLength = pairs[static_cast<size_t>(valueOfSlot[slot])].second.size();
    heads[i] = recordHead(slot, keyLength, valueLength);
    bytes += heads[i].length + keyLength + valueLength;
  }
  StringTable table = newTableObject(mode, bytes);
  reserveRecords(*table, bytes);
  for (int64_t i = 0; i < distinct; ++i) {
    const int8_t slot = used[i];
    table->records.appendInPlace(heads[i].view(), pairs[static_cast<size_t>(keyOfSlot[slot])].first,
                                 pairs[static_cast<size_t>(valueOfSlot[slot])].second);
  }
  table->counter = distinct;
  return table;
}

namespace {

// The slot and record offset of the key equal to `key`, if any.
std::optional<std::pair<int64_t, size_t>> find(const StringTableObj& table, std::string_view key) {
  if (table.counter == 0) return std::nullopt;
  if (const uint32_t* slots = table.records.slotIndex()) {
    const KeyLookup l = lookupIndexed(table, key, keyedHashOf(table.matchMode, key));
    if (!l.found) return std::nullopt;
    return std::pair<int64_t, size_t>(l.slot, slots[l.slot] - 1);
  }
  const ProbeResult p =
      probeSorted(table, key, homeSlot(table.matchMode, key, capacity(table)), false);
  if (!p.found) return std::nullopt;
  return std::pair<int64_t, size_t>(p.index, p.at);
}

}  // namespace

int64_t rawGet(const StringTableObj& table, std::string_view key) {
  const auto found = find(table, key);
  return found ? found->first : -1;
}

bool hasKey(const StringTableObj& table, std::string_view key) { return find(table, key).has_value(); }

std::optional<std::string_view> findValue(const StringTableObj& table, std::string_view key) {
  const auto found = find(table, key);
  if (!found) return std::nullopt;
  const std::string_view records = table.records.bytes();
  return valueOf(records, readRecord(records, found->second));
}

void set(StringTableObj& table, std::string_view key, std::string_view value) {
  std::string keep;
  keepOutside(table.records, key, value, keep);
  for (;;) {
    if (table.records.slotIndex()) {
      setIndexed(table, key, value);
      return;
    }
    const ProbeResult p =
        probeSorted(table, key, homeSlot(table.matchMode, key, capacity(table)), false);
    if (p.found) {
      replaceSorted(table, p, key, value);
      return;
    }
    if (mustRehash(capacity(table), table.counter)) {
      enlarge(table);
      continue;  // probe again at the new capacity
    }
    // The search stopped at the first free slot of the key's probe sequence,
    // which is where the key goes.
    const RecordHead head = recordHead(p.index, key.size(), value.size());
    if (movesTooMuch(table.records, p.at, 0, head.length + key.size() + value.size())) {
      startIndexing(table);
      continue;
    }
    table.records.splice(p.at, 0, {head.view(), key, value});
    ++table.counter;
    return;
  }
}

// ---- iteration ----------------------------------------------------------------

void TablePairs::Iterator::load() {
  const std::string_view records = table_->records.bytes();
  size_t recordAt;
  if (const uint32_t* slots = table_->records.slotIndex()) {
    const auto count = static_cast<size_t>(capacity(*table_));
    while (at_ < count && slots[at_] == 0) ++at_;
    if (at_ == count) return;
    recordAt = slots[at_] - 1;
  } else {
    if (at_ >= records.size()) return;
    recordAt = at_;
  }
  const Record r = readRecord(records, recordAt);
  current_ = TableSlot{r.index, keyOf(records, r), valueOf(records, r)};
  next_ = r.end;
}

TablePairs::Iterator& TablePairs::Iterator::operator++() {
  at_ = table_->records.slotIndex() ? at_ + 1 : next_;
  load();
  return *this;
}

TablePairs::Iterator TablePairs::end() const {
  return Iterator(table_, table_->records.slotIndex() ? static_cast<size_t>(capacity(*table_))
                                                      : table_->records.size());
}

}  // namespace dom
