// Hash functions for the attribute table. Every function reads the key as
// unsigned bytes, so names holding bytes 0x80-0xFF hash the same on every
// platform.
#pragma once

#include <cstdint>
#include <string_view>

namespace dom {

// MurmurHash3, 32-bit x86 form, seed 0: 4-byte blocks read little-endian, the
// 1-3 trailing bytes as the usual tail, final mixing with the length.
uint32_t murmurHash(std::string_view bytes);

// The hash of a text key: murmurHash of its bytes.
inline uint32_t hash(std::string_view key) { return murmurHash(key); }

// One-at-a-time hash in unsigned 64-bit arithmetic over the bytes with ASCII
// upper-case letters folded to lower case.
uint64_t hashIgnoreCase(std::string_view key);

// As hashIgnoreCase, but underscores are skipped.
uint64_t hashIgnoreStyle(std::string_view key);

// The process's keyed hash (base/keyedhash.h) of a key, of the key with ASCII
// letters folded to lower case, and of that without underscores. These find
// keys in large tables; they never decide an order.
uint64_t keyedHash(std::string_view key);
uint64_t keyedHashIgnoreCase(std::string_view key);
uint64_t keyedHashIgnoreStyle(std::string_view key);

}  // namespace dom
