// How the readers below are written.
//
// The whole text is in memory, cut at its first NUL, so every reader scans
// the buffer directly: `byteAt` yields NUL at and past the end, which is how
// each reader sees the end of input. A reader is entered with `pos` on the
// first byte of its construct and leaves `pos` on the first byte it did not
// consume. Runs of ordinary bytes are found with `findAny` (16 bytes at a
// time) or `scanUntil` (a class table lookup per byte) and appended in one
// call; only line breaks, delimiters and references are handled one at a
// time.
//
// Texts: a text that needs no change is only placed (`text` or `text2` set
// to its span of the page); any other is appended to `scratch` or
// `scratch2`. rawGetTok clears `scratch` and both places before each token;
// `scratch2` is cleared only by the readers that fill it (attributes and
// processing instructions). An error is recorded by
// `markError`, which leaves the current token to be finished and delivered
// and makes the following `next` deliver the error event.
#include "html/parsexml.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/check.h"
#include "base/failure.h"
#include "base/findbytes.h"
#include "html/entities.h"

namespace html {

const char* const errorMessages[kXmlErrorCount] = {
#define HTML_ERROR_TEXT(name, text) text,
    HTML_XML_ERRORS(HTML_ERROR_TEXT)
#undef HTML_ERROR_TEXT
};

const char* eventName(XmlEvent kind) {
  static const char* const names[kXmlEventCount] = {
#define HTML_EVENT_NAME(name) #name,
      HTML_XML_EVENTS(HTML_EVENT_NAME)
#undef HTML_EVENT_NAME
  };
  return kind < kXmlEventCount ? names[kind] : "?";
}

namespace {

constexpr int32_t kInt32Max = 2147483647;

// Byte classes. Each scanning reader stops at the bytes of its own class.
enum ByteClass : uint16_t {
  kNameStart = 1 << 0,     // may start a name
  kNameChar = 1 << 1,      // may continue a name
  kSpace = 1 << 2,         // space, TAB, CR, LF
  kUnquotedStop = 1 << 3,  // ends (or, for '&', interrupts) an unquoted value
  kBareValueStop = 1 << 4,  // ends a value read without quotes when they are required
};

constexpr bool isIn(unsigned char c, const char* set) {
  for (; *set; ++set) {
    if (static_cast<unsigned char>(*set) == c) return true;
  }
  return false;
}

struct ClassTable {
  uint16_t of[256] = {};
  constexpr ClassTable() {
    for (int i = 0; i < 256; ++i) {
      const unsigned char c = static_cast<unsigned char>(i);
      uint16_t v = 0;
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      if (letter || c == '_' || c == ':' || c >= 0x80) v |= kNameStart | kNameChar;
      if ((c >= '0' && c <= '9') || c == '-' || c == '.') v |= kNameChar;
      const bool space = isIn(c, " \t\r\n");
      if (space) v |= kSpace;
      if (isIn(c, "\t\n\f \"'<=>`&")) v |= kUnquotedStop;
      if (c == '>' || c <= 0x20) v |= kBareValueStop;
      of[i] = v;
    }
  }
};
constexpr ClassTable kClasses;

inline bool hasClass(unsigned char c, uint16_t mask) { return (kClasses.of[c] & mask) != 0; }

inline unsigned char byteAt(const XmlParser& p, int64_t i) {
  return i < static_cast<int64_t>(p.input.size()) ? static_cast<unsigned char>(p.input[i]) : 0;
}

// True when `word` is written at index i.
inline bool hasAt(const XmlParser& p, int64_t i, std::string_view word) {
  return i <= static_cast<int64_t>(p.input.size()) &&
         p.input.substr(static_cast<size_t>(i)).starts_with(word);
}

// The first index from i on that holds a byte of the class `mask`, or the
// end of the text.
inline int64_t scanUntil(const XmlParser& p, int64_t i, uint16_t mask) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p.input.data());
  const int64_t n = static_cast<int64_t>(p.input.size());
  while (i < n && !hasClass(bytes[i], mask)) ++i;
  return i;
}

// The first index from i on that holds one of the bytes `Stops`, or the end
// of the text. For the long runs of text, comments and the like.
template <char... Stops>
inline int64_t findAny(const XmlParser& p, int64_t i) {
  return static_cast<int64_t>(
      base::findAnyOf<Stops...>(p.input.data(), static_cast<size_t>(i), p.input.size()));
}

// Bits set in each byte value: counting the line feeds of a 16-byte block
// takes two lookups (the population count instruction is not in the baseline
// instruction set, and its library fallback is a call).
struct BitCounts {
  uint8_t of[256] = {};
  constexpr BitCounts() {
    for (int i = 1; i < 256; ++i) of[i] = static_cast<uint8_t>((i & 1) + of[i >> 1]);
  }
};
constexpr BitCounts kBitCounts;

inline int bitCount16(unsigned mask) {
  return kBitCounts.of[mask & 0xFF] + kBitCounts.of[(mask >> 8) & 0xFF];
}

// As findAny, for runs whose line feeds are kept as they are: the LFs passed
// over are counted into the line position instead of ending the scan, so a
// run of many lines is found (and later copied) in one piece.
template <char... Stops>
inline int64_t findAnyCountingLines(XmlParser& p, int64_t i) {
  const char* bytes = p.input.data();
  const int64_t n = static_cast<int64_t>(p.input.size());
#ifdef __SSE2__
  const __m128i lineFeed = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Stops)))), ...);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(hits));
    auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeed)));
    if (stops != 0) feeds &= (stops & -stops) - 1;  // only those before the first stop
    if (feeds != 0) {
      p.lineNumber += bitCount16(feeds);
      p.lineStart = i + (31 - __builtin_clz(feeds)) + 1;
    }
    if (stops != 0) return i + __builtin_ctz(stops);
  }
#endif
  for (; i < n && !((bytes[i] == Stops) || ...); ++i) {
    if (bytes[i] == '\n') {
      ++p.lineNumber;
      p.lineStart = i + 1;
    }
  }
  return i;
}

// The first index from i on whose byte is not a name byte.
inline int64_t scanName(const XmlParser& p, int64_t i) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p.input.data());
  const int64_t n = static_cast<int64_t>(p.input.size());
  // Four bytes per bound check while they are there.
  for (; i + 4 <= n; i += 4) {
    if (!hasClass(bytes[i], kNameChar)) return i;
    if (!hasClass(bytes[i + 1], kNameChar)) return i + 1;
    if (!hasClass(bytes[i + 2], kNameChar)) return i + 2;
    if (!hasClass(bytes[i + 3], kNameChar)) return i + 3;
  }
  while (i < n && hasClass(bytes[i], kNameChar)) ++i;
  return i;
}

[[gnu::always_inline]] inline void appendRange(const XmlParser& p, std::string& dest, int64_t from,
                                               int64_t to) {
  dest.append(p.input.data() + from, static_cast<size_t>(to - from));
}

void markError(XmlParser& p, XmlErrorCode code) {
  p.errorCode = code;
  p.phase = phaseError;
}

// Line rule: a CR (with an LF right after it) or an LF at `pos` ends a line.
inline void handleCR(XmlParser& p) {
  ++p.lineNumber;
  ++p.pos;
  if (byteAt(p, p.pos) == '\n') ++p.pos;
  p.lineStart = p.pos;
}

inline void handleLF(XmlParser& p) {
  ++p.lineNumber;
  ++p.pos;
  p.lineStart = p.pos;
}

// Consumes the line break at `pos`, if there is one, appending one LF to
// `dest` when given. Returns false when `pos` holds no line break.
[[gnu::always_inline]] inline bool takeLineBreak(XmlParser& p, std::string* dest) {
  const unsigned char c = byteAt(p, p.pos);
  if (c == '\r') {
    handleCR(p);
  } else if (c == '\n') {
    handleLF(p);
  } else {
    return false;
  }
  if (dest) dest->push_back('\n');
  return true;
}

// The end of the name at `pos`, or -1 when no name starts there (then
// "name expected" is recorded).
[[gnu::always_inline]] inline int64_t nameEnd(XmlParser& p) {
  if (!hasClass(byteAt(p, p.pos), kNameStart)) {
    markError(p, errNameExpected);
    return -1;
  }
  return scanName(p, p.pos + 1);
}

// The name at `pos`, left in the page as the event's first text. Without a
// name, nothing moves and "name expected" is recorded.
[[gnu::always_inline]] inline bool parseName(XmlParser& p) {
  const int64_t end = nameEnd(p);
  if (end < 0) return false;
  p.text = {p.pos, end, true};
  p.pos = end;
  return true;
}

// Consumes spaces, TABs and line breaks. Appends them to `dest` (line breaks
// as one LF each) when given; line breaks are counted either way.
[[gnu::always_inline]] inline void parseWhitespace(XmlParser& p, std::string* dest) {
  for (;;) {
    const unsigned char c = byteAt(p, p.pos);
    if (!hasClass(c, kSpace)) return;  // most often there is none
    if (c == ' ' || c == '\t') {
      int64_t end = p.pos + 1;
      while (byteAt(p, end) == ' ' || byteAt(p, end) == '\t') ++end;
      if (dest) appendRange(p, *dest, p.pos, end);
      p.pos = end;
    } else if (!takeLineBreak(p, dest)) {
      return;
    }
  }
}

// The code point of a numeric reference, kept as 64 bits: decimal values
// stop growing once they are past the signed 32-bit range, hexadecimal ones
// keep their low 64 bits. Reads the digits from i on and leaves i after them.
int64_t readDecimalReference(const XmlParser& p, int64_t& i) {
  int64_t value = 0;
  for (unsigned char c = byteAt(p, i); c >= '0' && c <= '9'; c = byteAt(p, ++i)) {
    if (value <= kInt32Max) value = value * 10 + (c - '0');
  }
  return value;
}

int64_t readHexReference(const XmlParser& p, int64_t& i) {
  uint64_t value = 0;
  auto digitAt = [&p](int64_t at) { return base::hexDigitValue(static_cast<char>(byteAt(p, at))); };
  for (int digit = digitAt(i); digit >= 0; digit = digitAt(++i)) {
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<int64_t>(value);
}

struct PredefinedReference {
  std::string_view written;  // after the "&", with the ";"
  char byte;
};
constexpr PredefinedReference kPredefined[] = {
    {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'},
};

// A character reference at `pos` (on the "&"), appended to `dest`. Sets
// `kind` to xmlTextRun, or to xmlEntityRef for a name other than the five
// predefined ones that is closed by ";" (then only the name is appended).
// A numeric value outside the signed 32-bit range appends nothing.
void parseEntity(XmlParser& p, std::string& dest) {
  p.kind = xmlTextRun;
  const int64_t afterAmp = p.pos + 1;
  if (byteAt(p, afterAmp) == '#') {
    int64_t i = afterAmp + 1;
    int64_t value;
    if (byteAt(p, i) == 'x') {
      ++i;
      value = readHexReference(p, i);
    } else {
      value = readDecimalReference(p, i);
    }
    if (value >= 0 && value <= kInt32Max) addUTF8(dest, static_cast<int32_t>(value));
    p.pos = i;
  } else {
    const PredefinedReference* found = nullptr;
    for (const PredefinedReference& ref : kPredefined) {
      if (hasAt(p, afterAmp, ref.written)) {
        found = &ref;
        break;
      }
    }
    if (found) {
      dest.push_back(found->byte);
      p.pos = afterAmp + static_cast<int64_t>(found->written.size()) - 1;
    } else {
      p.pos = afterAmp;
      if (!hasClass(byteAt(p, p.pos), kNameStart)) {
        markError(p, errNameExpected);
        dest.push_back('&');
      } else {
        const int64_t end = scanName(p, p.pos + 1);
        if (byteAt(p, end) == ';') {
          p.kind = xmlEntityRef;
        } else {
          dest.push_back('&');
        }
        appendRange(p, dest, p.pos, end);
        p.pos = end;
      }
    }
  }
  if (byteAt(p, p.pos) == ';') {
    ++p.pos;
  } else {
    p.errorCode = errSemicolonExpected;  // recorded only: no error event of its own
  }
}

// A text run longer than this has its full length looked up once.
constexpr size_t kLongRun = 64 * 1024;

// Character data up to the next "<", "&" or the end; line breaks become LF.
void parseCharData(XmlParser& p) {
  bool sized = false;
  bool first = true;
  for (;;) {
    const int64_t end = findAnyCountingLines<'<', '&', '\r'>(p, p.pos);
    if (first && byteAt(p, end) != '\r') {
      // The whole run, unchanged: left where it is.
      p.text = {p.pos, end, true};
      p.pos = end;
      p.kind = xmlTextRun;
      return;
    }
    first = false;
    appendRange(p, p.scratch, p.pos, end);
    p.pos = end;
    if (!sized && p.scratch.size() >= kLongRun) {
      // A long run: make room for the rest of it at once rather than letting
      // the text double (and be copied) again and again. Line breaks only
      // make the text shorter than the bytes it spans.
      sized = true;
      const int64_t runEnd = findAny<'<', '&'>(p, p.pos);
      p.scratch.reserve(p.scratch.size() + static_cast<size_t>(runEnd - p.pos));
    }
    if (!takeLineBreak(p, &p.scratch)) break;
  }
  p.kind = xmlTextRun;
}

// Appends bytes to `text` (when not null), each line break as one LF, up to
// the first `terminator`, which is consumed; `First` is its first byte.
// False when the input ends first.
template <char First>
bool readUntil(XmlParser& p, std::string* text, std::string_view terminator) {
  for (;;) {
    const int64_t end = findAnyCountingLines<First, '\r'>(p, p.pos);
    if (text) appendRange(p, *text, p.pos, end);
    p.pos = end;
    if (byteAt(p, p.pos) == static_cast<unsigned char>(First)) {
      if (hasAt(p, p.pos, terminator)) {
        p.pos += static_cast<int64_t>(terminator.size());
        return true;
      }
      if (text) text->push_back(First);
      ++p.pos;
    } else if (!takeLineBreak(p, text)) {
      return false;
    }
  }
}

// "<!--" ... "-->"; the text is kept only when comments are.
void parseComment(XmlParser& p) {
  p.pos += 4;
  if (!readUntil<'-'>(p, p.flags.has(keepComments) ? &p.scratch : nullptr, "-->")) {
    markError(p, errEndOfCommentExpected);
  }
  p.kind = xmlCommentText;
}

// "<![CDATA[" ... "]]>".
void parseCDATA(XmlParser& p) {
  p.pos += 9;
  if (!readUntil<']'>(p, &p.scratch, "]]>")) markError(p, errEndOfCDataExpected);
  p.kind = xmlCDataSection;
}

// "<?" target ... "?>": the target as the first text, the rest into scratch2.
void parsePI(XmlParser& p) {
  p.pos += 2;
  parseName(p);
  p.scratch2.clear();
  if (!readUntil<'?'>(p, &p.scratch2, "?>")) markError(p, errQmGtExpected);
  p.kind = xmlInstruction;
}

// "<!" ... ">" other than a comment or CDATA section. Nested "<" ... ">"
// pairs stay inside it.
void parseSpecial(XmlParser& p) {
  p.pos += 2;
  int64_t nesting = 0;
  for (;;) {
    const int64_t end = findAny<'<', '>', '\r', '\n'>(p, p.pos);
    appendRange(p, p.scratch, p.pos, end);
    p.pos = end;
    const unsigned char c = byteAt(p, p.pos);
    if (c == '<') {
      ++nesting;
      p.scratch.push_back('<');
      ++p.pos;
    } else if (c == '>') {
      ++p.pos;
      if (nesting <= 0) break;
      --nesting;
      p.scratch.push_back('>');
    } else if (!takeLineBreak(p, &p.scratch)) {
      markError(p, errGtExpected);
      break;
    }
  }
  p.kind = xmlMarkupDecl;
}

// "</" name ">".
void parseEndTag(XmlParser& p) {
  p.pos += 2;
  parseName(p);
  parseWhitespace(p, nullptr);
  if (byteAt(p, p.pos) == '>') {
    ++p.pos;
  } else {
    markError(p, errGtExpected);
  }
  p.kind = xmlTagEnd;
}

// "<" name, then either the attributes follow (xmlTagOpen) or the tag is
// complete (xmlTagStart). A "<" that starts no name is text.
void parseTag(XmlParser& p) {
  ++p.pos;
  const int64_t nameStart = p.pos;
  if (!parseName(p)) {
    p.kind = xmlTextRun;
    p.scratch.push_back('<');
    return;
  }
  // Made from the bounds rather than copied from `text` just written: that
  // copy, one wide load of two narrow stores, waits for both to land.
  p.openTag = {nameStart, p.pos, true};
  parseWhitespace(p, nullptr);
  const unsigned char c = byteAt(p, p.pos);
  if (hasClass(c, kNameStart)) {
    p.kind = xmlTagOpen;
    p.phase = phaseAttributes;
    return;
  }
  p.kind = xmlTagStart;
  if (c == '/' && byteAt(p, p.pos + 1) == '>') {
    p.pos += 2;
    p.phase = phaseEmptyElement;
  } else if (c == '>') {
    ++p.pos;
  } else if (c == '/') {
    ++p.pos;
    markError(p, errGtExpected);
  } else {
    markError(p, errGtExpected);
  }
}

// A quoted attribute value at `pos` (on the quote) as the second text. Each
// run of whitespace becomes one space, added only before something that
// follows it.
void parseQuotedValue(XmlParser& p) {
  const unsigned char quote = byteAt(p, p.pos);
  ++p.pos;
  // Most values are one piece up to the quote: left in the page. Otherwise
  // the piece before the first reference or whitespace is taken here and the
  // rest read below.
  const int64_t first = quote == '"' ? findAny<'"', '&', ' ', '\t', '\r', '\n'>(p, p.pos)
                                     : findAny<'\'', '&', ' ', '\t', '\r', '\n'>(p, p.pos);
  if (byteAt(p, first) == quote) {
    p.text2 = {p.pos, first, true};
    p.pos = first + 1;
    return;
  }
  appendRange(p, p.scratch2, p.pos, first);
  p.pos = first;
  bool pendingSpace = false;
  for (;;) {
    const unsigned char c = byteAt(p, p.pos);
    if (c == 0) {
      markError(p, errQuoteExpected);
      return;
    }
    if (c == quote) {
      ++p.pos;
      return;
    }
    if (hasClass(c, kSpace)) {
      parseWhitespace(p, nullptr);
      pendingSpace = true;
      continue;
    }
    if (pendingSpace) {
      p.scratch2.push_back(' ');
      pendingSpace = false;
    }
    if (c == '&') {
      parseEntity(p, p.scratch2);
      p.kind = xmlAttr;
    } else {
      // The stops of the value's class: its quote, "&" and whitespace.
      const int64_t end = quote == '"' ? findAny<'"', '&', ' ', '\t', '\r', '\n'>(p, p.pos + 1)
                                       : findAny<'\'', '&', ' ', '\t', '\r', '\n'>(p, p.pos + 1);
      appendRange(p, p.scratch2, p.pos, end);
      p.pos = end;
    }
  }
}

// An attribute value written without quotes, as the second text. A CR is
// kept as a plain byte.
void parseUnquotedValue(XmlParser& p) {
  const int64_t start = p.pos;
  // A value without references is left in the page.
  const unsigned char first = byteAt(p, p.pos);
  if (first != 0 && !hasClass(first, kUnquotedStop)) {
    const int64_t end = scanUntil(p, p.pos + 1, kUnquotedStop);
    if (byteAt(p, end) != '&') {
      p.text2 = {p.pos, end, true};
      p.pos = end;
      return;
    }
  }
  for (;;) {
    const unsigned char c = byteAt(p, p.pos);
    if (c == '&') {
      parseEntity(p, p.scratch2);
      p.kind = xmlAttr;
    } else if (c == 0 || hasClass(c, kUnquotedStop)) {
      break;
    } else {
      const int64_t end = scanUntil(p, p.pos + 1, kUnquotedStop);
      appendRange(p, p.scratch2, p.pos, end);
      p.pos = end;
    }
  }
  if (p.pos == start) markError(p, errAttributeValueExpected);
}

// One attribute of the open start tag: the name as the first text, the
// value as the second; the whitespace after it is consumed.
void parseAttribute(XmlParser& p) {
  p.kind = xmlAttr;
  p.scratch.clear();
  p.scratch2.clear();
  p.text.inPage = p.text2.inPage = false;
  if (!parseName(p)) {
    markError(p, errGtExpected);
    return;
  }
  const int64_t nameEnd = p.pos;
  parseWhitespace(p, nullptr);
  if (byteAt(p, p.pos) != '=') {
    const bool accepted = p.flags.has(acceptBareAttributes) &&
                          (byteAt(p, p.pos) == '>' || p.pos != nameEnd);
    if (!accepted) markError(p, errEqualsExpected);
    return;
  }
  ++p.pos;
  parseWhitespace(p, nullptr);
  const unsigned char c = byteAt(p, p.pos);
  if (c == '"' || c == '\'') {
    parseQuotedValue(p);
  } else if (p.flags.has(acceptUnquotedValues)) {
    parseUnquotedValue(p);
  } else {
    markError(p, errQuoteExpected);
    const int64_t end = scanUntil(p, p.pos, kBareValueStop);
    appendRange(p, p.scratch2, p.pos, end);
    p.pos = end;
  }
  parseWhitespace(p, nullptr);
}

// One token of any kind, by the byte at `pos`.
void rawGetTok(XmlParser& p) {
  p.kind = xmlError;
  p.scratch.clear();
  p.text.inPage = p.text2.inPage = false;
  switch (byteAt(p, p.pos)) {
    case 0:
      p.kind = xmlEndOfInput;
      break;
    case ' ':
    case '\t':
    case '\r':
    case '\n':
      parseWhitespace(p, &p.scratch);
      p.kind = xmlSpaceRun;
      break;
    case '&':
      parseEntity(p, p.scratch);
      break;
    case '<':
      switch (byteAt(p, p.pos + 1)) {
        case '/':
          parseEndTag(p);
          break;
        case '?':
          parsePI(p);
          break;
        case '!':
          if (hasAt(p, p.pos + 2, "[CDATA[")) {
            parseCDATA(p);
          } else if (hasAt(p, p.pos + 2, "--")) {
            parseComment(p);
          } else {
            parseSpecial(p);
          }
          break;
        default:
          parseTag(p);
          break;
      }
      break;
    default:
      parseCharData(p);
      break;
  }
}

// The next token to deliver: comments only when they are kept, whitespace
// runs only when they are kept or follow text, a comment or a reference.
void getTok(XmlParser& p) {
  XmlEvent previous = p.kind;
  for (;;) {
    rawGetTok(p);
    switch (p.kind) {
      case xmlCommentText:
        if (p.flags.has(keepComments)) return;
        break;
      case xmlSpaceRun:
        if (p.flags.has(keepSpaceRuns) || previous == xmlTextRun || previous == xmlCommentText ||
            previous == xmlEntityRef) {
          return;
        }
        break;
      default:
        return;
    }
    previous = p.kind;
  }
}

// For an event whose texts are in the scratch texts, or unused.
void unplaceTexts(XmlParser& p) { p.text.inPage = p.text2.inPage = false; }

// Inside a start tag with attributes: its end, or the next attribute.
void readInsideTag(XmlParser& p) {
  const unsigned char c = byteAt(p, p.pos);
  if (c == '>') {
    ++p.pos;
    p.kind = xmlTagClose;
    p.phase = phaseNormal;
    unplaceTexts(p);
  } else if (c == '/') {
    ++p.pos;
    if (byteAt(p, p.pos) == '>') {
      ++p.pos;
      p.kind = xmlTagClose;
      p.phase = phaseEmptyElement;
      unplaceTexts(p);
    } else {
      // The current event (the last attribute) stays as it is and is seen
      // again before the error.
      markError(p, errGtExpected);
    }
  } else {
    parseAttribute(p);
  }
}

std::string formatMessage(const XmlParser& p, std::string_view message) {
  std::string text = p.sourceName;
  text += '(';
  text += std::to_string(getLine(p));
  text += ", ";
  text += std::to_string(getColumn(p));
  text += ") Error: ";
  text += message;
  return text;
}

}  // namespace

void open(XmlParser& parser, std::string_view text, std::string_view sourceName,
          XmlOptionSet flags) {
  // A view without bytes may have no address either, which memchr must not see.
  const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  if (nul) text = text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
  parser.input = text;
  parser.stream = nullptr;
  parser.pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  parser.lineNumber = 1;
  parser.lineStart = parser.pos;
  parser.scratch.clear();
  parser.scratch2.clear();
  parser.text = parser.text2 = parser.openTag = TextPlace();
  parser.kind = xmlError;
  parser.errorCode = errNone;
  parser.phase = phaseStart;
  parser.sourceName.assign(sourceName);
  parser.flags = flags;
}

void open(XmlParser& parser, const base::StringStream& stream, std::string_view sourceName,
          XmlOptionSet flags) {
  open(parser, base::unread(*stream), sourceName, flags);
  parser.stream = stream;
}

void close(XmlParser& parser) {
  if (parser.stream) {
    base::setPosition(*parser.stream, INT64_MAX);  // clamped to the end
  }
  parser.stream = nullptr;
  parser.input = {};
}

namespace {

// Every phase but the common one.
[[gnu::noinline]] void nextInOtherPhase(XmlParser& parser) {
  switch (parser.phase) {
    case phaseStart:
      parser.phase = phaseNormal;
      getTok(parser);
      // A leading XML declaration is never delivered.
      if (parser.kind == xmlInstruction && eventText(parser).bytes == "xml") getTok(parser);
      break;
    case phaseNormal:
      getTok(parser);
      break;
    case phaseAttributes:
      readInsideTag(parser);
      break;
    case phaseEmptyElement:
      parser.kind = xmlTagEnd;
      parser.phase = phaseNormal;
      parser.text = parser.openTag;
      parser.text2.inPage = false;
      break;
    case phaseError:
      parser.kind = xmlError;
      parser.phase = phaseNormal;
      unplaceTexts(parser);
      break;
  }
}

}  // namespace

// Most events come in the normal phase: that path is a plain jump to the
// reader, without the saving and restoring that the other phases need.
void next(XmlParser& parser) {
  if (parser.phase == phaseNormal) [[likely]] {
    getTok(parser);
    return;
  }
  nextInOtherPhase(parser);
}

std::string takeScratchText(XmlParser& parser) {
  std::string text = std::move(parser.scratch);
  parser.scratch = std::string();
  return text;
}

std::string errorMsg(const XmlParser& parser) {
  if (parser.kind != xmlError) {
    base::failCheck("parser.kind == xmlError", std::string("Got ") + eventName(parser.kind));
  }
  return formatMessage(parser, errorMessages[parser.errorCode]);
}

std::string errorMsg(const XmlParser& parser, std::string_view message) {
  return formatMessage(parser, message);
}

}  // namespace html
