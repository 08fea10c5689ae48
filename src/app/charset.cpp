// The meta scan reads the page's first 1024 bytes the way a browser's
// pre-scan does, without building anything: comments are skipped whole, the
// attributes of every tag are read (so a "<meta" inside a quoted value is
// never taken for a tag), and only a meta tag's attributes are looked at.
// Each reader takes the text and a position and leaves the position after
// what it read; all texts are views of the page.
//
// Conversion hands iconv the whole page and a growing output tail; where
// iconv stops at a byte it can't read, U+FFFD goes out and the byte (or the
// UTF-16 code unit) is stepped over.
#include "app/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"

namespace app {
namespace {

constexpr size_t kMetaScanBytes = 1024;
// Longer names than this are no character set anyone declares.
constexpr size_t kLongestName = 64;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Output room asked for when iconv runs out of it.
constexpr size_t kGrowBy = size_t{64} << 10;

enum class Family : uint8_t {
  utf8,
  utf16le,
  utf16be,
  utf16ByMark,  // the byte-order mark decides, little-endian without one
  windows1252,
  other,  // converted by iconv under `iconvName`
};

struct Alias {
  std::string_view label;
  Family family;
  const char* iconvName;  // for `other`
};

// Labels that browsers read differently from iconv or that iconv doesn't
// know; every other name goes to iconv as it is. All but the UTF-16 ones
// leave ASCII bytes as they are.
constexpr Alias kAliases[] = {
    {"utf-8", Family::utf8, nullptr},
    {"utf8", Family::utf8, nullptr},
    {"unicode-1-1-utf-8", Family::utf8, nullptr},
    {"unicode11utf8", Family::utf8, nullptr},
    {"unicode20utf8", Family::utf8, nullptr},
    {"x-unicode20utf8", Family::utf8, nullptr},
    {"utf-16", Family::utf16ByMark, nullptr},
    {"utf-16le", Family::utf16le, nullptr},
    {"ucs-2", Family::utf16le, nullptr},
    {"unicode", Family::utf16le, nullptr},
    {"csunicode", Family::utf16le, nullptr},
    {"iso-10646-ucs-2", Family::utf16le, nullptr},
    {"unicodefeff", Family::utf16le, nullptr},
    {"utf-16be", Family::utf16be, nullptr},
    {"unicodefffe", Family::utf16be, nullptr},
    {"windows-1252", Family::windows1252, nullptr},
    {"iso-8859-1", Family::windows1252, nullptr},
    {"latin1", Family::windows1252, nullptr},
    {"us-ascii", Family::windows1252, nullptr},
    {"ascii", Family::windows1252, nullptr},
    {"ansi_x3.4-1968", Family::windows1252, nullptr},
    {"cp1252", Family::windows1252, nullptr},
    {"cp819", Family::windows1252, nullptr},
    {"csisolatin1", Family::windows1252, nullptr},
    {"ibm819", Family::windows1252, nullptr},
    {"iso-ir-100", Family::windows1252, nullptr},
    {"iso8859-1", Family::windows1252, nullptr},
    {"iso88591", Family::windows1252, nullptr},
    {"iso_8859-1", Family::windows1252, nullptr},
    {"iso_8859-1:1987", Family::windows1252, nullptr},
    {"l1", Family::windows1252, nullptr},
    {"x-cp1252", Family::windows1252, nullptr},
    // Browsers read Shift_JIS as Microsoft's variant, where 0x5C is a
    // backslash and not a yen sign.
    {"shift_jis", Family::other, "CP932"},
    {"shift-jis", Family::other, "CP932"},
    {"sjis", Family::other, "CP932"},
    {"x-sjis", Family::other, "CP932"},
    {"ms_kanji", Family::other, "CP932"},
    {"ms932", Family::other, "CP932"},
    {"csshiftjis", Family::other, "CP932"},
    {"windows-31j", Family::other, "CP932"},
    // GB2312 and GBK pages are read with the superset.
    {"gb2312", Family::other, "GB18030"},
    {"gbk", Family::other, "GB18030"},
    {"x-gbk", Family::other, "GB18030"},
    {"chinese", Family::other, "GB18030"},
    {"csgb2312", Family::other, "GB18030"},
    {"gb_2312", Family::other, "GB18030"},
    {"gb_2312-80", Family::other, "GB18030"},
    {"iso-ir-58", Family::other, "GB18030"},
    {"gb18030", Family::other, "GB18030"},
    {"big5", Family::other, "BIG5-HKSCS"},
    {"big5-hkscs", Family::other, "BIG5-HKSCS"},
    {"cn-big5", Family::other, "BIG5-HKSCS"},
    {"csbig5", Family::other, "BIG5-HKSCS"},
    {"x-x-big5", Family::other, "BIG5-HKSCS"},
    {"euc-kr", Family::other, "CP949"},
    {"cseuckr", Family::other, "CP949"},
    {"korean", Family::other, "CP949"},
    {"ks_c_5601-1987", Family::other, "CP949"},
    {"ks_c_5601-1989", Family::other, "CP949"},
    {"ksc5601", Family::other, "CP949"},
    {"ksc_5601", Family::other, "CP949"},
    {"windows-949", Family::other, "CP949"},
    {"iso-8859-9", Family::other, "CP1254"},
    {"latin5", Family::other, "CP1254"},
    {"l5", Family::other, "CP1254"},
    {"iso8859-9", Family::other, "CP1254"},
    {"iso_8859-9", Family::other, "CP1254"},
    {"windows-1254", Family::other, "CP1254"},
    {"iso-8859-11", Family::other, "CP874"},
    {"tis-620", Family::other, "CP874"},
    {"windows-874", Family::other, "CP874"},
    {"dos-874", Family::other, "CP874"},
    {"iso-8859-8-i", Family::other, "ISO-8859-8"},
    {"csiso88598i", Family::other, "ISO-8859-8"},
    {"logical", Family::other, "ISO-8859-8"},
    {"macintosh", Family::other, "MACINTOSH"},
    {"mac", Family::other, "MACINTOSH"},
    {"x-mac-roman", Family::other, "MACINTOSH"},
    {"csmacintosh", Family::other, "MACINTOSH"},
};

struct Encoding {
  Family family;
  std::string iconvName;  // for `other`
  bool asciiAsItIs;       // ASCII bytes stand for themselves
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lowerAscii(text[i]) != lower[i]) return false;
  }
  return true;
}

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trimHtmlSpace(std::string_view text) {
  return base::trimAscii(text, base::kAsciiWhitespace);
}

// Names are letters, digits and a few marks; anything else (iconv's "//"
// suffixes among them) is no name.
bool isNameShaped(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return false;
  for (char c : name) {
    // strchr finds the terminating NUL too, so NUL is ruled out apart.
    const bool ok = isAsciiLetter(c) || (c >= '0' && c <= '9') || std::strchr("-_.:+()", c) != nullptr;
    if (!ok || c == '\0') return false;
  }
  return true;
}

bool isUtf16(Family family) {
  return family == Family::utf16le || family == Family::utf16be || family == Family::utf16ByMark;
}

// The encoding a label names, before asking iconv about names of its own;
// nothing for text that is no name at all. An empty label means UTF-8.
std::optional<Encoding> encodingForLabel(std::string_view label) {
  label = trimHtmlSpace(label);
  if (label.empty()) return Encoding{Family::utf8, {}, true};
  if (!isNameShaped(label)) return std::nullopt;
  for (const Alias& alias : kAliases) {
    if (equalsIgnoringCase(label, alias.label)) {
      return Encoding{alias.family, alias.iconvName != nullptr ? alias.iconvName : "", !isUtf16(alias.family)};
    }
  }
  return Encoding{Family::other, std::string(label), false};
}

struct Converter {
  iconv_t handle;
  explicit Converter(const char* from) : handle(iconv_open("UTF-8", from)) {}
  ~Converter() {
    if (isOpen()) iconv_close(handle);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool isOpen() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

const char* iconvNameOf(const Encoding& encoding) {
  switch (encoding.family) {
    case Family::utf16le: return "UTF-16LE";
    case Family::utf16be: return "UTF-16BE";
    case Family::windows1252: return "CP1252";
    default: return encoding.iconvName.c_str();
  }
}

bool isAllAscii(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  // Eight bytes at a time: any high bit set means a byte above 0x7F.
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080u) return false;
  }
  for (; p < end; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

// Windows-1252 leaves five bytes undefined; browsers read them as the C1
// controls of the same number, where iconv refuses them.
bool isUndefinedIn1252(unsigned char byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// `bytes` read with iconv in `from`. At each place iconv can't read, one
// byte is stepped over (in UTF-16, one two-byte code unit, which keeps the
// rest aligned).
base::ByteBuffer convert(std::string_view bytes, const char* from, Family family, std::string_view label) {
  Converter converter(from);
  if (!converter.isOpen()) throw base::ValueError("unknown character set: " + std::string(label));
  const size_t unit = isUtf16(family) ? 2 : 1;
  base::ByteBuffer out;
  // Most pages are mostly ASCII: a little more room than the input is
  // usually enough.
  size_t wanted = bytes.size() + bytes.size() / 4 + 64;
  char* in = const_cast<char*>(bytes.data());  // iconv never writes through it
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* start = out.tail(wanted);
    char* to = start;
    size_t room = out.capacity() - out.size();
    const size_t rc = iconv(converter.handle, &in, &inLeft, &to, &room);
    out.commit(static_cast<size_t>(to - start));
    if (rc != static_cast<size_t>(-1)) break;
    switch (errno) {
      case E2BIG:
        wanted = std::max(kGrowBy, inLeft + 64);
        break;
      case EILSEQ: {
        const auto byte = static_cast<unsigned char>(*in);
        if (family == Family::windows1252 && isUndefinedIn1252(byte)) {
          const char control[2] = {'\xC2', static_cast<char>(byte)};
          out.append(std::string_view(control, 2));
        } else {
          out.append(kReplacement);
        }
        const size_t skip = std::min(unit, inLeft);
        in += skip;
        inLeft -= skip;
        wanted = 64;
        break;
      }
      case EINVAL:
        // A sequence cut off by the end of the page.
        out.append(kReplacement);
        inLeft = 0;
        break;
      default:
        throw base::ValueError("cannot convert from " + std::string(label) + ": " + std::strerror(errno));
    }
  }
  // Character sets with shift states may owe bytes that return to the
  // initial state.
  for (;;) {
    char* start = out.tail(64);
    char* to = start;
    size_t room = out.capacity() - out.size();
    const size_t rc = iconv(converter.handle, nullptr, nullptr, &to, &room);
    out.commit(static_cast<size_t>(to - start));
    if (rc != static_cast<size_t>(-1) || errno != E2BIG) return out;
  }
}

// --- Declarations -----------------------------------------------------------

// The value of the `charset` parameter of a Content-Type value, quoted or
// not; "" when there is none. Quoted strings of other parameters are skipped
// whole, so a ";" or "charset=" inside them counts for nothing.
std::string headerCharset(std::string_view contentType) {
  size_t at = contentType.find(';');
  while (at != std::string_view::npos && at < contentType.size()) {
    ++at;  // past the ";"
    while (at < contentType.size() && (contentType[at] == ' ' || contentType[at] == '\t')) ++at;
    const size_t nameEnd = std::min(contentType.find_first_of("=;", at), contentType.size());
    const std::string_view name = trimHtmlSpace(contentType.substr(at, nameEnd - at));
    at = nameEnd;
    if (at >= contentType.size() || contentType[at] == ';') continue;
    ++at;  // past the "="
    while (at < contentType.size() && (contentType[at] == ' ' || contentType[at] == '\t')) ++at;
    std::string value;
    if (at < contentType.size() && contentType[at] == '"') {
      for (++at; at < contentType.size() && contentType[at] != '"'; ++at) {
        if (contentType[at] == '\\' && at + 1 < contentType.size()) ++at;
        value += contentType[at];
      }
      at = contentType.find(';', at);
    } else {
      const size_t end = std::min(contentType.find(';', at), contentType.size());
      value = trimHtmlSpace(contentType.substr(at, end - at));
      at = end;
    }
    if (equalsIgnoringCase(name, "charset") && !value.empty()) return value;
  }
  return {};
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && equalsIgnoringCase(text.substr(0, lower.size()), lower);
}

struct Attribute {
  std::string_view name;
  std::string_view value;
};

// Reads the next attribute of a tag from `at`: blanks and "/" before it are
// skipped; nothing at the tag's ">" (left in place) or at the end.
std::optional<Attribute> readAttribute(std::string_view text, size_t& at) {
  while (at < text.size() && (isHtmlSpace(text[at]) || text[at] == '/')) ++at;
  if (at >= text.size() || text[at] == '>') return std::nullopt;
  const size_t nameStart = at;
  // A name may begin with "=", as in browsers.
  ++at;
  while (at < text.size() && !isHtmlSpace(text[at]) && text[at] != '=' && text[at] != '/' && text[at] != '>') ++at;
  Attribute attribute{text.substr(nameStart, at - nameStart), {}};
  while (at < text.size() && isHtmlSpace(text[at])) ++at;
  if (at >= text.size() || text[at] != '=') return attribute;
  ++at;
  while (at < text.size() && isHtmlSpace(text[at])) ++at;
  if (at >= text.size()) return attribute;
  if (text[at] == '"' || text[at] == '\'') {
    const size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos) {
      at = text.size();  // the value runs past what is scanned
      return std::nullopt;
    }
    attribute.value = text.substr(at + 1, close - at - 1);
    at = close + 1;
    return attribute;
  }
  const size_t valueStart = at;
  while (at < text.size() && !isHtmlSpace(text[at]) && text[at] != '>') ++at;
  attribute.value = text.substr(valueStart, at - valueStart);
  return attribute;
}

// The charset named in a meta's `content`, as in "text/html; charset=koi8-r":
// "charset", blanks, "=", blanks, then a quoted value or one that runs to a
// blank or ";". "" when there is none.
std::string_view contentCharset(std::string_view content) {
  for (size_t at = 0; at + 7 <= content.size(); ++at) {
    if (!startsWithIgnoringCase(content.substr(at), "charset")) continue;
    size_t pos = at + 7;
    while (pos < content.size() && isHtmlSpace(content[pos])) ++pos;
    if (pos >= content.size() || content[pos] != '=') continue;
    ++pos;
    while (pos < content.size() && isHtmlSpace(content[pos])) ++pos;
    if (pos >= content.size()) return {};
    if (content[pos] == '"' || content[pos] == '\'') {
      const size_t close = content.find(content[pos], pos + 1);
      if (close == std::string_view::npos) return {};
      return content.substr(pos + 1, close - pos - 1);
    }
    const size_t start = pos;
    while (pos < content.size() && !isHtmlSpace(content[pos]) && content[pos] != ';') ++pos;
    return content.substr(start, pos - start);
  }
  return {};
}

// What one meta tag declares, its attributes read from `at` to its ">".
// The first of repeated attributes counts.
std::string_view metaCharset(std::string_view text, size_t& at) {
  std::optional<std::string_view> charset;
  std::optional<std::string_view> httpEquiv;
  std::optional<std::string_view> content;
  while (const std::optional<Attribute> attribute = readAttribute(text, at)) {
    if (equalsIgnoringCase(attribute->name, "charset")) {
      if (!charset) charset = attribute->value;
    } else if (equalsIgnoringCase(attribute->name, "http-equiv")) {
      if (!httpEquiv) httpEquiv = attribute->value;
    } else if (equalsIgnoringCase(attribute->name, "content")) {
      if (!content) content = attribute->value;
    }
  }
  if (charset) return trimHtmlSpace(*charset);
  if (httpEquiv && content && equalsIgnoringCase(trimHtmlSpace(*httpEquiv), "content-type")) {
    return trimHtmlSpace(contentCharset(*content));
  }
  return {};
}

enum class DeclaredIn : uint8_t { header, meta };

// A name a declaration may stand for: known to the converters; a meta's
// UTF-16 means UTF-8.
std::optional<std::string> usableDeclaration(std::string_view name, DeclaredIn where) {
  if (name.empty() || !isKnownCharset(name)) return std::nullopt;
  if (where == DeclaredIn::meta && isUtf16(encodingForLabel(name)->family)) return std::string("UTF-8");
  return std::string(name);
}

std::optional<std::string> declaredInMeta(std::string_view page) {
  const std::string_view text = page.substr(0, kMetaScanBytes);
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
      // "<!-->" closes at once, as in the reader.
      const size_t close = text.find("-->", at + 2);
      if (close == std::string_view::npos) return std::nullopt;
      at = close + 3;
    } else if (startsWithIgnoringCase(rest, "<meta") && rest.size() > 5 &&
               (isHtmlSpace(rest[5]) || rest[5] == '/')) {
      at += 5;
      if (auto found = usableDeclaration(metaCharset(text, at), DeclaredIn::meta)) return found;
    } else if (rest.size() > 1 && (isAsciiLetter(rest[1]) || (rest[1] == '/' && rest.size() > 2 && isAsciiLetter(rest[2])))) {
      // Another tag: its attributes are read so that their values are
      // never scanned as markup.
      ++at;
      while (at < text.size() && !isHtmlSpace(text[at]) && text[at] != '>') ++at;
      while (readAttribute(text, at)) {
      }
    } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
      at = text.find('>', at);
      if (at == std::string_view::npos) return std::nullopt;
    } else {
      ++at;
    }
  }
  return std::nullopt;
}

}  // namespace

bool isKnownCharset(std::string_view charset) {
  const std::optional<Encoding> encoding = encodingForLabel(charset);
  if (!encoding) return false;
  if (encoding->family != Family::other) return true;
  return Converter(encoding->iconvName.c_str()).isOpen();
}

std::string detectCharset(std::string_view contentType, std::string_view page) {
  RECORD_CALL();
  if (auto found = usableDeclaration(headerCharset(contentType), DeclaredIn::header)) return *found;
  if (auto found = declaredInMeta(page)) return *found;
  if (page.starts_with(kUtf8Mark)) return "UTF-8";
  if (page.starts_with(kUtf16LeMark)) return "UTF-16LE";
  if (page.starts_with(kUtf16BeMark)) return "UTF-16BE";
  return {};
}

base::ByteBuffer toUtf8(base::ByteBuffer&& page, std::string_view charset) {
  RECORD_CALL();
  std::optional<Encoding> encoding = encodingForLabel(charset);
  if (!encoding) throw base::ValueError("unknown character set: " + std::string(trimHtmlSpace(charset)));
  std::string_view bytes = page.view();
  switch (encoding->family) {
    case Family::utf8:
      if (!bytes.starts_with(kUtf8Mark)) return std::move(page);
      return base::ByteBuffer(bytes.substr(kUtf8Mark.size()));
    case Family::utf16ByMark:
      encoding->family = bytes.starts_with(kUtf16BeMark) ? Family::utf16be : Family::utf16le;
      [[fallthrough]];
    case Family::utf16le:
    case Family::utf16be:
      if (bytes.starts_with(encoding->family == Family::utf16le ? kUtf16LeMark : kUtf16BeMark)) {
        bytes.remove_prefix(2);
      }
      break;
    default:
      // An all-ASCII page reads the same in any ASCII-based character set.
      if (encoding->asciiAsItIs && isAllAscii(bytes)) return std::move(page);
      break;
  }
  return convert(bytes, iconvNameOf(*encoding), encoding->family, trimHtmlSpace(charset));
}

}  // namespace app
