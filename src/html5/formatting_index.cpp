/*
 * Counts entries per key in a hash table with linear probing, where a zero key marks a free slot,
 * so callers must pass nonzero keys. Adding claims a slot on a key's first entry, and removing
 * frees it when the count returns to zero. Slot pointers should not be kept across changes, since
 * growth and erasure move slots.
 */
#include "html5/formatting_index.h"

#include <algorithm>

namespace html5 {

const FormattingIndex::Slot* FormattingIndex::find(uint64_t key) const {
  if (slots_.empty()) return nullptr;
  for (size_t at = home(key);; at = (at + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[at];
    if (slot.key == key) return &slot;
    if (slot.key == 0) return nullptr;
  }
}

FormattingIndex::Slot* FormattingIndex::lookup(uint64_t key) {
  return const_cast<Slot*>(static_cast<const FormattingIndex*>(this)->find(key));
}

void FormattingIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  for (const Slot& slot : old) {
    if (slot.key == 0) continue;
    size_t at = home(slot.key);
    while (slots_[at].key != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
  }
}

void FormattingIndex::add(uint64_t key, const dom::XmlNodeObj* element) {
  Slot* slot = lookup(key);
  if (slot == nullptr) {
    // Half the slots stay free, so each probe loop meets an empty one and ends: 64 slots hold 32
    // keys, and the 33rd doubles the table.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t at = home(key);
    while (slots_[at].key != 0) at = (at + 1) & (slots_.size() - 1);
    slot = &slots_[at];
    slot->key = key;
    ++used_;
  }
  if (slot->count < kListed && !slot->overflowed) {
    slot->entries[slot->count] = element;
  } else {
    slot->overflowed = true;
  }
  ++slot->count;
}

void FormattingIndex::remove(uint64_t key, const dom::XmlNodeObj* element) {
  Slot* slot = lookup(key);
  if (slot == nullptr) return;
  // An overflowed slot tracks just the count, since its list is incomplete.
  if (!slot->overflowed) {
    const auto end = slot->entries + slot->count;
    const auto found = std::find(slot->entries, end, element);
    if (found != end) {
      // Closing the gap keeps the remaining entries in list order.
      std::copy(found + 1, end, found);
      slot->entries[slot->count - 1] = nullptr;
    }
  }
  if (--slot->count == 0) erase(static_cast<size_t>(slot - slots_.data()));
}

void FormattingIndex::replace(uint64_t key, const dom::XmlNodeObj* from,
                              const dom::XmlNodeObj* to) {
  Slot* slot = lookup(key);
  if (slot == nullptr) return;
  for (const dom::XmlNodeObj*& entry : slot->entries) {
    if (entry == from) entry = to;
  }
}

void FormattingIndex::erase(size_t at) {
  // Backward-shift deletion: later slots of the same run move up so that
  // no lookup meets a hole before its key.
  const size_t mask = slots_.size() - 1;
  size_t hole = at;
  for (size_t next = (at + 1) & mask; slots_[next].key != 0; next = (next + 1) & mask) {
    // With keys at 5 and 6 both homed at 5, erasing 5 moves the other back; a key homed at 7
    // stays.
    const size_t wanted = home(slots_[next].key);
    // Moves when the hole lies between its home and where it is.
    if (((next - wanted) & mask) >= ((next - hole) & mask)) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = Slot{};
  --used_;
}

void FormattingIndex::clear() {
  // Keeps the allocated slots for reuse.
  std::fill(slots_.begin(), slots_.end(), Slot{});
  used_ = 0;
}

}  // namespace html5
