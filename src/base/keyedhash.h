// A keyed hash for tables whose keys come from a page or a server: SipHash
// under a key drawn at random once per process. Without the key nobody can
// build names that share a hash, so such a table cannot be flooded with
// colliding keys. Use it for finding keys only, never where the order of
// something printed or sent depends on the hash.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace base {

struct SipKey {
  uint64_t k0;
  uint64_t k1;
};

// The process's hash key: random (getrandom), drawn at the first call.
const SipKey& processHashKey() noexcept;

// SipHash-c-d, fed in pieces of any size; the result equals that of the
// pieces joined. `Compression` rounds per 8-byte word, `Finalization` at the
// end: 1 and 3 for tables (the fast variant), 2 and 4 for the published
// reference values.
template <int Compression, int Finalization>
class SipHasher {
 public:
  explicit SipHasher(const SipKey& key) noexcept
      : v0_(key.k0 ^ 0x736f6d6570736575ULL),
        v1_(key.k1 ^ 0x646f72616e646f6dULL),
        v2_(key.k0 ^ 0x6c7967656e657261ULL),
        v3_(key.k1 ^ 0x7465646279746573ULL) {}

  void add(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    length_ += n;
    // Complete a word begun by an earlier piece.
    while (pending_ != 0 && n > 0) {
      tail_ |= static_cast<uint64_t>(*p++) << (8 * pending_);
      --n;
      if (++pending_ == 8) {
        word(tail_);
        tail_ = 0;
        pending_ = 0;
      }
    }
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t m;
      std::memcpy(&m, p, 8);  // little-endian on the platforms we build for
      word(m);
    }
    for (; n > 0; --n) tail_ |= static_cast<uint64_t>(*p++) << (8 * pending_++);
  }

  uint64_t finish() noexcept {
    const uint64_t last = tail_ | (length_ << 56);
    word(last);
    v2_ ^= 0xff;
    for (int i = 0; i < Finalization; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() noexcept {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void word(uint64_t m) noexcept {
    v3_ ^= m;
    for (int i = 0; i < Compression; ++i) round();
    v0_ ^= m;
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;    // the bytes of an incomplete word, little-endian
  int pending_ = 0;      // how many bytes `tail_` holds
  uint64_t length_ = 0;  // bytes added in all
};

using TableHasher = SipHasher<1, 3>;

// The keyed hash of `bytes` under the process key.
inline uint64_t keyedHash(std::string_view bytes) noexcept {
  TableHasher h(processHashKey());
  h.add(bytes);
  return h.finish();
}

}  // namespace base
