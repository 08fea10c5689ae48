// The writer keeps a run of bytes that need no change and appends it in one
// piece when a byte needing an escape or a replacement ends it. Plain ASCII is
// checked eight bytes at a time; well-formed multi-byte sequences join the
// run after one range check each.
#include "json.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace app {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

enum class ByteKind : uint8_t { plain, escaped, high };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) {
      kinds[c] = ByteKind::escaped;
    } else if (c >= 0x80) {
      kinds[c] = ByteKind::high;
    } else {
      kinds[c] = ByteKind::plain;
    }
  }
  return kinds;
}();

constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;

constexpr uint64_t zeroByteBits(uint64_t w) { return (w - kOnes) & ~w & kHighBits; }

// True when none of the eight bytes of `w` needs an escape or is above 0x7F.
// The "below 0x20" test is exact only for bytes below 0x80, which the first
// term already demands.
constexpr bool isPlainWord(uint64_t w) {
  const uint64_t flagged = (w & kHighBits) | ((w - 0x20 * kOnes) & ~w & kHighBits) |
                           zeroByteBits(w ^ ('"' * kOnes)) | zeroByteBits(w ^ ('\\' * kOnes)) |
                           zeroByteBits(w ^ (0x7F * kOnes));
  return flagged == 0;
}

constexpr bool isInRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

constexpr bool isContinuation(unsigned char c) { return isInRange(c, 0x80, 0xBF); }

// The length of the well-formed sequence that starts at `p` (whose first byte
// is above 0x7F), or 0 when there is none. The second byte's range is what
// rules out overlong forms, surrogates and values above U+10FFFF.
size_t sequenceLength(const unsigned char* p, size_t left) {
  const unsigned char lead = p[0];
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return left >= 2 && isContinuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (left < 3) return 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return isInRange(p[1], low, high) && isContinuation(p[2]) ? 3 : 0;
  }
  if (lead < 0xF5) {
    if (left < 4) return 0;
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return isInRange(p[1], low, high) && isContinuation(p[2]) && isContinuation(p[3]) ? 4 : 0;
  }
  return 0;
}

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t runStart = 0;
  size_t i = 0;
  while (i < size) {
    uint64_t word;
    while (i + sizeof word <= size) {
      std::memcpy(&word, p + i, sizeof word);
      if (!isPlainWord(word)) break;
      i += sizeof word;
    }
    if (i == size) break;
    switch (kByteKinds[p[i]]) {
      case ByteKind::plain:
        ++i;
        continue;
      case ByteKind::high:
        if (const size_t length = sequenceLength(p + i, size - i); length != 0) {
          i += length;
          continue;
        }
        out.append(bytes.data() + runStart, i - runStart);
        out += kReplacement;
        break;
      case ByteKind::escaped:
        out.append(bytes.data() + runStart, i - runStart);
        appendEscape(out, p[i]);
        break;
    }
    ++i;
    runStart = i;
  }
  out.append(bytes.data() + runStart, size - runStart);
  out += '"';
}

}  // namespace app
