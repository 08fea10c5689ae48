// The index of the list of active formatting elements: for a key (a tag,
// or a tag with its attributes, and the number of markers before it), the
// count of entries with it after the last marker and, while they are few,
// the entries themselves in the list's order. An open-addressing table of
// fixed-size slots: no allocation per entry once it has grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dom/xmltree.h"

namespace html5 {

class FormattingIndex {
 public:
  static constexpr int kListed = 4;  // entries kept per key
  struct Slot {
    uint64_t key = 0;  // 0: empty
    int32_t count = 0;
    // Set once the count went past kListed: `entries` is not all of them
    // until the count is back to 0.
    bool overflowed = false;
    const dom::XmlNodeObj* entries[kListed] = {};
  };

  // The slot of `key`, or null.
  const Slot* find(uint64_t key) const;
  int32_t count(uint64_t key) const {
    const Slot* slot = find(key);
    return slot == nullptr ? 0 : slot->count;
  }
  // One more entry of `key`, after those already counted.
  void add(uint64_t key, const dom::XmlNodeObj* element);
  void remove(uint64_t key, const dom::XmlNodeObj* element);
  void replace(uint64_t key, const dom::XmlNodeObj* from, const dom::XmlNodeObj* to);
  void clear();

 private:
  size_t home(uint64_t key) const { return static_cast<size_t>(key >> 7) & (slots_.size() - 1); }
  Slot* lookup(uint64_t key);
  void grow();
  void erase(size_t at);

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  size_t used_ = 0;
};

}  // namespace html5
