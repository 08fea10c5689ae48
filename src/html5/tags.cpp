// Tag lookup: an open-addressing table of the known names, laid out at
// compile time, so a name costs one hash and, almost always, one compare.
#include "html5/tags.h"

#include <array>

namespace html5 {
namespace {

constexpr std::array<std::string_view, kTagCount> kNames = {
#define HTML5_TAG_NAME(id, name) std::string_view(name),
    HTML5_TAGS(HTML5_TAG_NAME)
#undef HTML5_TAG_NAME
};

constexpr size_t longestName() {
  size_t longest = 0;
  for (std::string_view name : kNames) longest = name.size() > longest ? name.size() : longest;
  return longest;
}
constexpr size_t kLongestName = longestName();

constexpr size_t kSlots = 512;  // a power of two, well above twice the names
static_assert(kSlots >= 2 * kTagCount);

constexpr uint32_t hashName(std::string_view name) {
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

constexpr std::array<uint8_t, kSlots> makeSlots() {
  std::array<uint8_t, kSlots> slots{};  // 0: empty (Tag::unknown is never stored)
  for (int tag = 1; tag < kTagCount; ++tag) {
    size_t at = hashName(kNames[tag]) & (kSlots - 1);
    while (slots[at] != 0) at = (at + 1) & (kSlots - 1);
    slots[at] = static_cast<uint8_t>(tag);
  }
  return slots;
}
static_assert(kTagCount < 256);
constexpr std::array<uint8_t, kSlots> kSlotsTable = makeSlots();

}  // namespace

Tag tagOf(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return Tag::unknown;
  size_t at = hashName(name) & (kSlots - 1);
  while (uint8_t tag = kSlotsTable[at]) {
    if (kNames[tag] == name) return static_cast<Tag>(tag);
    at = (at + 1) & (kSlots - 1);
  }
  return Tag::unknown;
}

std::string_view tagName(Tag tag) { return kNames[static_cast<size_t>(tag)]; }

}  // namespace html5
