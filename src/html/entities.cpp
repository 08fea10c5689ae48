#include "html/entities.h"

#include <cstring>

#include "base/ascii.h"
#include "html/entity_table.h"

namespace html {
namespace {

constexpr int32_t kLargestCodePoint = 0x10FFFF;

int digitValue(char c, int base) {
  const int v = base::hexDigitValue(c);
  return v < base ? v : -1;
}

// The digits of a numeric name, all of them in `base`, at least one; 0 for
// anything else or for a value past the largest code point. The value stops
// growing once it is past that bound, so long digit strings cannot overflow.
int32_t readNumber(std::string_view digits, int base) {
  if (digits.empty()) return 0;
  int64_t value = 0;
  for (char c : digits) {
    int d = digitValue(c, base);
    if (d < 0) return 0;
    if (value <= kLargestCodePoint) value = value * base + d;
  }
  return value <= kLargestCodePoint ? static_cast<int32_t>(value) : 0;
}

int32_t lookUpName(std::string_view name) {
  using namespace entitytable;
  const uint64_t bucket = base::oneAtATimeHash(name) & (kBucketCount - 1);
  for (int i = kBucketStart[bucket]; i < kBucketStart[bucket + 1]; ++i) {
    const EntityRow& row = kRows[i];
    if (row.nameLength == name.size() &&
        std::memcmp(kNames + row.nameOffset, name.data(), name.size()) == 0) {
      return static_cast<int32_t>(row.codePoint);
    }
  }
  return 0;
}

}  // namespace

int32_t entityToRune(std::string_view name) {
  if (name.size() >= 2 && name[0] == '#') {
    if (name[1] >= '0' && name[1] <= '9') return readNumber(name.substr(1), 10);
    if (name[1] == 'x' || name[1] == 'X') return readNumber(name.substr(2), 16);
    return 0;
  }
  return lookUpName(name);
}

std::string entityToUtf8(std::string_view name) {
  std::string result;
  const int32_t rune = entityToRune(name);
  if (rune != 0) addUTF8(result, rune);
  return result;
}

void addUTF8(std::string& dest, int32_t codePoint) {
  const uint32_t v = static_cast<uint32_t>(codePoint);
  if (v <= 0x7F) {
    dest.push_back(static_cast<char>(v));
    return;
  }
  // The largest value each count of continuation bytes holds.
  constexpr uint32_t kLargest[] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
  int trail = 1;
  while (trail < 6 && v > kLargest[trail]) ++trail;
  if (trail == 6) return;
  // The leading byte starts with one 1 bit per byte of the sequence.
  const unsigned lead = (0xFFu << (7 - trail)) & 0xFFu;
  char bytes[6];
  bytes[0] = static_cast<char>(lead + (v >> (6 * trail)));
  for (int i = 1; i <= trail; ++i) {
    bytes[i] = static_cast<char>(0x80 | ((v >> (6 * (trail - i))) & 0x3F));
  }
  dest.append(bytes, static_cast<size_t>(trail) + 1);
}

std::string toUTF8(int32_t codePoint) {
  std::string result;
  addUTF8(result, codePoint);
  return result;
}

}  // namespace html
