// Finding a page's encoding. The prescan reads the page's first bytes the
// way the tokenizer would skim them, building nothing: comments are skipped
// whole, every tag's attributes are read (so a "<meta" inside a quoted value
// is never taken for a tag), and only a meta tag's attributes are looked at.
// Each reader takes a Cursor and leaves it after what it read; running out
// of bytes anywhere ends the prescan with nothing found, as a browser that
// waits for no more bytes would.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "html5/encoding.h"

namespace html5 {
namespace {

constexpr size_t kPrescanBytes = 1024;

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

constexpr bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isUtf16(Encoding e) { return e == Encoding::utf16le || e == Encoding::utf16be; }

// What a <meta> may declare: UTF-16 could not have been read as far as the
// declaration, and x-user-defined is no encoding for a whole page.
Encoding declarable(Encoding encoding) {
  if (isUtf16(encoding)) return Encoding::utf8;
  if (encoding == Encoding::xUserDefined) return Encoding::windows1252;
  return encoding;
}

// --- The charset parameter of a Content-Type value ---------------------------

bool isHttpSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isTokenChar(char c) {
  if (isAsciiLetter(c) || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isAllTokenChars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string_view trimHttpSpace(std::string_view text) { return base::trimAscii(text, " \t\n\r"); }

// The MIME type's `charset` parameter as the MIME Sniffing standard parses
// it: type and subtype must be tokens, a parameter's name is matched in any
// case, its value is a token or a quoted string with backslash escapes, and
// the first `charset` counts. Nothing when the type is malformed.
std::optional<std::string> contentTypeCharset(std::string_view contentType) {
  contentType = trimHttpSpace(contentType);
  const size_t slash = contentType.find('/');
  if (slash == std::string_view::npos || !isAllTokenChars(contentType.substr(0, slash))) return std::nullopt;
  size_t at = std::min(contentType.find(';', slash), contentType.size());
  if (!isAllTokenChars(trimHttpSpace(contentType.substr(slash + 1, at - slash - 1)))) return std::nullopt;
  while (at < contentType.size()) {
    ++at;  // past the ';'
    while (at < contentType.size() && isHttpSpace(contentType[at])) ++at;
    const size_t nameEnd = std::min(contentType.find_first_of(";=", at), contentType.size());
    const std::string_view name = contentType.substr(at, nameEnd - at);
    at = nameEnd;
    if (at >= contentType.size()) break;
    if (contentType[at] == ';') continue;
    ++at;  // past the '='
    std::string value;
    if (at < contentType.size() && contentType[at] == '"') {
      for (++at; at < contentType.size() && contentType[at] != '"'; ++at) {
        if (contentType[at] == '\\' && at + 1 < contentType.size()) ++at;
        value += contentType[at];
      }
      at = std::min(contentType.find(';', at), contentType.size());
    } else {
      const size_t valueEnd = std::min(contentType.find(';', at), contentType.size());
      value = trimHttpSpace(contentType.substr(at, valueEnd - at));
      at = valueEnd;
      if (value.empty()) continue;
    }
    if (isAllTokenChars(name) && base::equalsIgnoreCaseAscii(name, "charset")) return value;
  }
  return std::nullopt;
}

// --- Extracting an encoding from a meta's content ----------------------------

std::optional<Encoding> encodingInContent(std::string_view content) {
  size_t at = 0;
  for (;;) {
    size_t found = std::string_view::npos;
    for (size_t i = at; i + 7 <= content.size(); ++i) {
      if (base::equalsIgnoreCaseAscii(content.substr(i, 7), "charset")) {
        found = i;
        break;
      }
    }
    if (found == std::string_view::npos) return std::nullopt;
    at = found + 7;
    while (at < content.size() && isHtmlSpace(content[at])) ++at;
    if (at >= content.size()) return std::nullopt;
    if (content[at] != '=') continue;  // look again from this character
    ++at;
    while (at < content.size() && isHtmlSpace(content[at])) ++at;
    if (at >= content.size()) return std::nullopt;
    const char first = content[at];
    if (first == '"' || first == '\'') {
      const size_t close = content.find(first, at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return encodingForLabel(content.substr(at + 1, close - at - 1));
    }
    size_t end = at;
    while (end < content.size() && !isHtmlSpace(content[end]) && content[end] != ';') ++end;
    return encodingForLabel(content.substr(at, end - at));
  }
}

// --- The prescan --------------------------------------------------------------

// The bytes scanned and the read position; `exhausted` once a reader needed
// a byte past the end.
struct Cursor {
  std::string_view text;
  size_t at = 0;
  bool exhausted = false;

  bool atEnd() {
    if (at < text.size()) return false;
    exhausted = true;
    return true;
  }
  char byte() const { return text[at]; }
};

// An attribute as the prescan reads it: slices of the page, compared in
// any case (the standard folds them to lower case, which no comparison
// below can tell apart).
struct PrescanAttribute {
  std::string_view name;
  std::string_view value;
};

// Reads one attribute from the cursor; nothing at the tag's '>' (left in
// place) or when the bytes run out.
std::optional<PrescanAttribute> readAttribute(Cursor& cursor) {
  while (!cursor.atEnd() && (isHtmlSpace(cursor.byte()) || cursor.byte() == '/')) ++cursor.at;
  if (cursor.exhausted || cursor.byte() == '>') return std::nullopt;
  PrescanAttribute attribute;
  // The name: it may begin with '=', and ends at a blank, '/', '>' or '='.
  const size_t nameStart = cursor.at;
  for (;;) {
    if (cursor.atEnd()) return std::nullopt;
    const char c = cursor.byte();
    if ((c == '=' && cursor.at > nameStart) || isHtmlSpace(c) || c == '/' || c == '>') break;
    ++cursor.at;
  }
  attribute.name = cursor.text.substr(nameStart, cursor.at - nameStart);
  while (!cursor.atEnd() && isHtmlSpace(cursor.byte())) ++cursor.at;
  if (cursor.exhausted) return std::nullopt;
  if (cursor.byte() != '=') return attribute;  // a name alone
  ++cursor.at;
  // The value.
  while (!cursor.atEnd() && isHtmlSpace(cursor.byte())) ++cursor.at;
  if (cursor.exhausted) return std::nullopt;
  const char first = cursor.byte();
  if (first == '"' || first == '\'') {
    const size_t close = cursor.text.find(first, cursor.at + 1);
    if (close == std::string_view::npos) {
      cursor.at = cursor.text.size();
      cursor.exhausted = true;
      return std::nullopt;
    }
    attribute.value = cursor.text.substr(cursor.at + 1, close - cursor.at - 1);
    cursor.at = close + 1;
    return attribute;
  }
  if (first == '>') return attribute;
  const size_t valueStart = cursor.at;
  for (;; ++cursor.at) {
    if (cursor.atEnd()) return std::nullopt;
    if (isHtmlSpace(cursor.byte()) || cursor.byte() == '>') break;
  }
  attribute.value = cursor.text.substr(valueStart, cursor.at - valueStart);
  return attribute;
}

// What a <meta>'s attributes declare, read from just after "<meta" to the
// tag's end. A repeated attribute counts once, the first time.
std::optional<Encoding> readMeta(Cursor& cursor) {
  bool seenHttpEquiv = false, seenContent = false, seenCharset = false;
  bool gotPragma = false;
  std::optional<bool> needPragma;
  std::optional<Encoding> charset;
  while (const std::optional<PrescanAttribute> attribute = readAttribute(cursor)) {
    if (base::equalsIgnoreCaseAscii(attribute->name, "http-equiv")) {
      if (seenHttpEquiv) continue;
      seenHttpEquiv = true;
      if (base::equalsIgnoreCaseAscii(attribute->value, "content-type")) gotPragma = true;
    } else if (base::equalsIgnoreCaseAscii(attribute->name, "content")) {
      if (seenContent) continue;
      seenContent = true;
      if (!charset && !seenCharset) {
        if (const std::optional<Encoding> found = encodingInContent(attribute->value)) {
          charset = found;
          needPragma = true;
        }
      }
    } else if (base::equalsIgnoreCaseAscii(attribute->name, "charset")) {
      if (seenCharset) continue;
      seenCharset = true;
      charset = encodingForLabel(attribute->value);
      needPragma = false;
    }
  }
  if (cursor.exhausted || !needPragma || (*needPragma && !gotPragma) || !charset) return std::nullopt;
  return declarable(*charset);
}

// Whether `rest` is the start of a well-formed UTF-8 sequence that the
// end of the page cut short.
bool isCutUtf8Sequence(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  }
  if (needed == 0 || rest.size() > needed) return false;
  for (size_t i = 1; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c < lower || c > upper) return false;
    lower = 0x80;
    upper = 0xBF;
  }
  return true;
}

bool startsWithIgnoringCase(std::string_view text, size_t at, std::string_view lower) {
  return text.size() - at >= lower.size() && base::equalsIgnoreCaseAscii(text.substr(at, lower.size()), lower);
}

}  // namespace

std::optional<Encoding> prescanEncoding(std::string_view page) {
  Cursor cursor{page.substr(0, kPrescanBytes)};
  const std::string_view text = cursor.text;
  while (cursor.at < text.size()) {
    const size_t at = cursor.at;
    if (text[at] != '<') {
      const size_t next = text.find('<', at);
      if (next == std::string_view::npos) return std::nullopt;
      cursor.at = next;
      continue;
    }
    if (text.substr(at).starts_with("<!--")) {
      // The "--" of "<!--" may close it too: "<!-->" is a whole comment.
      const size_t close = text.find("-->", at + 2);
      if (close == std::string_view::npos) return std::nullopt;
      cursor.at = close + 3;
      continue;
    }
    if (startsWithIgnoringCase(text, at, "<meta") && at + 5 < text.size() &&
        (isHtmlSpace(text[at + 5]) || text[at + 5] == '/')) {
      cursor.at = at + 5;
      if (const std::optional<Encoding> found = readMeta(cursor)) return found;
      if (cursor.exhausted) return std::nullopt;
      ++cursor.at;
      continue;
    }
    const bool isTag = at + 1 < text.size() && isAsciiLetter(text[at + 1]);
    const bool isEndTag = at + 2 < text.size() && text[at + 1] == '/' && isAsciiLetter(text[at + 2]);
    if (isTag || isEndTag) {
      // Another tag: its attributes are read so that their values are never
      // scanned as markup.
      cursor.at = at + 1;
      while (!cursor.atEnd() && !isHtmlSpace(cursor.byte()) && cursor.byte() != '>') ++cursor.at;
      while (readAttribute(cursor)) {
      }
      if (cursor.exhausted) return std::nullopt;
      ++cursor.at;
      continue;
    }
    if (text.substr(at).starts_with("<!") || text.substr(at).starts_with("</") ||
        text.substr(at).starts_with("<?")) {
      const size_t close = text.find('>', at + 2);
      if (close == std::string_view::npos) return std::nullopt;
      cursor.at = close + 1;
      continue;
    }
    cursor.at = at + 1;
  }
  return std::nullopt;
}

std::optional<Encoding> encodingOfMeta(std::span<const TokenAttribute> attributes) {
  const TokenAttribute* httpEquiv = nullptr;
  const TokenAttribute* content = nullptr;
  for (const TokenAttribute& attribute : attributes) {
    if (attribute.name == "charset") {
      if (const std::optional<Encoding> found = encodingForLabel(attribute.value)) return declarable(*found);
    } else if (attribute.name == "http-equiv") {
      httpEquiv = &attribute;
    } else if (attribute.name == "content") {
      content = &attribute;
    }
  }
  if (httpEquiv == nullptr || content == nullptr || !base::equalsIgnoreCaseAscii(httpEquiv->value, "content-type")) {
    return std::nullopt;
  }
  const std::optional<Encoding> found = encodingInContent(content->value);
  if (!found) return std::nullopt;
  return declarable(*found);
}

SniffedEncoding sniffEncoding(std::string_view page, std::string_view userChoice, std::string_view contentType) {
  if (page.starts_with(kUtf8Mark)) {
    return {Encoding::utf8, Confidence::certain, kUtf8Mark.size(), EncodingSource::byteOrderMark};
  }
  if (page.starts_with(kUtf16LeMark)) {
    return {Encoding::utf16le, Confidence::certain, kUtf16LeMark.size(), EncodingSource::byteOrderMark};
  }
  if (page.starts_with(kUtf16BeMark)) {
    return {Encoding::utf16be, Confidence::certain, kUtf16BeMark.size(), EncodingSource::byteOrderMark};
  }
  if (const std::optional<Encoding> chosen = encodingForLabel(userChoice)) {
    return {*chosen, Confidence::certain, 0, EncodingSource::userChoice};
  }
  if (const std::optional<std::string> label = contentTypeCharset(contentType)) {
    if (const std::optional<Encoding> declared = encodingForLabel(*label)) {
      return {*declared, Confidence::certain, 0, EncodingSource::contentType};
    }
  }
  if (const std::optional<Encoding> declared = prescanEncoding(page)) {
    return {*declared, Confidence::tentative, 0, EncodingSource::prescan};
  }
  // Valid UTF-8 but for a sequence cut by the end of the page (a download
  // stopped short) still reads as UTF-8.
  const std::string_view rest = page.substr(validUtf8Prefix(page));
  if (rest.empty() || isCutUtf8Sequence(rest)) {
    return {Encoding::utf8, Confidence::tentative, 0, EncodingSource::validUtf8};
  }
  return {Encoding::windows1252, Confidence::tentative, 0, EncodingSource::fallback};
}

}  // namespace html5
