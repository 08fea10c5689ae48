// copyBytes and equalBytes: memcpy and memcmp for the many short names,
// values and small texts. Up to 16 bytes they take two overlapping loads (and
// stores) at most, inline, instead of a call into the library; longer ones go
// to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base {

namespace copybytes_detail {

// The first and the last sizeof(Word) bytes of n, which overlap for n below
// twice that and so cover all n bytes from sizeof(Word) to 2 * sizeof(Word).
template <class Word>
struct Ends {
  Word head;
  Word tail;
  Ends(const char* from, size_t n) {
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  }
  void store(char* to, size_t n) const {
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
  }
  bool operator==(const Ends& other) const { return ((head ^ other.head) | (tail ^ other.tail)) == 0; }
};

}  // namespace copybytes_detail

// Copies `n` bytes from `from` to `to`; the two ranges must not overlap.
inline void copyBytes(void* to, const void* from, size_t n) {
  using copybytes_detail::Ends;
  auto* d = static_cast<char*>(to);
  const auto* s = static_cast<const char*>(from);
  if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    Ends<uint64_t>(s, n).store(d, n);
  } else if (n >= 4) {
    Ends<uint32_t>(s, n).store(d, n);
  } else if (n > 0) {
    // 1 to 3 bytes: the first, the middle and the last cover them all.
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// True when the `n` bytes at `a` and at `b` are the same.
inline bool equalBytes(const void* a, const void* b, size_t n) {
  using copybytes_detail::Ends;
  const auto* x = static_cast<const char*>(a);
  const auto* y = static_cast<const char*>(b);
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) return Ends<uint64_t>(x, n) == Ends<uint64_t>(y, n);
  if (n >= 4) return Ends<uint32_t>(x, n) == Ends<uint32_t>(y, n);
  if (n == 0) return true;
  return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
}

}  // namespace base
