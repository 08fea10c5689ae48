// The storage behind the header table: names with their values, listed in
// the order each name was first added. Names are found through an index by
// the process's keyed hash (base/keyedhash.h), so a server cannot send names
// that pile up on one chain of the index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using HttpHeaderValues = std::vector<std::string>;

class HeaderTable {
 public:
  using Entry = std::pair<std::string, HttpHeaderValues>;

  // The values of `name`, added at the end (with no values) when absent.
  HttpHeaderValues& operator[](std::string_view name);
  // The entry of `name`, or null.
  const Entry* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Removes `name` if present; the others keep their order.
  void erase(std::string_view name);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // Index entries visited by lookups so far, in all tables: tests read it to
  // check that lookups cost the same whatever names a server picks.
  static int64_t probesSoFar();

 private:
  // The index entry where `name` is, or the empty one where it would go.
  size_t slotOf(std::string_view name, uint64_t hash) const;
  void rebuildIndex(size_t slots);

  std::vector<Entry> entries_;
  // Open addressing over a power-of-two number of entries, at most half
  // full: 0 for an empty entry, else 1 + the position in `entries_`.
  std::vector<uint32_t> index_;
};

}  // namespace http
