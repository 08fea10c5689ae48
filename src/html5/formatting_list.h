// The list of active formatting elements as a linked list of slots: an
// entry is taken out, put after another or replaced in constant time, and
// an element's slot is found through a table from node to slot, so that no
// operation walks the list to find a place in it. A slot without a node is
// a marker, or, while the adoption agency runs, its bookmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "dom/xmltree.h"

namespace html5 {

class FormattingList {
 public:
  using Slot = int32_t;  // -1: none
  static constexpr uint64_t kMarker = 0;
  static constexpr uint64_t kPlaceholder = 1;  // a signature no entry has

  bool empty() const { return last_ < 0; }
  Slot first() const { return first_; }
  Slot last() const { return last_; }
  Slot previous(Slot slot) const { return entries_[static_cast<size_t>(slot)].previous; }
  Slot next(Slot slot) const { return entries_[static_cast<size_t>(slot)].next; }
  const dom::XmlNode& node(Slot slot) const { return entries_[static_cast<size_t>(slot)].node; }
  uint64_t signature(Slot slot) const { return entries_[static_cast<size_t>(slot)].signature; }
  // The entry's attributes, kept beside it: an open element's are not in
  // its node yet.
  const dom::StringTable& attributes(Slot slot) const {
    return entries_[static_cast<size_t>(slot)].attributes;
  }
  void setAttributes(Slot slot, dom::StringTable attributes) {
    entries_[static_cast<size_t>(slot)].attributes = std::move(attributes);
  }
  void setSignature(Slot slot, uint64_t signature) {
    entries_[static_cast<size_t>(slot)].signature = signature;
  }
  bool isMarker(Slot slot) const {
    return !node(slot) && signature(slot) == kMarker;
  }
  // The slot of a listed element, or -1.
  Slot slotOf(const dom::XmlNodeObj* element) const;

  // A new last entry (a null node and kMarker: a marker).
  Slot append(dom::XmlNode element, uint64_t signature);
  // A new entry right after `at`.
  Slot insertAfter(Slot at, dom::XmlNode element, uint64_t signature);
  // Moves `slot` to right after `at`.
  void moveAfter(Slot slot, Slot at);
  void erase(Slot slot);
  // Puts `element` in the slot (the signature stays, unless given; the
  // attributes go, until set).
  void replace(Slot slot, dom::XmlNode element);
  void fill(Slot slot, dom::XmlNode element, uint64_t signature);
  void clear();

 private:
  struct Entry {
    dom::XmlNode node;
    dom::StringTable attributes;
    uint64_t signature = kMarker;
    Slot previous = -1;
    Slot next = -1;  // also the free list's link
  };
  void link(Slot slot, Slot after);
  void unlink(Slot slot);
  Slot take(dom::XmlNode element, uint64_t signature);

  // The table from node to slot: open addressing, a power of two of
  // places, at most half used; deletion shifts later places back.
  size_t home(const dom::XmlNodeObj* element) const;
  void mapSet(const dom::XmlNodeObj* element, Slot slot);
  void mapErase(const dom::XmlNodeObj* element);
  void mapGrow();

  std::vector<Entry> entries_;
  Slot first_ = -1;
  Slot last_ = -1;
  Slot free_ = -1;
  std::vector<std::pair<const dom::XmlNodeObj*, Slot>> places_;
  size_t placesUsed_ = 0;
};

}  // namespace html5
