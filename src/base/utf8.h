// Writing code points as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// Appends the bytes of `codePoint` in the original six-byte UTF-8 form, which
// reaches up to 0x7FFFFFFF; up to 0x10FFFF that is today's UTF-8. Nothing is
// refused below 0x80000000 (surrogates are encoded too); past it nothing is
// appended.
inline void appendUtf8(std::string& dest, uint32_t codePoint) {
  if (codePoint <= 0x7F) {
    dest.push_back(static_cast<char>(codePoint));
    return;
  }
  // The largest value each count of continuation bytes holds.
  constexpr uint32_t kLargest[] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
  int trail = 1;
  while (trail < 6 && codePoint > kLargest[trail]) ++trail;
  if (trail == 6) return;
  // The leading byte starts with one 1 bit per byte of the sequence.
  const unsigned lead = (0xFFu << (7 - trail)) & 0xFFu;
  char bytes[6];
  bytes[0] = static_cast<char>(lead + (codePoint >> (6 * trail)));
  for (int i = 1; i <= trail; ++i) {
    bytes[i] = static_cast<char>(0x80 | ((codePoint >> (6 * (trail - i))) & 0x3F));
  }
  dest.append(bytes, static_cast<size_t>(trail) + 1);
}

}  // namespace base
