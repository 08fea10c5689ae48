// Character encodings of pages read as browsers read them: labels resolved
// by the Encoding standard's table, the order in which a page's encoding is
// found (byte order mark, the user's choice, the server's word, the <meta>
// prescan, the bytes themselves), and decoding to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytebuffer.h"
#include "html5/tokenizer.h"

namespace html5 {

// The encodings a label can name, listed once with their canonical names
// (the labels are in encoding_labels.cpp); `replacement` is the standard's
// encoding that reads every page as one U+FFFD.
#define HTML5_ENCODINGS(X)                \
  X(utf8, "UTF-8")                        \
  X(ibm866, "IBM866")                     \
  X(iso8859_2, "ISO-8859-2")              \
  X(iso8859_3, "ISO-8859-3")              \
  X(iso8859_4, "ISO-8859-4")              \
  X(iso8859_5, "ISO-8859-5")              \
  X(iso8859_6, "ISO-8859-6")              \
  X(iso8859_7, "ISO-8859-7")              \
  X(iso8859_8, "ISO-8859-8")              \
  X(iso8859_8i, "ISO-8859-8-I")           \
  X(iso8859_10, "ISO-8859-10")            \
  X(iso8859_13, "ISO-8859-13")            \
  X(iso8859_14, "ISO-8859-14")            \
  X(iso8859_15, "ISO-8859-15")            \
  X(iso8859_16, "ISO-8859-16")            \
  X(koi8r, "KOI8-R")                      \
  X(koi8u, "KOI8-U")                      \
  X(macintosh, "macintosh")               \
  X(windows874, "windows-874")            \
  X(windows1250, "windows-1250")          \
  X(windows1251, "windows-1251")          \
  X(windows1252, "windows-1252")          \
  X(windows1253, "windows-1253")          \
  X(windows1254, "windows-1254")          \
  X(windows1255, "windows-1255")          \
  X(windows1256, "windows-1256")          \
  X(windows1257, "windows-1257")          \
  X(windows1258, "windows-1258")          \
  X(xMacCyrillic, "x-mac-cyrillic")       \
  X(gbk, "GBK")                           \
  X(gb18030, "gb18030")                   \
  X(big5, "Big5")                         \
  X(eucJp, "EUC-JP")                      \
  X(iso2022Jp, "ISO-2022-JP")             \
  X(shiftJis, "Shift_JIS")                \
  X(eucKr, "EUC-KR")                      \
  X(replacement, "replacement")           \
  X(utf16be, "UTF-16BE")                  \
  X(utf16le, "UTF-16LE")                  \
  X(xUserDefined, "x-user-defined")

enum class Encoding : uint8_t {
#define HTML5_ENCODING_ENUMERATOR(id, name) id,
  HTML5_ENCODINGS(HTML5_ENCODING_ENUMERATOR)
#undef HTML5_ENCODING_ENUMERATOR
};

inline constexpr size_t kEncodingCount = 0
#define HTML5_ENCODING_COUNT(id, name) +1
    HTML5_ENCODINGS(HTML5_ENCODING_COUNT)
#undef HTML5_ENCODING_COUNT
    ;
static_assert(kEncodingCount == 40, "the Encoding standard names 40 encodings");

// The encoding's canonical name as the Encoding standard writes it
// ("UTF-8", "windows-1252", "Shift_JIS", ...).
std::string_view encodingName(Encoding encoding);

// The encoding a label names, after trimming ASCII whitespace and folding
// ASCII case ("latin1" and "iso-8859-1" name windows-1252); nothing for a
// label the table does not hold.
std::optional<Encoding> encodingForLabel(std::string_view label);

Encoding utf8Encoding();

// How sure the reader is of a page's encoding: a tentative one (found by
// the prescan or by default) gives way to a <meta> the tree builder meets
// later.
enum class Confidence : uint8_t { tentative, certain };

// Where sniffEncoding found the encoding, in the order it looks.
enum class EncodingSource : uint8_t { byteOrderMark, userChoice, contentType, prescan, validUtf8, fallback };

struct SniffedEncoding {
  Encoding encoding;
  Confidence confidence;
  size_t bomBytes = 0;  // a byte order mark to skip
  EncodingSource source = EncodingSource::fallback;
};

// What a page's encoding is found from, first found wins: a byte order
// mark; `userChoice` (--charset); the charset of `contentType`; the <meta>
// prescan of the first 1024 bytes; UTF-8 when the bytes are valid UTF-8
// (but for a sequence the end of the page cuts short); else windows-1252.
// A label no encoding has, from the user or the server, is passed over.
SniffedEncoding sniffEncoding(std::string_view page, std::string_view userChoice,
                              std::string_view contentType);

// The <meta> prescan alone, over the first 1024 bytes of `page` (a declared
// UTF-16 means UTF-8, x-user-defined windows-1252).
std::optional<Encoding> prescanEncoding(std::string_view page);

// The encoding a <meta> start tag of the tree declares, from its attributes
// (`charset`, or `http-equiv="content-type"` with `content`); nothing when
// it declares none or one no label names. As with the prescan, a declared
// UTF-16 means UTF-8 and x-user-defined means windows-1252.
std::optional<Encoding> encodingOfMeta(std::span<const TokenAttribute> attributes);

// `page` (after its byte order mark) as valid UTF-8: each sequence the
// encoding can't read becomes U+FFFD, as the Encoding standard's decoders
// do. A page already valid UTF-8 and read as UTF-8, or plain ASCII in an
// encoding where ASCII bytes stand for themselves, is handed back without a
// copy; dropping a byte order mark costs one (readHtmlPage reads past it in
// place instead).
base::ByteBuffer decodeToUtf8(base::ByteBuffer&& page, Encoding encoding, size_t bomBytes);
// `bytes` (without a byte order mark) decoded into a buffer of its own, for
// a caller that keeps the original.
base::ByteBuffer decodeToUtf8(std::string_view bytes, Encoding encoding);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// The length of the longest prefix of `bytes` that is well-formed UTF-8.
size_t validUtf8Prefix(std::string_view bytes);

}  // namespace html5
