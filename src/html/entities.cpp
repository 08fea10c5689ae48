#include "html/entities.h"

#include <cstring>

#include "base/ascii.h"
#include "base/utf8.h"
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

void addUTF8(std::string& dest, int32_t codePoint) { base::appendUtf8(dest, static_cast<uint32_t>(codePoint)); }

std::string toUTF8(int32_t codePoint) {
  std::string result;
  addUTF8(result, codePoint);
  return result;
}

}  // namespace html
