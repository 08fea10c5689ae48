// Tag lookup: an open-addressing table of the known names, laid out at
// compile time, so a name costs one hash and, almost always, one compare.
#include "html5/tags.h"

#include <array>
#include <cstdint>
#include <cstring>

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

// A name of at most 16 bytes as two little-endian words, zero-padded: a
// candidate is then told by two word compares, and the hash is of the
// words, not of each byte.
struct PackedName {
  uint64_t words[2] = {0, 0};
};

constexpr PackedName packName(std::string_view name) {
  PackedName packed;
  for (size_t i = 0; i < name.size(); ++i) {
    packed.words[i >> 3] |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * (i & 7));
  }
  return packed;
}

// The bytes p[0..n) (n at most 8) as a zero-padded little-endian word,
// read without a loop or a read past them: two loads that may overlap
// (their common bytes are the same), or three bytes.
inline uint64_t loadWord(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | uint64_t{high} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}

inline PackedName loadName(std::string_view name) {
  PackedName packed;
  const size_t first = name.size() < 8 ? name.size() : 8;
  packed.words[0] = loadWord(name.data(), first);
  packed.words[1] = loadWord(name.data() + first, name.size() - first);
  return packed;
}

constexpr size_t slotOf(const PackedName& packed) {
  const uint64_t h = packed.words[0] * 0x9E3779B97F4A7C15ull ^ packed.words[1] * 0xC2B2AE3D27D4EB4Full;
  return static_cast<size_t>(h >> 40) & (kSlots - 1);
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
    size_t at = slotOf(packed);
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
  const PackedName packed = loadName(name);
  size_t at = slotOf(packed);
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
