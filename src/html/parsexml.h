// The markup tokenizer: turns page text into a sequence of events (tags,
// attributes, text and whitespace runs, comments, CDATA sections, processing
// instructions, declarations, named references) pulled one at a time with
// `next`. It is lenient: it never refuses input, and every problem becomes an
// error event of its own, after which reading goes on.
//
// The text is read in place: the tokenizer keeps a view of the caller's
// bytes, which must outlive it (or hands it a stream, which it keeps alive).
// Reading stops at the first NUL byte or at the end of the text, whichever
// comes first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/listcount.h"
#include "base/stringstream.h"

namespace html {

// The kinds of event, listed once; the order is the numeric value.
#define HTML_XML_EVENTS(X) \
  X(xmlError)              \
  X(xmlEndOfInput)         \
  X(xmlTextRun)            \
  X(xmlSpaceRun)           \
  X(xmlCommentText)        \
  X(xmlInstruction)        \
  X(xmlTagStart)           \
  X(xmlTagEnd)             \
  X(xmlTagOpen)            \
  X(xmlAttr)               \
  X(xmlTagClose)           \
  X(xmlCDataSection)       \
  X(xmlEntityRef)          \
  X(xmlMarkupDecl)

enum XmlEvent : uint8_t {
#define HTML_EVENT_ENUM(name) name,
  HTML_XML_EVENTS(HTML_EVENT_ENUM)
#undef HTML_EVENT_ENUM
};
inline constexpr int kXmlEventCount = 0 HTML_XML_EVENTS(BASE_COUNT_ENTRY);

// "xmlError", "xmlTextRun", ...
const char* eventName(XmlEvent kind);

// What `next` does on its next call.
#define HTML_TOKEN_PHASES(X) \
  X(phaseStart)              \
  X(phaseNormal)             \
  X(phaseAttributes)         \
  X(phaseEmptyElement)       \
  X(phaseError)

enum TokenPhase : uint8_t {
#define HTML_PHASE_ENUM(name) name,
  HTML_TOKEN_PHASES(HTML_PHASE_ENUM)
#undef HTML_PHASE_ENUM
};
inline constexpr int kTokenPhaseCount = 0 HTML_TOKEN_PHASES(BASE_COUNT_ENTRY);

// The options, one bit each.
enum XmlOption : uint8_t {
  keepSpaceRuns,         // deliver every whitespace run
  keepComments,          // deliver comments with their text
  acceptUnquotedValues,  // an attribute value may stand without quotes
  acceptBareAttributes,  // an attribute may stand without "=" and value
};

struct XmlOptionSet {
  uint8_t bits = 0;
  constexpr XmlOptionSet() = default;
  constexpr XmlOptionSet(std::initializer_list<XmlOption> options) {
    for (XmlOption o : options) bits |= static_cast<uint8_t>(1u << o);
  }
  constexpr bool has(XmlOption o) const { return (bits >> o) & 1u; }
};

// The recorded errors, listed once with their texts; the order is the code.
#define HTML_XML_ERRORS(X)                                   \
  X(errNone, "no error")                                     \
  X(errEndOfCDataExpected, "']]>' expected")                 \
  X(errNameExpected, "name expected")                        \
  X(errSemicolonExpected, "';' expected")                    \
  X(errQmGtExpected, "'?>' expected")                        \
  X(errGtExpected, "'>' expected")                           \
  X(errEqualsExpected, "'=' expected")                       \
  X(errQuoteExpected, "'\"' or \"'\" expected")              \
  X(errEndOfCommentExpected, "'-->' expected")               \
  X(errAttributeValueExpected, "attribute value expected")

enum XmlErrorCode : uint8_t {
#define HTML_ERROR_ENUM(name, text) name,
  HTML_XML_ERRORS(HTML_ERROR_ENUM)
#undef HTML_ERROR_ENUM
};
inline constexpr int kXmlErrorCount = 0 HTML_XML_ERRORS(BASE_COUNT_ENTRY);

// The texts of the errors, indexed by code.
extern const char* const errorMessages[kXmlErrorCount];

// Where a text of the current event lies: `from` .. `to` of the page, or the
// tokenizer's own scratch text.
struct TextPlace {
  int64_t from = 0;
  int64_t to = 0;
  bool inPage = false;
};

struct XmlParser {
  // The bytes being read, cut at the first NUL; the byte at and past the end
  // reads as NUL.
  std::string_view input;
  base::StringStream stream;  // keeps the bytes alive when opened on a stream
  int64_t pos = 0;            // index of the next byte to read
  int64_t lineNumber = 1;     // current line, from 1
  int64_t lineStart = 0;      // index of the first byte of the current line
  // The current event's two texts. One the tokenizer did not have to change
  // (a text run without CR, a name, an attribute value without references or
  // whitespace) stays in the page; any other is built in `scratch` (or
  // `scratch2`), which is cleared, never shrunk, between events so that its
  // capacity is reused. Read them through eventText and eventText2.
  TextPlace text;
  TextPlace text2;
  std::string scratch;
  std::string scratch2;
  TextPlace openTag;  // the name of the start tag being read
  XmlEvent kind = xmlError;
  XmlErrorCode errorCode = errNone;  // the most recent error, until the next open
  TokenPhase phase = phaseStart;
  std::string sourceName;  // shown first in every message
  XmlOptionSet flags;
};

// Binds the text (read in place; it must outlive the parser), skips a leading
// UTF-8 byte order mark and resets the state. No event is read yet.
void open(XmlParser& parser, std::string_view text, std::string_view sourceName,
          XmlOptionSet flags);
// As above, reading the unread bytes of `stream`, which the parser keeps.
void open(XmlParser& parser, const base::StringStream& stream, std::string_view sourceName,
          XmlOptionSet flags);
// Releases the input.
void close(XmlParser& parser);

// Reads the next event. After the end of input, every call yields
// xmlEndOfInput again.
void next(XmlParser& parser);

inline XmlEvent kind(const XmlParser& parser) { return parser.kind; }

// A text of the current event, valid until the next event: a view into the
// page when `inPage`, into the tokenizer's scratch text otherwise.
struct EventText {
  std::string_view bytes;
  bool inPage = false;
};

inline EventText placedText(const XmlParser& parser, const TextPlace& place,
                            const std::string& scratch) {
  if (place.inPage) {
    return {std::string_view(parser.input.data() + place.from,
                             static_cast<size_t>(place.to - place.from)),
            true};
  }
  return {scratch, false};
}
inline EventText eventText(const XmlParser& parser) {
  return placedText(parser, parser.text, parser.scratch);
}
inline EventText eventText2(const XmlParser& parser) {
  return placedText(parser, parser.text2, parser.scratch2);
}

// The first text of the current event, which must be in the scratch text,
// moved out of it (the scratch text grows again for later events).
std::string takeScratchText(XmlParser& parser);

// The first byte of the page that the current event's texts, and the events
// after it, may still read: everything before it may be given back.
inline int64_t firstUnreadByte(const XmlParser& parser) {
  int64_t first = parser.text.inPage ? parser.text.from : parser.pos;
  if (parser.text2.inPage && parser.text2.from < first) first = parser.text2.from;
  return first;
}

// Line (from 1) and column (from 0) of the position after the current event.
inline int64_t getLine(const XmlParser& parser) { return parser.lineNumber; }
inline int64_t getColumn(const XmlParser& parser) { return parser.pos - parser.lineStart; }

// "source(line, column) Error: " and the text of the current error. Only for
// an xmlError event: anything else raises AssertionDefect.
std::string errorMsg(const XmlParser& parser);
// The same form with a message of the caller's own; allowed at any time.
std::string errorMsg(const XmlParser& parser, std::string_view message);

}  // namespace html
