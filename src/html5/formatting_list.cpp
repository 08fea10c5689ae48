/*
 * Keeps a doubly linked list inside a vector, with slot numbers as links, beside a hash table from
 * node to slot. New entries pass through take, which reuses a freed slot or adds one, and then
 * through link. Operations that change an entry's node update the table too, so that slotOf agrees
 * with the list. Slot numbers survive growth of the vector, but references to entries do not.
 */
#include "html5/formatting_list.h"

namespace html5 {

size_t FormattingList::home(const dom::XmlNodeObj* element) const {
  // Multiplying carries differences between addresses into the higher bits, which is why the index
  // is taken from bit 20 up. The table must not be empty, or the mask is meaningless.
  auto bits = reinterpret_cast<uintptr_t>(element) >> 4;
  bits *= 0x9E3779B97F4A7C15ULL;
  return static_cast<size_t>(bits >> 20) & (places_.size() - 1);
}

FormattingList::Slot FormattingList::slotOf(const dom::XmlNodeObj* element) const {
  if (places_.empty() || element == nullptr) return -1;
  for (size_t at = home(element);; at = (at + 1) & (places_.size() - 1)) {
    if (places_[at].first == element) return places_[at].second;
    if (places_[at].first == nullptr) return -1;
  }
}

void FormattingList::mapGrow() {
  std::vector<std::pair<const dom::XmlNodeObj*, Slot>> old = std::move(places_);
  places_.assign(old.empty() ? 64 : old.size() * 2, {nullptr, -1});
  for (const auto& place : old) {
    if (place.first == nullptr) continue;
    size_t at = home(place.first);
    while (places_[at].first != nullptr) at = (at + 1) & (places_.size() - 1);
    places_[at] = place;
  }
}

void FormattingList::mapSet(const dom::XmlNodeObj* element, Slot slot) {
  // Growing comes first because it changes the mask that home uses.
  if ((placesUsed_ + 1) * 2 > places_.size()) mapGrow();
  size_t at = home(element);
  while (places_[at].first != nullptr && places_[at].first != element) {
    at = (at + 1) & (places_.size() - 1);
  }
  if (places_[at].first == nullptr) ++placesUsed_;
  places_[at] = {element, slot};
}

void FormattingList::mapErase(const dom::XmlNodeObj* element) {
  if (places_.empty()) return;
  const size_t mask = places_.size() - 1;
  size_t hole = home(element);
  while (places_[hole].first != element) {
    if (places_[hole].first == nullptr) return;
    hole = (hole + 1) & mask;
  }
  for (size_t next = (hole + 1) & mask; places_[next].first != nullptr; next = (next + 1) & mask) {
    const size_t wanted = home(places_[next].first);
    // Distances are taken modulo the table size, so runs that wrap work: with 64 places, hole 63
    // and next 0, a node homed at 63 has distance 1 on both sides and moves.
    if (((next - wanted) & mask) >= ((next - hole) & mask)) {
      places_[hole] = places_[next];
      hole = next;
    }
  }
  places_[hole] = {nullptr, -1};
  --placesUsed_;
}

FormattingList::Slot FormattingList::take(dom::XmlNode element, uint64_t signature) {
  Slot slot = free_;
  if (slot >= 0) {
    free_ = entries_[static_cast<size_t>(slot)].next;
  } else {
    slot = static_cast<Slot>(entries_.size());
    entries_.emplace_back();
  }
  // Taken after emplace_back, which can move the entries. The links are not valid until link sets
  // them.
  Entry& entry = entries_[static_cast<size_t>(slot)];
  if (element) mapSet(element.get(), slot);
  entry.node = std::move(element);
  entry.attributes = nullptr;
  entry.signature = signature;
  return slot;
}

void FormattingList::link(Slot slot, Slot after) {
  Entry& entry = entries_[static_cast<size_t>(slot)];
  entry.previous = after;
  // Read before the neighbour's link is overwritten below. An after of -1 means the front.
  entry.next = after < 0 ? first_ : entries_[static_cast<size_t>(after)].next;
  if (entry.next >= 0) {
    entries_[static_cast<size_t>(entry.next)].previous = slot;
  } else {
    last_ = slot;
  }
  if (after >= 0) {
    entries_[static_cast<size_t>(after)].next = slot;
  } else {
    first_ = slot;
  }
}

void FormattingList::unlink(Slot slot) {
  Entry& entry = entries_[static_cast<size_t>(slot)];
  if (entry.previous >= 0) {
    entries_[static_cast<size_t>(entry.previous)].next = entry.next;
  } else {
    first_ = entry.next;
  }
  if (entry.next >= 0) {
    entries_[static_cast<size_t>(entry.next)].previous = entry.previous;
  } else {
    last_ = entry.previous;
  }
}

FormattingList::Slot FormattingList::append(dom::XmlNode element, uint64_t signature) {
  const Slot slot = take(std::move(element), signature);
  link(slot, last_);
  return slot;
}

FormattingList::Slot FormattingList::insertAfter(Slot at, dom::XmlNode element,
                                                 uint64_t signature) {
  const Slot slot = take(std::move(element), signature);
  link(slot, at);
  return slot;
}

void FormattingList::moveAfter(Slot slot, Slot at) {
  if (slot == at) return;
  unlink(slot);
  link(slot, at);
}

void FormattingList::erase(Slot slot) {
  unlink(slot);
  Entry& entry = entries_[static_cast<size_t>(slot)];
  // Needs the node's address, so it comes before the node is dropped.
  if (entry.node) mapErase(entry.node.get());
  entry.node = nullptr;
  entry.attributes = nullptr;
  entry.signature = kMarker;
  entry.previous = -1;
  // The freed slot heads the free list, so the next take reuses it.
  entry.next = free_;
  free_ = slot;
}

void FormattingList::replace(Slot slot, dom::XmlNode element) {
  Entry& entry = entries_[static_cast<size_t>(slot)];
  // Erasing before setting keeps the mapping when the same element is put back.
  if (entry.node) mapErase(entry.node.get());
  if (element) mapSet(element.get(), slot);
  entry.node = std::move(element);
  entry.attributes = nullptr;
}

void FormattingList::fill(Slot slot, dom::XmlNode element, uint64_t signature) {
  replace(slot, std::move(element));
  entries_[static_cast<size_t>(slot)].signature = signature;
}

void FormattingList::clear() {
  // Slot numbers held from before are invalid after this.
  entries_.clear();
  first_ = last_ = free_ = -1;
  places_.clear();
  placesUsed_ = 0;
}

}  // namespace html5
