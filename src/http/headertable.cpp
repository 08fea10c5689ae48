/*
 * Entries stay in insertion order in one vector, while a separate index of positions finds them by
 * linear probing. Lookup and insertion share slotOf; growth and erasure rebuild the index from the
 * vector.
 */
#include "http/headertable.h"

#include "base/keyedhash.h"

namespace http {
namespace {

int64_t probes = 0;

constexpr size_t kFirstIndexSize = 16;

}  // namespace

int64_t HeaderTable::probesSoFar() { return probes; }

size_t HeaderTable::slotOf(std::string_view name, uint64_t hash) const {
  const size_t mask = index_.size() - 1;
  // Terminates because at least half the slots are 0; the mask wraps the last slot to the first.
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    ++probes;
    const uint32_t entry = index_[at];
    if (entry == 0 || entries_[entry - 1].first == name) return at;
  }
}

void HeaderTable::rebuildIndex(size_t slots) {
  index_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t at = static_cast<size_t>(base::keyedHash(entries_[i].first)) & mask;
    while (index_[at] != 0) at = (at + 1) & mask;
    index_[at] = static_cast<uint32_t>(i + 1);
  }
}

HttpHeaderValues& HeaderTable::operator[](std::string_view name) {
  if (index_.empty()) index_.assign(kFirstIndexSize, 0);
  const uint64_t hash = base::keyedHash(name);
  size_t at = slotOf(name, hash);
  if (index_[at] != 0) return entries_[index_[at] - 1].second;
  entries_.emplace_back(std::string(name), HttpHeaderValues{});
  // The ninth name gives 18 > 16, so 16 slots become 32; the rebuild also places the new entry, as
  // `at` no longer applies.
  if (2 * entries_.size() > index_.size()) {
    rebuildIndex(2 * index_.size());
    return entries_.back().second;
  }
  index_[at] = static_cast<uint32_t>(entries_.size());
  return entries_.back().second;
}

const HeaderTable::Entry* HeaderTable::find(std::string_view name) const {
  // Until the first insertion the index has no slots for slotOf to read.
  if (entries_.empty()) return nullptr;
  const uint32_t entry = index_[slotOf(name, base::keyedHash(name))];
  return entry == 0 ? nullptr : &entries_[entry - 1];
}

void HeaderTable::erase(std::string_view name) {
  const Entry* entry = find(name);
  if (entry == nullptr) return;
  // Rare (request tables edited by their owner): the later entries move up
  // and the index is made again.
  entries_.erase(entries_.begin() + (entry - entries_.data()));
  // Later positions have shifted, and zeroing just one slot would cut probe runs passing through
  // it.
  rebuildIndex(index_.size());
}

}  // namespace http
