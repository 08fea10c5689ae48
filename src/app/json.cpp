// The writer keeps a run of bytes that need no change and appends it in one
// piece when a byte needing an escape or a replacement ends it. Plain ASCII is
// skipped sixteen bytes at a time (eight without SSE2); well-formed
// multi-byte sequences join the run after one range check each.
#include "json.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace app {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Bytes copied as they are: printable ASCII other than the quote and the
// backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;

constexpr uint64_t zeroByteBits(uint64_t w) { return (w - kOnes) & ~w & kHighBits; }

// Sets the high bit of every byte of `w` that is not plain, and perhaps of
// some bytes after it: a borrow of the subtractions runs only upward from a
// byte that is flagged already, so the lowest set bit marks the first byte
// that is not plain. The "below 0x20" term is exact for bytes up to 0x7F;
// higher ones are flagged by the first term.
constexpr uint64_t notPlainBits(uint64_t w) {
  return (w & kHighBits) | ((w - 0x20 * kOnes) & ~w & kHighBits) | zeroByteBits(w ^ ('"' * kOnes)) |
         zeroByteBits(w ^ ('\\' * kOnes)) | zeroByteBits(w ^ (0x7F * kOnes));
}

static_assert(std::endian::native == std::endian::little, "the first byte of a loaded word is its lowest");

// The index of the first byte from `i` on that is not plain, or `size`.
size_t skipPlain(const unsigned char* p, size_t i, size_t size) {
#ifdef __SSE2__
  // Sixteen at a time: a signed comparison with 0x20 flags the control
  // bytes and every byte from 0x80 on (negative) at once.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i flagged =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(block, space), _mm_cmpeq_epi8(block, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(block, backslash), _mm_cmpeq_epi8(block, del)));
    if (const int mask = _mm_movemask_epi8(flagged); mask != 0) {
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#endif
  uint64_t word;
  for (; i + sizeof word <= size; i += sizeof word) {
    std::memcpy(&word, p + i, sizeof word);
    if (const uint64_t flagged = notPlainBits(word); flagged != 0) {
      return i + static_cast<size_t>(std::countr_zero(flagged)) / 8;
    }
  }
  while (i < size && kPlainBytes[p[i]]) ++i;
  return i;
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

// Appends `bytes` as the inside of a JSON string literal, bytes after them
// being taken as absent.
void appendJsonBody(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t runStart = 0;
  size_t i = 0;
  while ((i = skipPlain(p, i, size)) < size) {
    if (p[i] >= 0x80) {
      if (const size_t length = sequenceLength(p + i, size - i); length != 0) {
        i += length;
        continue;
      }
      out.append(bytes.data() + runStart, i - runStart);
      out += kReplacement;
    } else {
      out.append(bytes.data() + runStart, i - runStart);
      appendEscape(out, p[i]);
    }
    ++i;
    runStart = i;
  }
  out.append(bytes.data() + runStart, size - runStart);
}

// The length of the end of `bytes` that must wait for the bytes after it: a
// lead byte in the last three whose sequence would run past the end, and what
// follows it. Every byte before it is decided by bytes before it alone (a
// lead byte never continues a sequence, so no sequence crosses it).
size_t undecidedTail(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  for (size_t back = size < 3 ? size : 3; back > 0; --back) {
    const unsigned char c = p[size - back];
    const size_t needs = c < 0xC2 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 1;
    if (needs > back) return back;
  }
  return 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + 2);
  out += '"';
  appendJsonBody(out, bytes);
  out += '"';
}

void JsonStringWriter::begin(std::string& out) {
  heldCount_ = 0;
  out += '"';
}

void JsonStringWriter::add(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  std::string joined;
  if (heldCount_ > 0) {
    // Rare: only after a piece that ended inside a sequence.
    joined.reserve(heldCount_ + piece.size());
    joined.append(held_, heldCount_);
    joined.append(piece);
    piece = joined;
  }
  const size_t tail = undecidedTail(piece);
  appendJsonBody(out, piece.substr(0, piece.size() - tail));
  std::memcpy(held_, piece.data() + piece.size() - tail, tail);
  heldCount_ = tail;
}

void JsonStringWriter::finish(std::string& out) {
  appendJsonBody(out, std::string_view(held_, heldCount_));
  heldCount_ = 0;
  out += '"';
}

}  // namespace app
