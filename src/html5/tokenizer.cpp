// How the readers are written. Each call of next() runs the reader of the
// current mode until it has a token; a reader leaves `pos` at the first byte
// it has not consumed and sets the mode the next token is read in.
//
// Texts are read as runs: a run stays a view of the input for as long as the
// input is unchanged, and is copied into a buffer (`text` for characters
// and comments, `arena` for attribute values) from the first byte that
// changes (a resolved reference, a CR, a replaced NUL). A run ends only
// where a token other than characters begins, so the tree builder gets one
// characters token per text between two tags.
//
// The end tag that closes RCDATA, RAWTEXT and script data is recognised by
// looking ahead over at most the last start tag's name and one byte; the tag
// itself is then read by the ordinary tag reader. A named reference looks
// ahead over at most the longest name that could match; the bytes it passes
// over without a match are letters and digits that the text scan then reads
// once more. Every other byte is consumed once.
#include "html5/tokenizer.h"

#include <cstring>
#include <vector>

#include "base/findbytes.h"
#include "base/keyedhash.h"
#include "html5/named_references.h"

namespace html5 {

namespace {

enum class Mode : uint8_t {
  data,
  rcdata,
  rawtext,
  scriptData,
  plaintext,
  cdataSection,
  markup,             // at a '<' in data that opens a tag, comment or doctype
  contentEndTag,      // at the '<' of the end tag that closes RCDATA, RAWTEXT, script data
  endOfFile,
};

// Byte classes for the tag readers.
enum : uint8_t {
  kSpace = 1,            // tab, LF, FF, CR, space (CR is a LF once normalised)
  kTagNameStop = 2,      // space, '/', '>'
  kAttributeNameStop = 4,  // space, '/', '>', '='
  kUnquotedStop = 8,     // space, '>', '&'
  kChanged = 16,         // A-Z (lower-cased in names), NUL (replaced)
};

constexpr uint8_t classOf(unsigned char c) {
  uint8_t k = 0;
  if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
    k |= kSpace | kTagNameStop | kAttributeNameStop | kUnquotedStop;
  }
  if (c == '/' || c == '>') k |= kTagNameStop | kAttributeNameStop;
  if (c == '=') k |= kAttributeNameStop;
  if (c == '>' || c == '&') k |= kUnquotedStop;
  if ((c >= 'A' && c <= 'Z') || c == 0) k |= kChanged;
  return k;
}

struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 256; ++c) of[c] = classOf(static_cast<unsigned char>(c));
  }
};
constexpr ByteClasses kClasses;

inline uint8_t byteClass(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }
inline bool isSpace(char c) { return byteClass(c) & kSpace; }
inline bool isAsciiAlpha(char c) { return static_cast<unsigned>((static_cast<unsigned char>(c) | 0x20) - 'a') < 26u; }
inline bool isAsciiDigit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') < 10u; }
inline bool isAsciiAlphanumeric(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
inline char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Whether `text` begins with `word` (lower-case), ASCII case ignored.
bool startsWithIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lowered(text[i]) != word[i]) return false;
  }
  return true;
}

// What a numeric reference to 0x80-0x9F stands for (windows-1252), 0 where
// the number stays as it is.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

size_t encodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

bool isNoncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// A run of text being read: input [start, ...), of which [start, copiedUpTo)
// is in the run's buffer once `copied` (then with its changes).
struct Run {
  size_t start = 0;
  size_t copiedUpTo = 0;
  bool copied = false;
};

// An attribute of the tag being read; its name and value are slices of the
// input or of the arena.
struct PendingAttribute {
  size_t nameAt = 0;
  size_t nameLength = 0;
  size_t valueAt = 0;
  size_t valueLength = 0;
  bool nameInArena = false;
  bool valueInArena = false;
};

// Up to this many attributes a tag's names are compared one by one; from
// then on through a hash table, so that a flood of attributes stays linear.
constexpr size_t kMostAttributesComparedInTurn = 8;

}  // namespace

struct Tokenizer::State {
  State(std::string_view input, int64_t& errorCounter, const bool& foreignContent)
      : in(input), p(input.data()), n(input.size()), errors(errorCounter), foreign(foreignContent) {}

  const std::string_view in;
  const char* const p;
  const size_t n;
  int64_t& errors;
  const bool& foreign;

  size_t pos = 0;
  Mode mode = Mode::data;
  std::string lastStartTag;  // lower-case
  bool askedForeign = false;  // the token being read met `<![CDATA[`

  std::string text;     // characters or a comment, when not a view of the input
  std::string tagName;  // a tag's name, when not a view
  std::string arena;    // attribute names and values that are not views
  std::vector<PendingAttribute> pending;
  std::vector<TokenAttribute> attributes;
  // Open addressing over `pending` (index + 1, 0 free), used by a tag with
  // many attributes; sized for the tag being read.
  std::vector<uint32_t> nameSlots;
  size_t hashedAttributes = 0;  // how many of `pending` are in nameSlots
  int64_t duplicateCheckSteps = 0;
  std::string doctypeName, publicId, systemId;
  char referenceBytes[4] = {};  // what a numeric reference stands for

  void error() { ++errors; }

  // --- runs ---------------------------------------------------------------

  static void beginRun(Run& run, size_t at) { run = Run{at, at, false}; }

  // Input [at, resume) of the run is written as `replacement`.
  void replaceInRun(Run& run, std::string& out, size_t at, std::string_view replacement, size_t resume) {
    out.append(p + run.copiedUpTo, at - run.copiedUpTo);
    out.append(replacement);
    run.copied = true;
    run.copiedUpTo = resume;
  }

  // A CR at `at`: with a LF after it, dropped, else written as a LF.
  size_t lineBreakInRun(Run& run, std::string& out, size_t at) {
    const bool pair = at + 1 < n && p[at + 1] == '\n';
    replaceInRun(run, out, at, pair ? std::string_view() : std::string_view("\n"), at + 1);
    return pair ? at + 2 : at + 1;
  }

  size_t nulInRun(Run& run, std::string& out, size_t at) {
    error();
    replaceInRun(run, out, at, kReplacement, at + 1);
    return at + 1;
  }

  // Ends the run at `end`: its text, a view of the input unless copied.
  std::string_view endRun(Run& run, std::string& out, size_t end, size_t outStart, bool& isInput) {
    isInput = !run.copied;
    if (!run.copied) return in.substr(run.start, end - run.start);
    out.append(p + run.copiedUpTo, end - run.copiedUpTo);
    return std::string_view(out).substr(outStart);
  }

  bool emitCharacters(Token& token, Run& run, size_t end) {
    bool isInput = false;
    const std::string_view data = endRun(run, text, end, 0, isInput);
    if (data.empty()) return false;
    token.kind = TokenKind::characters;
    token.data = data;
    token.dataIsInput = isInput;
    return true;
  }

  // --- character references -----------------------------------------------

  // The reference whose '&' is at `amp`: true with `replacement` and `end`
  // set when it resolves; false when the '&' is an ordinary character.
  bool resolveReference(size_t amp, bool inAttribute, std::string_view& replacement, size_t& end) {
    size_t i = amp + 1;
    if (i >= n) return false;
    if (p[i] == '#') return resolveNumericReference(i + 1, replacement, end);
    if (!isAsciiAlphanumeric(p[i])) return false;
    const NamedReferenceMatch match = longestNamedReference(in.substr(i));
    if (match.length == 0) {
      size_t j = i;
      while (j < n && isAsciiAlphanumeric(p[j])) ++j;
      if (j < n && p[j] == ';') error();  // an unknown name
      return false;
    }
    end = i + match.length;
    if (p[end - 1] != ';') {
      // In a value, `&copy=` and `&copyx` stay as they are (old URLs).
      if (inAttribute && end < n && (p[end] == '=' || isAsciiAlphanumeric(p[end]))) return false;
      error();
    }
    replacement = match.utf8;
    return true;
  }

  bool resolveNumericReference(size_t i, std::string_view& replacement, size_t& end) {
    const bool hex = i < n && (p[i] == 'x' || p[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    char32_t value = 0;
    for (; i < n; ++i) {
      unsigned digit;
      const char c = p[i];
      if (isAsciiDigit(c)) {
        digit = static_cast<unsigned>(c - '0');
      } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
      } else {
        break;
      }
      // Past the last code point the number only needs to stay too large.
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + digit;
    }
    if (i == digits) {
      error();  // no digits: the text stays as it is
      return false;
    }
    if (i < n && p[i] == ';') {
      ++i;
    } else {
      error();
    }
    end = i;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      error();
      value = 0xFFFD;
    } else if (isNoncharacter(value)) {
      error();
    } else if (value == 0x0D || (value < 0x20 && value != '\t' && value != '\n' && value != '\f') ||
               (value >= 0x7F && value <= 0x9F)) {
      error();
      if (value >= 0x80 && value <= 0x9F && kC1Replacements[value - 0x80] != 0) {
        value = kC1Replacements[value - 0x80];
      }
    }
    replacement = std::string_view(referenceBytes, encodeUtf8(value, referenceBytes));
    return true;
  }

  // The reference at `amp` inside a run: where the text scan goes on.
  size_t referenceInRun(Run& run, std::string& out, size_t amp, bool inAttribute) {
    std::string_view replacement;
    size_t end = 0;
    if (!resolveReference(amp, inAttribute, replacement, end)) return amp + 1;
    replaceInRun(run, out, amp, replacement, end);
    return end;
  }

  // --- texts --------------------------------------------------------------

  // Whether the '<' at `lt` (with "/" after it) opens the end tag that closes
  // RCDATA, RAWTEXT or script data: the last start tag's name, then a space,
  // '/' or '>'.
  bool isAppropriateEndTag(size_t lt) const {
    const size_t length = lastStartTag.size();
    if (length == 0 || lt + 2 + length >= n) return false;
    for (size_t j = 0; j < length; ++j) {
      const char c = p[lt + 2 + j];
      if (!isAsciiAlpha(c) || lowered(c) != lastStartTag[j]) return false;
    }
    const char after = p[lt + 2 + length];
    return isSpace(after) || after == '/' || after == '>';
  }

  bool opensMarkup(char c) { return isAsciiAlpha(c) || c == '/' || c == '!' || c == '?'; }

  bool readData(Token& token) {
    Run run;
    beginRun(run, pos);
    text.clear();
    size_t i = pos;
    for (;;) {
      i = base::findAnyOf<'<', '&', '\r', '\0'>(p, i, n);
      if (i >= n) break;
      if (p[i] == '<') {
        if (i + 1 < n && opensMarkup(p[i + 1])) break;
        error();
        ++i;  // a '<' that opens nothing is a character
      } else if (p[i] == '\0') {
        error();  // kept as it is in data
        ++i;
      } else if (p[i] == '&') {
        i = referenceInRun(run, text, i, false);
      } else {
        i = lineBreakInRun(run, text, i);
      }
    }
    pos = i;
    mode = i >= n ? Mode::endOfFile : Mode::markup;
    return emitCharacters(token, run, i);
  }

  // RCDATA (with references) and RAWTEXT (without).
  template <bool WithReferences>
  bool readRawText(Token& token) {
    Run run;
    beginRun(run, pos);
    text.clear();
    size_t i = pos;
    for (;;) {
      i = WithReferences ? base::findAnyOf<'<', '&', '\r', '\0'>(p, i, n)
                         : base::findAnyOf<'<', '\r', '\0'>(p, i, n);
      if (i >= n) break;
      const char c = p[i];
      if (c == '<') {
        if (i + 1 < n && p[i + 1] == '/' && isAppropriateEndTag(i)) break;
        ++i;
      } else if (c == '&') {
        i = referenceInRun(run, text, i, false);
      } else if (c == '\r') {
        i = lineBreakInRun(run, text, i);
      } else {
        i = nulInRun(run, text, i);
      }
    }
    pos = i;
    mode = i >= n ? Mode::endOfFile : Mode::contentEndTag;
    return emitCharacters(token, run, i);
  }

  bool readPlaintext(Token& token) {
    Run run;
    beginRun(run, pos);
    text.clear();
    size_t i = pos;
    for (;;) {
      i = base::findAnyOf<'\r', '\0'>(p, i, n);
      if (i >= n) break;
      i = p[i] == '\r' ? lineBreakInRun(run, text, i) : nulInRun(run, text, i);
    }
    pos = n;
    mode = Mode::endOfFile;
    return emitCharacters(token, run, n);
  }

  // Script data and its escapes: `<!--` escapes it, `<script` inside the
  // escape escapes it twice (so that its `</script>` does not end the
  // text), `-->` ends either.
  enum class ScriptPhase : uint8_t { plain, escaped, escapedDash, escapedDashDash, doubly, doublyDash, doublyDashDash };

  static bool isDoubly(ScriptPhase phase) { return phase >= ScriptPhase::doubly; }

  static ScriptPhase withoutDashes(ScriptPhase phase) {
    if (phase == ScriptPhase::plain) return phase;
    return isDoubly(phase) ? ScriptPhase::doubly : ScriptPhase::escaped;
  }

  // The end of the run of letters from `i`, and whether they spell "script"
  // followed by a space, '/' or '>'.
  size_t scriptWordAt(size_t i, bool& isScript) const {
    size_t j = i;
    while (j < n && isAsciiAlpha(p[j])) ++j;
    isScript = j - i == 6 && j < n && startsWithIgnoringCase(in.substr(i, 6), "script") &&
               (isSpace(p[j]) || p[j] == '/' || p[j] == '>');
    return j;
  }

  bool readScriptData(Token& token) {
    Run run;
    beginRun(run, pos);
    text.clear();
    size_t i = pos;
    ScriptPhase phase = ScriptPhase::plain;
    for (;;) {
      if (phase == ScriptPhase::plain) {
        i = base::findAnyOf<'<', '\r', '\0'>(p, i, n);
      } else if (phase == ScriptPhase::escaped || phase == ScriptPhase::doubly) {
        i = base::findAnyOf<'-', '<', '\r', '\0'>(p, i, n);
      }
      if (i >= n) break;
      const char c = p[i];
      if (c == '\r') {
        i = lineBreakInRun(run, text, i);
        phase = withoutDashes(phase);
      } else if (c == '\0') {
        i = nulInRun(run, text, i);
        phase = withoutDashes(phase);
      } else if (c == '-') {
        if (phase == ScriptPhase::escaped || phase == ScriptPhase::escapedDash) {
          phase = static_cast<ScriptPhase>(static_cast<int>(phase) + 1);
        } else if (phase == ScriptPhase::doubly || phase == ScriptPhase::doublyDash) {
          phase = static_cast<ScriptPhase>(static_cast<int>(phase) + 1);
        }
        ++i;
      } else if (c == '>') {
        phase = phase == ScriptPhase::escapedDashDash || phase == ScriptPhase::doublyDashDash
                    ? ScriptPhase::plain
                    : withoutDashes(phase);
        ++i;
      } else if (c != '<') {
        phase = withoutDashes(phase);
        ++i;
      } else if (!isDoubly(phase)) {
        const char after = i + 1 < n ? p[i + 1] : '\0';
        if (after == '/' && isAppropriateEndTag(i)) break;
        if (phase == ScriptPhase::plain) {
          if (after == '!' && i + 3 < n && p[i + 2] == '-' && p[i + 3] == '-') {
            phase = ScriptPhase::escapedDashDash;
            i += 4;
          } else {
            ++i;
          }
        } else if (isAsciiAlpha(after)) {
          bool isScript = false;
          const size_t end = scriptWordAt(i + 1, isScript);
          phase = isScript ? ScriptPhase::doubly : ScriptPhase::escaped;
          i = end;  // the byte after the word reads the same in either phase
        } else {
          phase = ScriptPhase::escaped;
          i += after == '/' ? 2 : 1;
        }
      } else if (i + 1 < n && p[i + 1] == '/') {
        bool isScript = false;
        const size_t end = scriptWordAt(i + 2, isScript);
        phase = isScript ? ScriptPhase::escaped : ScriptPhase::doubly;
        i = end;
      } else {
        phase = ScriptPhase::doubly;
        ++i;
      }
    }
    if (i >= n && phase != ScriptPhase::plain) error();  // the page ends inside `<!--`
    pos = i;
    mode = i >= n ? Mode::endOfFile : Mode::contentEndTag;
    return emitCharacters(token, run, i);
  }

  // From after `<![CDATA[` to the first `]]>`.
  bool readCdataSection(Token& token) {
    Run run;
    beginRun(run, pos);
    text.clear();
    size_t i = pos;
    for (;;) {
      i = base::findAnyOf<']', '\r'>(p, i, n);
      if (i >= n) {
        error();
        break;
      }
      if (p[i] == '\r') {
        i = lineBreakInRun(run, text, i);
      } else if (i + 2 < n && p[i + 1] == ']' && p[i + 2] == '>') {
        break;
      } else {
        ++i;
      }
    }
    const bool atEnd = i >= n;
    pos = atEnd ? n : i + 3;
    mode = atEnd ? Mode::endOfFile : Mode::data;
    return emitCharacters(token, run, i);
  }

  // --- comments -----------------------------------------------------------

  // A comment of input [start, end), with CRs and NULs changed when
  // `changed` says some are there.
  void emitComment(Token& token, size_t start, size_t end, bool changed) {
    token.kind = TokenKind::comment;
    if (!changed) {
      token.data = in.substr(start, end - start);
      token.dataIsInput = true;
      return;
    }
    Run run;
    beginRun(run, start);
    text.clear();
    for (size_t i = start;;) {
      i = base::findAnyOf<'\r', '\0'>(p, i, end);
      if (i >= end) break;
      i = p[i] == '\r' ? lineBreakInRun(run, text, i) : nulInRun(run, text, i);
    }
    bool isInput = false;
    token.data = endRun(run, text, end, 0, isInput);
    token.dataIsInput = isInput;
  }

  // What `<?`, `</` and a `<!` that opens nothing known begin: a comment up
  // to the next '>'.
  void readBogusComment(Token& token, size_t start) {
    bool changed = false;
    size_t i = start;
    for (;;) {
      i = base::findAnyOf<'>', '\r', '\0'>(p, i, n);
      if (i >= n || p[i] == '>') break;
      changed = true;
      ++i;
    }
    emitComment(token, start, i, changed);
    pos = i >= n ? n : i + 1;
    mode = i >= n ? Mode::endOfFile : Mode::data;
  }

  enum class CommentState : uint8_t {
    start, startDash, text, lessThan, lessThanBang, lessThanBangDash, lessThanBangDashDash, endDash, end, endBang
  };

  // From after `<!--`. The comment's text is always one slice of the input,
  // from `start` to where the closing dashes begin.
  void readComment(Token& token, size_t start) {
    bool changed = false;
    size_t i = start;
    CommentState state = CommentState::start;
    for (;;) {
      if (state == CommentState::text) {
        i = base::findAnyOf<'-', '<', '\r', '\0'>(p, i, n);
      }
      if (i >= n) {
        error();  // the page ends inside the comment
        size_t unwritten = 0;  // closing dashes read but not part of the text
        if (state == CommentState::endDash || state == CommentState::lessThanBangDash) unwritten = 1;
        if (state == CommentState::end || state == CommentState::lessThanBangDashDash) unwritten = 2;
        if (state == CommentState::endBang) unwritten = 3;
        if (state == CommentState::start || state == CommentState::startDash) unwritten = i - start;
        emitComment(token, start, n - unwritten, changed);
        pos = n;
        mode = Mode::endOfFile;
        return;
      }
      const char c = p[i];
      switch (state) {
        case CommentState::start:
          if (c == '-') {
            state = CommentState::startDash;
            ++i;
          } else if (c == '>') {
            error();
            return closeComment(token, start, start, i, changed);
          } else {
            state = CommentState::text;
          }
          break;
        case CommentState::startDash:
          if (c == '-') {
            state = CommentState::end;
            ++i;
          } else if (c == '>') {
            error();
            return closeComment(token, start, start, i, changed);
          } else {
            state = CommentState::text;
          }
          break;
        case CommentState::text:
          ++i;
          if (c == '<') {
            state = CommentState::lessThan;
          } else if (c == '-') {
            state = CommentState::endDash;
          } else {
            changed = true;  // a CR or a NUL (counted where it is replaced)
          }
          break;
        case CommentState::lessThan:
          if (c == '!') {
            state = CommentState::lessThanBang;
            ++i;
          } else if (c == '<') {
            ++i;
          } else {
            state = CommentState::text;
          }
          break;
        case CommentState::lessThanBang:
          if (c == '-') {
            state = CommentState::lessThanBangDash;
            ++i;
          } else {
            state = CommentState::text;
          }
          break;
        case CommentState::lessThanBangDash:
          if (c == '-') {
            state = CommentState::lessThanBangDashDash;
            ++i;
          } else {
            state = CommentState::endDash;
          }
          break;
        case CommentState::lessThanBangDashDash:
          if (c != '>') error();  // a nested comment
          state = CommentState::end;
          break;
        case CommentState::endDash:
          if (c == '-') {
            state = CommentState::end;
            ++i;
          } else {
            state = CommentState::text;
          }
          break;
        case CommentState::end:
          if (c == '>') return closeComment(token, start, i - 2, i, changed);
          if (c == '!') {
            state = CommentState::endBang;
            ++i;
          } else if (c == '-') {
            ++i;
          } else {
            state = CommentState::text;
          }
          break;
        case CommentState::endBang:
          if (c == '>') {
            error();
            return closeComment(token, start, i - 3, i, changed);
          }
          state = c == '-' ? CommentState::endDash : CommentState::text;
          if (c == '-') ++i;
          break;
      }
    }
  }

  void closeComment(Token& token, size_t start, size_t end, size_t closer, bool changed) {
    emitComment(token, start, end, changed);
    pos = closer + 1;
    mode = Mode::data;
  }

  // --- doctypes -----------------------------------------------------------

  // A NUL is U+FFFD in the doctype's name and identifiers.
  static void appendDoctypeByte(std::string& out, char c) {
    if (c == '\0') {
      out.append(kReplacement);
    } else {
      out.push_back(c);
    }
  }

  // Reads an identifier quoted by `quote` from `i`; false when a '>' or the
  // end of the page cuts it short (then `i` is at that byte).
  bool readDoctypeIdentifier(size_t& i, char quote, std::string& out) {
    for (; i < n; ++i) {
      const char c = p[i];
      if (c == quote) {
        ++i;
        return true;
      }
      if (c == '>') break;
      if (c == '\r') {
        out.push_back('\n');
        if (i + 1 < n && p[i + 1] == '\n') ++i;
      } else {
        if (c == '\0') error();
        appendDoctypeByte(out, c);
      }
    }
    error();
    return false;
  }

  size_t skipSpaces(size_t i) const {
    while (i < n && isSpace(p[i])) ++i;
    return i;
  }

  // Emits the doctype read so far, consuming the '>' at `i` if there is one.
  void emitDoctype(Token& token, size_t i, bool forceQuirks, bool hasPublic, bool hasSystem) {
    token.kind = TokenKind::doctype;
    token.name = doctypeName;
    token.forceQuirks = forceQuirks;
    token.hasPublicId = hasPublic;
    token.hasSystemId = hasSystem;
    token.publicId = hasPublic ? std::string_view(publicId) : std::string_view();
    token.systemId = hasSystem ? std::string_view(systemId) : std::string_view();
    if (i >= n) {
      pos = n;
      mode = Mode::endOfFile;
    } else {
      pos = i + 1;
      mode = Mode::data;
    }
  }

  // Skips to the '>' that ends a doctype gone wrong.
  size_t bogusDoctypeEnd(size_t i) const {
    const void* gt = i < n ? std::memchr(p + i, '>', n - i) : nullptr;
    return gt ? static_cast<size_t>(static_cast<const char*>(gt) - p) : n;
  }

  // From after `<!DOCTYPE`.
  void readDoctype(Token& token, size_t i) {
    doctypeName.clear();
    publicId.clear();
    systemId.clear();
    if (i < n && !isSpace(p[i]) && p[i] != '>') error();  // no space before the name
    i = skipSpaces(i);
    if (i >= n || p[i] == '>') {
      error();
      return emitDoctype(token, i, true, false, false);
    }
    for (; i < n && !isSpace(p[i]) && p[i] != '>'; ++i) {
      if (p[i] == '\0') error();
      appendDoctypeByte(doctypeName, lowered(p[i]));
    }
    i = skipSpaces(i);
    if (i >= n) {
      error();
      return emitDoctype(token, i, true, false, false);
    }
    if (p[i] == '>') return emitDoctype(token, i, false, false, false);

    const std::string_view rest = in.substr(i);
    const bool isPublic = startsWithIgnoringCase(rest, "public");
    if (!isPublic && !startsWithIgnoringCase(rest, "system")) {
      error();
      return emitDoctype(token, bogusDoctypeEnd(i), true, false, false);
    }
    i += 6;
    bool hasPublic = false;
    bool hasSystem = false;
    std::string& first = isPublic ? publicId : systemId;
    // After the keyword: a quoted identifier, after a space or not.
    if (i < n && (p[i] == '"' || p[i] == '\'')) error();
    i = skipSpaces(i);
    if (i >= n || p[i] == '>') {
      error();
      return emitDoctype(token, i, true, false, false);
    }
    if (p[i] != '"' && p[i] != '\'') {
      error();
      return emitDoctype(token, bogusDoctypeEnd(i), true, false, false);
    }
    (isPublic ? hasPublic : hasSystem) = true;
    const char quote = p[i++];
    if (!readDoctypeIdentifier(i, quote, first)) return emitDoctype(token, i, true, hasPublic, hasSystem);
    if (isPublic) {
      // After the public identifier: the system identifier, or the end.
      const bool spaced = i < n && isSpace(p[i]);
      i = skipSpaces(i);
      if (i >= n) {
        error();
        return emitDoctype(token, i, true, true, false);
      }
      if (p[i] == '>') return emitDoctype(token, i, false, true, false);
      if (p[i] != '"' && p[i] != '\'') {
        error();
        return emitDoctype(token, bogusDoctypeEnd(i), true, true, false);
      }
      if (!spaced) error();
      hasSystem = true;
      const char systemQuote = p[i++];
      if (!readDoctypeIdentifier(i, systemQuote, systemId)) return emitDoctype(token, i, true, true, true);
    }
    // After the system identifier: anything up to '>' is an error but keeps
    // the doctype as it is.
    i = skipSpaces(i);
    if (i >= n) {
      error();
      return emitDoctype(token, i, true, hasPublic, hasSystem);
    }
    if (p[i] != '>') {
      error();
      i = bogusDoctypeEnd(i);
    }
    emitDoctype(token, i, false, hasPublic, hasSystem);
  }

  // --- markup -------------------------------------------------------------

  // At a '<' in data with a byte after it that may open markup.
  bool readMarkup(Token& token) {
    const size_t lt = pos;
    const char c = p[lt + 1];
    if (isAsciiAlpha(c)) return readTag(token, lt + 1, false);
    if (c == '!') return readMarkupDeclaration(token, lt + 2);
    if (c == '?') {
      error();
      readBogusComment(token, lt + 1);
      return true;
    }
    // "</"
    if (lt + 2 >= n) {
      error();
      token.kind = TokenKind::characters;
      token.data = in.substr(lt, 2);
      token.dataIsInput = true;
      pos = n;
      mode = Mode::endOfFile;
      return true;
    }
    const char first = p[lt + 2];
    if (isAsciiAlpha(first)) return readTag(token, lt + 2, true);
    error();
    if (first == '>') {  // "</>" is dropped
      pos = lt + 3;
      mode = Mode::data;
      return false;
    }
    readBogusComment(token, lt + 2);
    return true;
  }

  bool readMarkupDeclaration(Token& token, size_t i) {
    const std::string_view rest = in.substr(i);
    if (rest.starts_with("--")) {
      readComment(token, i + 2);
      return true;
    }
    if (startsWithIgnoringCase(rest, "doctype")) {
      readDoctype(token, i + 7);
      return true;
    }
    if (rest.starts_with("[CDATA[")) {
      askedForeign = true;
      if (foreign) {
        pos = i + 7;
        mode = Mode::cdataSection;
        return false;
      }
    }
    error();
    readBogusComment(token, i);
    return true;
  }

  // --- tags ---------------------------------------------------------------

  // Reads a name from `start` up to a byte of class `stop` (looked for from
  // `from` on), lower-cased and with NUL replaced; `at` and `inOut` say where
  // it is (input or `out`).
  size_t readName(size_t start, size_t from, uint8_t stop, std::string& out, size_t& at, bool& inOut) {
    size_t i = from;
    while (i < n && !(byteClass(p[i]) & (stop | kChanged))) ++i;
    if (i >= n || (byteClass(p[i]) & stop)) {
      at = start;
      inOut = false;
      return i;
    }
    at = out.size();
    inOut = true;
    out.append(p + start, i - start);
    for (; i < n; ++i) {
      const char c = p[i];
      const uint8_t k = byteClass(c);
      if (k & stop) break;
      if (c == '\0') {
        error();
        out.append(kReplacement);
      } else {
        out.push_back(lowered(c));
      }
    }
    return i;
  }

  std::string_view attributeName(const PendingAttribute& a) const {
    return a.nameInArena ? std::string_view(arena).substr(a.nameAt, a.nameLength) : in.substr(a.nameAt, a.nameLength);
  }

  std::string_view attributeValue(const PendingAttribute& a) const {
    return a.valueInArena ? std::string_view(arena).substr(a.valueAt, a.valueLength)
                          : in.substr(a.valueAt, a.valueLength);
  }

  // Puts pending[index] into the hash table (the table has room).
  void hashAttribute(size_t index) {
    const size_t mask = nameSlots.size() - 1;
    size_t slot = base::keyedHash(attributeName(pending[index])) & mask;
    for (; nameSlots[slot] != 0; slot = (slot + 1) & mask) ++duplicateCheckSteps;
    nameSlots[slot] = static_cast<uint32_t>(index + 1);
  }

  // Whether the name of the last pending attribute is already an earlier
  // one's (the later one is then dropped).
  bool isDuplicateName() {
    const size_t last = pending.size() - 1;
    const std::string_view name = attributeName(pending[last]);
    if (pending.size() <= kMostAttributesComparedInTurn) {
      for (size_t j = 0; j < last; ++j) {
        ++duplicateCheckSteps;
        if (attributeName(pending[j]) == name) return true;
      }
      return false;
    }
    if (hashedAttributes == 0 || 2 * (hashedAttributes + 1) > nameSlots.size()) {
      // (Re)build the table at twice the room the tag needs.
      size_t room = 16;
      while (room < 4 * pending.size()) room *= 2;
      nameSlots.assign(room, 0);
      for (size_t j = 0; j < last; ++j) {
        ++duplicateCheckSteps;
        hashAttribute(j);
      }
      hashedAttributes = last;
    }
    const size_t mask = nameSlots.size() - 1;
    for (size_t slot = base::keyedHash(name) & mask; nameSlots[slot] != 0; slot = (slot + 1) & mask) {
      ++duplicateCheckSteps;
      if (attributeName(pending[nameSlots[slot] - 1]) == name) return true;
    }
    hashAttribute(last);
    ++hashedAttributes;
    return false;
  }

  // Reads a quoted value from after its quote; returns the index after the
  // closing quote, or n.
  template <char Quote>
  size_t readQuotedValue(size_t i, PendingAttribute& a) {
    Run run;
    beginRun(run, i);
    const size_t outStart = arena.size();
    for (;;) {
      i = base::findAnyOf<Quote, '&', '\r', '\0'>(p, i, n);
      if (i >= n) return n;
      const char c = p[i];
      if (c == Quote) break;
      if (c == '&') {
        i = referenceInRun(run, arena, i, true);
      } else if (c == '\r') {
        i = lineBreakInRun(run, arena, i);
      } else {
        i = nulInRun(run, arena, i);
      }
    }
    finishValue(run, i, outStart, a);
    return i + 1;
  }

  size_t readUnquotedValue(size_t i, PendingAttribute& a) {
    Run run;
    beginRun(run, i);
    const size_t outStart = arena.size();
    for (; i < n;) {
      const char c = p[i];
      const uint8_t k = byteClass(c);
      if (!(k & (kUnquotedStop | kChanged))) {
        if (c == '"' || c == '\'' || c == '<' || c == '=' || c == '`') error();
        ++i;
      } else if (c == '&') {
        i = referenceInRun(run, arena, i, true);
      } else if (c == '\0') {
        i = nulInRun(run, arena, i);
      } else if (k & kChanged) {
        ++i;  // an upper-case letter, kept in a value
      } else {
        break;
      }
    }
    if (i >= n) return n;
    finishValue(run, i, outStart, a);
    return i;
  }

  void finishValue(Run& run, size_t end, size_t outStart, PendingAttribute& a) {
    bool isInput = false;
    const std::string_view value = endRun(run, arena, end, outStart, isInput);
    a.valueInArena = !isInput;
    a.valueAt = isInput ? run.start : outStart;
    a.valueLength = value.size();
  }

  // Reads a tag from its name at `nameStart` to its '>'. A tag cut short by
  // the end of the page is dropped.
  bool readTag(Token& token, size_t nameStart, bool isEnd) {
    tagName.clear();
    arena.clear();
    pending.clear();
    hashedAttributes = 0;
    size_t nameAt = 0;
    bool nameInBuffer = false;
    size_t i = readName(nameStart, nameStart, kTagNameStop, tagName, nameAt, nameInBuffer);
    const size_t nameEnd = i;
    bool selfClosing = false;
    for (;;) {
      i = skipSpaces(i);
      if (i >= n) break;
      char c = p[i];
      if (c == '>') break;
      if (c == '/') {
        ++i;
        if (i < n && p[i] == '>') {
          selfClosing = true;
          break;
        }
        if (i < n) error();
        continue;
      }
      // An attribute's name (a leading '=' is part of it).
      const size_t arenaMark = arena.size();
      PendingAttribute& a = pending.emplace_back();
      if (c == '=') error();
      bool inArena = false;
      i = readName(i, c == '=' ? i + 1 : i, kAttributeNameStop, arena, a.nameAt, inArena);
      a.nameLength = inArena ? arena.size() - a.nameAt : i - a.nameAt;
      a.nameInArena = inArena;
      const bool duplicate = !isEnd && isDuplicateName();
      if (duplicate) error();
      // Its value, if it has one.
      i = skipSpaces(i);
      if (i < n && p[i] == '=') {
        i = skipSpaces(i + 1);
        if (i >= n) break;
        c = p[i];
        if (c == '"') {
          i = readQuotedValue<'"'>(i + 1, pending.back());
        } else if (c == '\'') {
          i = readQuotedValue<'\''>(i + 1, pending.back());
        } else if (c == '>') {
          error();  // `a=>`: an empty value
        } else {
          i = readUnquotedValue(i, pending.back());
        }
        if (i < n && (c == '"' || c == '\'') && !isSpace(p[i]) && p[i] != '/' && p[i] != '>') error();
      }
      if (duplicate) {
        pending.pop_back();
        arena.resize(arenaMark);
      }
    }
    if (i >= n) {
      error();  // the page ends inside the tag
      pos = n;
      mode = Mode::endOfFile;
      return false;
    }
    pos = i + 1;
    mode = Mode::data;
    token.kind = isEnd ? TokenKind::endTag : TokenKind::startTag;
    token.name = nameInBuffer ? std::string_view(tagName) : in.substr(nameStart, nameEnd - nameStart);
    attributes.clear();
    if (isEnd) {
      if (!pending.empty()) error();
      if (selfClosing) error();
    } else {
      token.selfClosing = selfClosing;
      for (const PendingAttribute& a : pending) attributes.push_back({attributeName(a), attributeValue(a)});
      token.attributes = attributes;
      lastStartTag.assign(token.name);
    }
    return true;
  }
};

Tokenizer::Tokenizer(std::string_view input) : state_(new State(input, errors_, foreign_)) {}

Tokenizer::~Tokenizer() { delete state_; }

size_t Tokenizer::position() const { return state_->pos; }

void Tokenizer::next(Token& token) {
  token.name = {};
  token.data = {};
  token.dataIsInput = false;
  token.attributes = {};
  token.selfClosing = false;
  token.forceQuirks = false;
  token.hasPublicId = false;
  token.hasSystemId = false;
  token.publicId = {};
  token.systemId = {};
  State& s = *state_;
  s.askedForeign = false;
  for (;;) {
    bool done = false;
    switch (s.mode) {
      case Mode::data: done = s.readData(token); break;
      case Mode::rcdata: done = s.readRawText<true>(token); break;
      case Mode::rawtext: done = s.readRawText<false>(token); break;
      case Mode::scriptData: done = s.readScriptData(token); break;
      case Mode::plaintext: done = s.readPlaintext(token); break;
      case Mode::cdataSection: done = s.readCdataSection(token); break;
      case Mode::markup: done = s.readMarkup(token); break;
      case Mode::contentEndTag: done = s.readTag(token, s.pos + 2, true); break;
      case Mode::endOfFile:
        token.kind = TokenKind::endOfFile;
        return;
    }
    if (done) return;
  }
}

void Tokenizer::setContentState(ContentState state) {
  requested_ = state;
  State& s = *state_;
  if (s.mode == Mode::endOfFile) return;
  switch (state) {
    case ContentState::data: s.mode = Mode::data; break;
    case ContentState::rcdata: s.mode = Mode::rcdata; break;
    case ContentState::rawtext: s.mode = Mode::rawtext; break;
    case ContentState::scriptData: s.mode = Mode::scriptData; break;
    case ContentState::plaintext: s.mode = Mode::plaintext; break;
  }
}

void Tokenizer::setLastStartTag(std::string_view name) {
  std::string& last = state_->lastStartTag;
  last.clear();
  for (char c : name) last.push_back(lowered(c));
}

TokenizerPlace Tokenizer::place() const {
  return {state_->pos, static_cast<uint8_t>(state_->mode)};
}

void Tokenizer::resumeAt(TokenizerPlace place, std::string_view lastStartTag) {
  state_->pos = place.position;
  state_->mode = static_cast<Mode>(place.mode);
  state_->lastStartTag.assign(lastStartTag);
}

bool Tokenizer::askedForeignContent() const { return state_->askedForeign; }

int64_t Tokenizer::duplicateCheckSteps() const { return state_->duplicateCheckSteps; }

void Tokenizer::startInCdataSection() {
  if (state_->mode != Mode::endOfFile) state_->mode = Mode::cdataSection;
}

}  // namespace html5
