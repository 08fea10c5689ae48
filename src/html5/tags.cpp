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
static_assert(kLongestName <= 16, "a name fits two words");

// A name of at most 16 bytes as two little-endian words, zero-padded, with
// its hash: both come from one pass over its bytes, and a candidate is then
// told by two word compares rather than a call to compare memory.
struct PackedName {
  uint64_t words[2] = {0, 0};
  uint32_t hash = 2166136261u;
};

constexpr PackedName packName(std::string_view name) {
  PackedName packed;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    packed.hash = (packed.hash ^ byte) * 16777619u;
    packed.words[i >> 3] |= uint64_t{byte} << (8 * (i & 7));
  }
  return packed;
}

struct Slot {
  uint64_t words[2] = {0, 0};
  uint8_t tag = 0;  // 0: empty (Tag::unknown is never stored)
  uint8_t size = 0;
};

constexpr std::array<Slot, kSlots> makeSlots() {
  std::array<Slot, kSlots> slots{};
  for (int tag = 1; tag < kTagCount; ++tag) {
    const PackedName packed = packName(kNames[tag]);
    size_t at = packed.hash & (kSlots - 1);
    while (slots[at].tag != 0) at = (at + 1) & (kSlots - 1);
    slots[at] = Slot{{packed.words[0], packed.words[1]}, static_cast<uint8_t>(tag),
                     static_cast<uint8_t>(kNames[tag].size())};
  }
  return slots;
}
static_assert(kTagCount < 256);
constexpr std::array<Slot, kSlots> kSlotsTable = makeSlots();

}  // namespace

Tag tagOf(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return Tag::unknown;
  const PackedName packed = packName(name);
  size_t at = packed.hash & (kSlots - 1);
  while (const uint8_t tag = kSlotsTable[at].tag) {
    const Slot& slot = kSlotsTable[at];
    if (slot.words[0] == packed.words[0] && slot.words[1] == packed.words[1] && slot.size == name.size()) {
      return static_cast<Tag>(tag);
    }
    at = (at + 1) & (kSlots - 1);
  }
  return Tag::unknown;
}

std::string_view tagName(Tag tag) { return kNames[static_cast<size_t>(tag)]; }

}  // namespace html5
