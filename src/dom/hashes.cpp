/*
 * Two families of hashes serve the attribute table. The unkeyed ones, murmurHash and the
 * one-at-a-time pair, pick a key's home slot and so shape the order in which pairs are iterated
 * and rendered; changing a result reorders attributes. The keyed ones find keys in indexed tables.
 * In both, folding must match the table's key comparison: keys that compare equal must hash equal,
 * or a lookup misses them.
 */
#include "dom/hashes.h"

#include "base/ascii.h"
#include "base/keyedhash.h"

namespace dom {

namespace {

// `r` must be 1 to 31, since a shift by 32 is undefined.
constexpr uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

constexpr uint32_t fmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bU;
  h ^= h >> 13;
  h *= 0xc2b2ae35U;
  h ^= h >> 16;
  return h;
}

constexpr unsigned char foldedByte(char c) {
  return static_cast<unsigned char>(base::toLowerAscii(c));
}

// The keyed hash of the folded bytes, folded a piece at a time.
template <bool SkipUnderscores>
uint64_t keyedHashFolded(std::string_view key) {
  base::TableHasher h(base::processHashKey());
  char piece[64];
  // Counts only bytes kept, so "a_b" and "ab" fill the same piece when underscores are skipped. A
  // 150-byte key is added as 64, 64 and 22 bytes, without a heap copy.
  size_t used = 0;
  for (const char ch : key) {
    if (SkipUnderscores && ch == '_') continue;
    piece[used++] = static_cast<char>(foldedByte(ch));
    if (used == sizeof piece) {
      h.add(std::string_view(piece, used));
      used = 0;
    }
  }
  h.add(std::string_view(piece, used));
  return h.finish();
}

}  // namespace

uint32_t murmurHash(std::string_view bytes) {
  constexpr uint32_t c1 = 0xcc9e2d51U;
  constexpr uint32_t c2 = 0x1b873593U;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  const size_t blocks = size / 4;
  uint32_t h1 = 0;

  for (size_t i = 0; i < blocks; ++i) {
    const uint8_t* p = data + 4 * i;
    uint32_t k1 = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                  (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    k1 *= c1;
    k1 = rotl32(k1, 15);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl32(h1, 13);
    h1 = h1 * 5 + 0xe6546b64U;
  }

  const uint8_t* tail = data + 4 * blocks;
  uint32_t k1 = 0;
  // The cases gather the tail and case 1 mixes it once: for 7 bytes, `tail` holds bytes 4 to 6.
  switch (size & 3) {
    case 3:
      k1 ^= static_cast<uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k1 ^= static_cast<uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k1 ^= static_cast<uint32_t>(tail[0]);
      k1 *= c1;
      k1 = rotl32(k1, 15);
      k1 *= c2;
      h1 ^= k1;
      break;
    default:
      break;
  }

  // Without the length, "a" and "a" followed by a zero byte would hash alike.
  h1 ^= static_cast<uint32_t>(size);
  return fmix32(h1);
}

uint64_t hashIgnoreCase(std::string_view key) {
  uint64_t h = 0;
  for (const char ch : key) h = base::oneAtATimeMix(h, foldedByte(ch));
  return base::oneAtATimeFinish(h);
}

uint64_t hashIgnoreStyle(std::string_view key) {
  uint64_t h = 0;
  for (const char ch : key) {
    if (ch == '_') continue;
    h = base::oneAtATimeMix(h, foldedByte(ch));
  }
  return base::oneAtATimeFinish(h);
}

uint64_t keyedHash(std::string_view key) { return base::keyedHash(key); }

uint64_t keyedHashIgnoreCase(std::string_view key) { return keyedHashFolded<false>(key); }

uint64_t keyedHashIgnoreStyle(std::string_view key) { return keyedHashFolded<true>(key); }

}  // namespace dom
