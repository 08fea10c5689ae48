// Decoding to UTF-8 as the Encoding standard's decoders do. Each decoder is
// a loop over the input with the decoder's state in locals; where the
// standard "prepends" a byte to the stream, the loop simply does not step
// past it. Output goes into room reserved once: no decoder writes more than
// three bytes per input byte (a U+FFFD for each), plus a little.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "html5/encoding.h"
#include "html5/encoding_indexes.h"

namespace html5 {
namespace {

// Turns a page's bytes in a given encoding into UTF-8. The overload that takes a whole page hands
// it back unchanged when its bytes already read as UTF-8; otherwise the overload taking a view
// reserves the output, picks one decoder by encoding and commits what was written. The decoders
// share nothing but the Utf8Writer passed to them, and each starts from a fresh state. Malformed
// input is not reported to the caller: it shows up as U+FFFD in the output, and decoding goes on
// after it.
constexpr uint32_t kReplacementCharacter = 0xFFFD;
// A decoder added here has to keep to this bound, since nothing checks it while writing. The
// longest writes, a four-byte code point or a letter with its combining mark, come from at least
// two input bytes and so stay under the six allowed.
constexpr size_t kMostOutputPerByte = 3;
constexpr size_t kOutputSlack = 16;

// Writes through a bare pointer with no end check, so the room must be reserved beforehand.
// Decoders take it by reference: the position they leave behind is what decodeToUtf8 measures the
// output by.
class Utf8Writer {
 public:
  explicit Utf8Writer(char* start) : at_(start) {}
  char* at() const { return at_; }

  // Picks the shortest form by size; U+20AC, for instance, becomes E2 82 AC. Surrogates are not
  // filtered here and would be encoded as three bytes, so a caller that can meet them has to sort
  // them out first, as decodeUtf16 does.
  void put(uint32_t codePoint) {
    if (codePoint < 0x80) {
      *at_++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      *at_++ = static_cast<char>(0xC0 | codePoint >> 6);
      *at_++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      *at_++ = static_cast<char>(0xE0 | codePoint >> 12);
      *at_++ = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
      *at_++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      *at_++ = static_cast<char>(0xF0 | codePoint >> 18);
      *at_++ = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
      *at_++ = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
      *at_++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
  }
  void putError() { put(kReplacementCharacter); }
  // Copies without looking at the bytes, so they must already be valid UTF-8.
  void putBytes(const unsigned char* from, size_t count) {
    std::memcpy(at_, from, count);
    at_ += count;
  }

 private:
  char* at_;
};

constexpr bool isAscii(unsigned char byte) { return byte < 0x80; }
constexpr bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the run of ASCII bytes at `from`, sixteen at a time.
size_t asciiRun(const unsigned char* from, const unsigned char* end) {
  const unsigned char* p = from;
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  while (end - p >= 16) {
    uint64_t first, second;
    std::memcpy(&first, p, 8);
    std::memcpy(&second, p + 8, 8);
    // Only whether some high bit is set matters, not which, so byte order plays no part. The block
    // with the non-ASCII byte is left to the byte loop below, which finds the exact place and also
    // handles a tail shorter than sixteen.
    if ((first | second) & kHighBits) break;
    p += 16;
  }
  while (p < end && isAscii(*p)) ++p;
  return static_cast<size_t>(p - from);
}

// The bytes a UTF-8 lead byte needs after it and the range the first of
// them must lie in (which rules out overlong forms, surrogates and values
// past U+10FFFF); needed 0 for a byte that leads nothing.
struct Utf8Lead {
  int needed;
  unsigned char lower;
  unsigned char upper;
};

// The test for 0xED has to come before the 0xE1 to 0xEF range that contains it. With its upper
// limit of 0x9F, ED A0 80 is refused, which would otherwise decode to the surrogate U+D800. 0xC0,
// 0xC1 and 0xF5 upwards fall through to needed 0.
constexpr Utf8Lead utf8Lead(unsigned char lead) {
  if (inRange(lead, 0xC2, 0xDF)) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (inRange(lead, 0xE1, 0xEF)) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  if (inRange(lead, 0xF1, 0xF3)) return {3, 0x80, 0xBF};
  return {0, 0, 0};
}

// How many bytes of the sequence at `p` are well-formed: all of it, or the
// maximal part the standard's decoder replaces by one U+FFFD (at least one
// byte). `complete` says which.
size_t utf8Sequence(const unsigned char* p, const unsigned char* end, bool& complete) {
  // Reads the lead byte unconditionally, so `p` must be before `end`.
  const Utf8Lead lead = utf8Lead(*p);
  complete = false;
  if (lead.needed == 0) return 1;
  size_t length = 1;
  unsigned char lower = lead.lower, upper = lead.upper;
  for (int k = 0; k < lead.needed; ++k) {
    // The offending byte is not counted. For E2 82 41 the result is 2: one U+FFFD stands for E2
    // 82, and 41 is then read as a letter. A sequence cut off by the end of input stops the same
    // way.
    if (p + length >= end || !inRange(p[length], lower, upper)) return length;
    ++length;
    // The narrowed range applies to the first byte after the lead only; later ones may be any
    // continuation byte.
    lower = 0x80;
    upper = 0xBF;
  }
  complete = true;
  return length;
}

// --- Decoders ---------------------------------------------------------------

void decodeUtf8(const unsigned char* p, const unsigned char* end, Utf8Writer& out) {
  while (p < end) {
    const size_t valid = validUtf8Prefix(std::string_view(reinterpret_cast<const char*>(p), end - p));
    out.putBytes(p, valid);
    p += valid;
    // Past this point `p` is at a sequence known to be ill-formed, so `complete` needs no look.
    // The length is at least one, which keeps the loop moving.
    if (p == end) return;
    bool complete;
    p += utf8Sequence(p, end, complete);
    out.putError();
  }
}

void decodeSingleByte(const unsigned char* p, const unsigned char* end, const HighBytes& high, Utf8Writer& out) {
  while (p < end) {
    const size_t run = asciiRun(p, end);
    out.putBytes(p, run);
    p += run;
    for (; p < end && !isAscii(*p); ++p) {
      // The table is indexed from byte 0x80, and a 0 in it means that the byte has no character.
      const uint16_t codePoint = high[*p - 0x80];
      if (codePoint == 0) {
        out.putError();
      } else {
        out.put(codePoint);
      }
    }
  }
}

void decodeUserDefined(const unsigned char* p, const unsigned char* end, Utf8Writer& out) {
  // Bytes 0x80 to 0xFF land on U+F780 to U+F7FF, so the original byte is still the low eight bits
  // of the code point for them.
  for (; p < end; ++p) out.put(isAscii(*p) ? *p : 0xF780u + *p - 0x80);
}

enum class Endian : uint8_t { little, big };

void decodeUtf16(const unsigned char* p, const unsigned char* end, Endian endian, Utf8Writer& out) {
  // Zero means that no lead is waiting; a real one is at least 0xD800.
  uint32_t leadSurrogate = 0;
  while (end - p >= 2) {
    const uint32_t unit = endian == Endian::big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    if (leadSurrogate != 0) {
      const uint32_t lead = leadSurrogate;
      leadSurrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        out.put(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        p += 2;
        continue;
      }
      // `p` has not moved and the lead is already cleared, so the next pass takes this unit as a
      // fresh one, possibly as a new lead.
      out.putError();  // a lone lead surrogate; the unit is read again
      continue;
    }
    p += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      leadSurrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.putError();
    } else {
      out.put(unit);
    }
  }
  // An odd byte or a lead surrogate left at the end: one error for both.
  if (p < end || leadSurrogate != 0) out.putError();
}

void decodeGb18030(const unsigned char* p, const unsigned char* end, Utf8Writer& out) {
  const CodeIndex twoBytes = gb18030Index();
  // Bytes of an unfinished sequence, filled in this order. Zero can mean "not read" because none
  // of the ranges they are accepted from contains it.
  unsigned char first = 0, second = 0, third = 0;
  while (p < end) {
    const unsigned char byte = *p;
    if (third != 0) {
      if (!inRange(byte, 0x30, 0x39)) {
        // Second, third and this byte are read again.
        p -= 2;
        // For 81 30 81 41 the error covers the first 81 alone; then 30 is read as the digit 0, and
        // 81 41 is tried as a two-byte code.
        first = second = third = 0;
        out.putError();
        continue;
      }
      // Treats the four bytes as digits of a mixed-radix number, with 10 values for the fourth,
      // 126 for the third and 10 for the second. 81 30 81 30 is pointer 0, and 90 30 81 30 is 15 *
      // 12600 = 189000, the one mapped to U+10000 below.
      const size_t pointer =
          (size_t{first} - 0x81) * 12600 + (size_t{second} - 0x30) * 1260 + (size_t{third} - 0x81) * 10 + byte - 0x30;
      first = second = third = 0;
      ++p;
      uint32_t codePoint = 0;
      if (pointer < 39420) {
        codePoint = gb18030BmpRanges().at(pointer);
      } else if (pointer >= 189000 && pointer <= 1237575) {
        // The upper limit maps to U+10FFFF. Pointers between the two ranges or past the second
        // leave codePoint at 0, and all four bytes are then consumed under one error.
        codePoint = static_cast<uint32_t>(0x10000 + pointer - 189000);
      }
      if (codePoint == 0) {
        out.putError();
      } else {
        out.put(codePoint);
      }
      continue;
    }
    if (second != 0) {
      if (inRange(byte, 0x81, 0xFE)) {
        third = byte;
        ++p;
        continue;
      }
      // Second and this byte are read again.
      p -= 1;
      first = second = 0;
      out.putError();
      continue;
    }
    if (first != 0) {
      if (inRange(byte, 0x30, 0x39)) {
        second = byte;
        ++p;
        continue;
      }
      const unsigned char lead = first;
      first = 0;
      uint32_t codePoint = 0;
      if (inRange(byte, 0x40, 0x7E) || inRange(byte, 0x80, 0xFE)) {
        // Each lead has 190 trails, with 0x7F left out. The larger offset closes that gap: 0x7E is
        // trail 62 and 0x80 is trail 63.
        const size_t offset = byte < 0x7F ? 0x40 : 0x41;
        codePoint = twoBytes.at((size_t{lead} - 0x81) * 190 + byte - offset);
      }
      if (codePoint != 0) {
        out.put(codePoint);
        ++p;
        continue;
      }
      if (!isAscii(byte)) ++p;  // an ASCII byte is read again
      out.putError();
      continue;
    }
    ++p;
    if (isAscii(byte)) {
      out.put(byte);
    } else if (byte == 0x80) {
      out.put(0x20AC);
    } else if (byte != 0xFF) {
      first = byte;
    } else {
      out.putError();
    }
  }
  // However many bytes of a sequence are pending at the end, they make a single error.
  if (first != 0 || second != 0 || third != 0) out.putError();
}

void decodeBig5(const unsigned char* p, const unsigned char* end, Utf8Writer& out) {
  const CodeIndex index = big5Index();
  unsigned char lead = 0;
  while (p < end) {
    const unsigned char byte = *p;
    if (lead != 0) {
      const unsigned char l = lead;
      lead = 0;
      size_t pointer = SIZE_MAX;
      if (inRange(byte, 0x40, 0x7E) || inRange(byte, 0xA1, 0xFE)) {
        // 63 trails from 0x40 and 94 from 0xA1 make 157 for each lead; 0xA1 - 0x62 is 63, right
        // after the 62 of 0x7E.
        pointer = (size_t{l} - 0x81) * 157 + byte - (byte < 0x7F ? 0x40 : 0x62);
      }
      // Four pointers stand for a letter and a combining mark.
      switch (pointer) {
        // These are written here because an index lookup yields one code point only. Pointer 1133
        // is 7 * 157 + 34, the bytes 88 62. The `continue` goes on with the outer loop.
        case 1133: out.put(0x00CA), out.put(0x0304), ++p; continue;
        case 1135: out.put(0x00CA), out.put(0x030C), ++p; continue;
        case 1164: out.put(0x00EA), out.put(0x0304), ++p; continue;
        case 1166: out.put(0x00EA), out.put(0x030C), ++p; continue;
        default: break;
      }
      const uint32_t codePoint = pointer == SIZE_MAX ? 0 : index.at(pointer);
      if (codePoint != 0) {
        out.put(codePoint);
        ++p;
        continue;
      }
      // A non-ASCII trail goes with its lead under the one error. An ASCII one is left in place,
      // so a stray lead before `<` costs only itself and the `<` still comes out.
      if (!isAscii(byte)) ++p;
      out.putError();
      continue;
    }
    ++p;
    if (isAscii(byte)) {
      out.put(byte);
    } else if (inRange(byte, 0x81, 0xFE)) {
      lead = byte;
    } else {
      out.putError();
    }
  }
  if (lead != 0) out.putError();
}

void decodeEucKr(const unsigned char* p, const unsigned char* end, Utf8Writer& out) {
  const CodeIndex index = eucKrIndex();
  unsigned char lead = 0;
  while (p < end) {
    const unsigned char byte = *p;
    if (lead != 0) {
      const unsigned char l = lead;
      lead = 0;
      // The trail range has no gap here, so 0x7F and other unassigned trails rely on the index
      // giving 0.
      const uint32_t codePoint = inRange(byte, 0x41, 0xFE) ? index.at((size_t{l} - 0x81) * 190 + byte - 0x41) : 0;
      if (codePoint != 0) {
        out.put(codePoint);
        ++p;
        continue;
      }
      if (!isAscii(byte)) ++p;
      out.putError();
      continue;
    }
    ++p;
    if (isAscii(byte)) {
      out.put(byte);
    } else if (inRange(byte, 0x81, 0xFE)) {
      lead = byte;
    } else {
      out.putError();
    }
  }
  if (lead != 0) out.putError();
}

void decodeShiftJis(const unsigned char* p, const unsigned char* end, Utf8Writer& out) {
  const CodeIndex index = jis0208Index();
  unsigned char lead = 0;
  while (p < end) {
    const unsigned char byte = *p;
    if (lead != 0) {
      const unsigned char l = lead;
      lead = 0;
      uint32_t codePoint = 0;
      if (inRange(byte, 0x40, 0x7E) || inRange(byte, 0x80, 0xFC)) {
        // The leads come in two blocks, and the second base joins them: 0x9F is row 30 and 0xE0 is
        // row 31. Each row has 188 trails, again without 0x7F. F0 40 is 47 * 188 = 8836, which
        // becomes U+E000, and F9 FC is 10715, which becomes U+E757.
        const size_t pointer = (size_t{l} - (l < 0xA0 ? 0x81 : 0xC1)) * 188 + byte - (byte < 0x7F ? 0x40 : 0x41);
        // The rows Microsoft leaves to its users' own characters.
        codePoint = pointer >= 8836 && pointer <= 10715 ? static_cast<uint32_t>(0xE000 - 8836 + pointer)
                                                        : index.at(pointer);
      }
      if (codePoint != 0) {
        out.put(codePoint);
        ++p;
        continue;
      }
      if (!isAscii(byte)) ++p;
      out.putError();
      continue;
    }
    ++p;
    if (isAscii(byte) || byte == 0x80) {
      // 0x80 comes out as U+0080 instead of as an error.
      out.put(byte);
    } else if (inRange(byte, 0xA1, 0xDF)) {
      out.put(0xFF61u - 0xA1 + byte);  // half-width katakana
    } else if (inRange(byte, 0x81, 0x9F) || inRange(byte, 0xE0, 0xFC)) {
      lead = byte;
    } else {
      out.putError();
    }
  }
  if (lead != 0) out.putError();
}

void decodeEucJp(const unsigned char* p, const unsigned char* end, Utf8Writer& out) {
  unsigned char lead = 0;
  bool jis0212 = false;
  while (p < end) {
    const unsigned char byte = *p;
    if (lead == 0x8E && inRange(byte, 0xA1, 0xDF)) {
      lead = 0;
      out.put(0xFF61u - 0xA1 + byte);
      ++p;
      continue;
    }
    if (lead == 0x8F && inRange(byte, 0xA1, 0xFE)) {
      // The three-byte form drops its 8F: the second byte becomes the lead and this flag remembers
      // which index to use. 8F B0 A1 thus ends as the pair B0 A1 looked up in jis0212Index().
      jis0212 = true;
      lead = byte;
      ++p;
      continue;
    }
    if (lead != 0) {
      const unsigned char l = lead;
      lead = 0;
      uint32_t codePoint = 0;
      // The lead can still be 8E or 8F here, when the byte after it did not fit. Testing it too
      // keeps the subtraction below from wrapping around.
      if (inRange(l, 0xA1, 0xFE) && inRange(byte, 0xA1, 0xFE)) {
        const size_t pointer = (size_t{l} - 0xA1) * 94 + byte - 0xA1;
        codePoint = (jis0212 ? jis0212Index() : jis0208Index()).at(pointer);
      }
      // Cleared on success and on error alike, or the next two-byte character would be looked up
      // in the wrong index.
      jis0212 = false;
      if (codePoint != 0) {
        out.put(codePoint);
        ++p;
        continue;
      }
      if (!isAscii(byte)) ++p;
      out.putError();
      continue;
    }
    ++p;
    if (isAscii(byte)) {
      out.put(byte);
    } else if (byte == 0x8E || byte == 0x8F || inRange(byte, 0xA1, 0xFE)) {
      lead = byte;
    } else {
      out.putError();
    }
  }
  if (lead != 0) out.putError();
}

// The first four are modes that an escape sequence can select; the other three are points in the
// middle of a character or of an escape.
enum class Iso2022JpState : uint8_t { ascii, roman, katakana, leadByte, trailByte, escapeStart, escape };

void decodeIso2022Jp(const unsigned char* p, const unsigned char* end, Utf8Writer& out) {
  using State = Iso2022JpState;
  const CodeIndex index = jis0208Index();
  State state = State::ascii;
  // The mode last selected by a complete escape sequence, to return to when a later one turns out
  // broken. It does not take the values trailByte, escapeStart or escape.
  State outputState = State::ascii;
  unsigned char lead = 0;
  // Set by an escape sequence, unset by what follows it: two escapes in a
  // row are an error.
  bool justEscaped = false;
  // The end of input is run through the states as well, since a pending character or escape still
  // owes an error. Each of those states falls back to one of the first four, which are the ones
  // that return.
  for (;;) {
    const bool atEnd = p == end;
    const unsigned char byte = atEnd ? 0 : *p;
    switch (state) {
      case State::ascii:
      case State::roman:
      case State::katakana:
      case State::leadByte:
        if (atEnd) return;
        ++p;
        if (byte == 0x1B) {
          state = State::escapeStart;
          continue;
        }
        // Not reached for ESC, so the flag survives from one escape sequence into the next one
        // that directly follows it.
        justEscaped = false;
        if (state == State::katakana) {
          if (inRange(byte, 0x21, 0x5F)) {
            out.put(0xFF61u - 0x21 + byte);
          } else {
            out.putError();
          }
        } else if (state == State::leadByte) {
          if (inRange(byte, 0x21, 0x7E)) {
            lead = byte;
            state = State::trailByte;
          } else {
            out.putError();
          }
        } else if (byte > 0x7F || byte == 0x0E || byte == 0x0F) {
          out.putError();
        } else if (state == State::roman && byte == 0x5C) {
          out.put(0x00A5);  // YEN SIGN
        } else if (state == State::roman && byte == 0x7E) {
          out.put(0x203E);  // OVERLINE
        } else {
          out.put(byte);
        }
        continue;
      case State::trailByte:
        // Set before anything else, so that all outcomes but an ESC leave the decoder ready for
        // the next pair. Unlike in the other decoders, a bad second byte is consumed even when it
        // is ASCII.
        state = State::leadByte;
        if (atEnd) {
          out.putError();
          continue;
        }
        ++p;
        if (byte == 0x1B) {
          state = State::escapeStart;
          out.putError();
        } else if (inRange(byte, 0x21, 0x7E)) {
          const uint32_t codePoint = index.at((size_t{lead} - 0x21) * 94 + byte - 0x21);
          if (codePoint != 0) {
            out.put(codePoint);
          } else {
            out.putError();
          }
        } else {
          out.putError();
        }
        continue;
      case State::escapeStart:
        if (!atEnd && (byte == 0x24 || byte == 0x28)) {
          // `lead` is free at this point and holds the byte after ESC until the next one decides
          // what the sequence means.
          lead = byte;
          state = State::escape;
          ++p;
          continue;
        }
        // This byte is read again, in the state before the escape.
        justEscaped = false;
        state = outputState;
        out.putError();
        continue;
      case State::escape: {
        const unsigned char l = lead;
        lead = 0;
        std::optional<State> next;
        if (!atEnd) {
          if (l == 0x28 && byte == 0x42) next = State::ascii;
          if (l == 0x28 && byte == 0x4A) next = State::roman;
          if (l == 0x28 && byte == 0x49) next = State::katakana;
          if (l == 0x24 && (byte == 0x40 || byte == 0x42)) next = State::leadByte;
        }
        if (next) {
          ++p;
          // The mode changes even when the escape is the second in a row: ESC ( B ESC ( J gives
          // one error and still ends in roman.
          state = outputState = *next;
          const bool twice = justEscaped;
          justEscaped = true;
          if (twice) out.putError();
          continue;
        }
        // The byte after ESC and this one are read again.
        --p;
        // With input ending in ESC $ while in ascii, the result is an error followed by a plain
        // dollar sign, because the step back makes that byte readable again.
        justEscaped = false;
        state = outputState;
        out.putError();
        continue;
      }
    }
  }
}

}  // namespace

size_t validUtf8Prefix(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* p = begin;
  const unsigned char* end = begin + bytes.size();
  while (p < end) {
    p += asciiRun(p, end);
    // Non-ASCII text comes in runs too: stay here while it lasts.
    while (p < end && !isAscii(*p)) {
      bool complete;
      const size_t length = utf8Sequence(p, end, complete);
      // The offset is that of the sequence's lead, not of the byte that broke it: for 61 62 E2 82
      // the result is 2. A character cut off at the end therefore counts as invalid.
      if (!complete) return static_cast<size_t>(p - begin);
      p += length;
    }
  }
  return bytes.size();
}

bool isValidUtf8(std::string_view bytes) { return validUtf8Prefix(bytes) == bytes.size(); }

base::ByteBuffer decodeToUtf8(std::string_view bytes, Encoding encoding) {
  base::ByteBuffer decoded;
  // Reserved for the worst case up front; only the part written is committed below.
  char* const start = decoded.tail(bytes.size() * kMostOutputPerByte + kOutputSlack);
  Utf8Writer out(start);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = p + bytes.size();
  switch (encoding) {
    case Encoding::utf8: decodeUtf8(p, end, out); break;
    case Encoding::utf16le: decodeUtf16(p, end, Endian::little, out); break;
    case Encoding::utf16be: decodeUtf16(p, end, Endian::big, out); break;
    // GBK input goes through the same decoder, four-byte sequences included.
    case Encoding::gbk:
    case Encoding::gb18030: decodeGb18030(p, end, out); break;
    case Encoding::big5: decodeBig5(p, end, out); break;
    case Encoding::eucJp: decodeEucJp(p, end, out); break;
    case Encoding::iso2022Jp: decodeIso2022Jp(p, end, out); break;
    case Encoding::shiftJis: decodeShiftJis(p, end, out); break;
    case Encoding::eucKr: decodeEucKr(p, end, out); break;
    case Encoding::xUserDefined: decodeUserDefined(p, end, out); break;
    case Encoding::replacement:
      // The whole input becomes a single U+FFFD, and empty input stays empty.
      if (p < end) out.putError();
      break;
    // An encoding without a case of its own ends up here, so highBytesOf has to have a table for
    // it.
    default: decodeSingleByte(p, end, highBytesOf(encoding), out); break;
  }
  decoded.commit(static_cast<size_t>(out.at() - start));
  return decoded;
}

base::ByteBuffer decodeToUtf8(base::ByteBuffer&& page, Encoding encoding, size_t bomBytes) {
  // The `min` keeps substr from throwing when the page is shorter than the mark. `bytes` points
  // into `page`, so it must not be used once the page has been moved away.
  const std::string_view bytes = page.view().substr(std::min(bomBytes, page.size()));
  // With a byte order mark to drop, the buffer cannot be returned as it stands, and even valid
  // UTF-8 is copied. UTF-16 is left out below because two ASCII bytes form one unit there, and
  // ISO-2022-JP because its escape sequences are themselves ASCII bytes.
  if (bomBytes == 0) {
    // Pages already as they will be read: valid UTF-8, or plain ASCII in an
    // encoding where ASCII bytes stand for themselves.
    const bool asciiAsItIs = encoding != Encoding::utf16le && encoding != Encoding::utf16be &&
                             encoding != Encoding::replacement && encoding != Encoding::iso2022Jp;
    if (encoding == Encoding::utf8 && isValidUtf8(bytes)) return std::move(page);
    if (asciiAsItIs && encoding != Encoding::utf8 &&
        asciiRun(reinterpret_cast<const unsigned char*>(bytes.data()),
                 reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()) == bytes.size()) {
      return std::move(page);
    }
  }
  // `page` keeps its contents on this path, while the early returns above move them out.
  return decodeToUtf8(bytes, encoding);
}

}  // namespace html5
