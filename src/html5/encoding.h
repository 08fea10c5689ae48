// Character encodings of pages read as browsers read them: labels resolved
// by the Encoding standard's table, the order in which a page's encoding is
// found (byte order mark, the user's choice, the server's word, the <meta>
// prescan, the bytes themselves), and decoding to UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytebuffer.h"
#include "html5/tokenizer.h"

namespace html5 {

// The encodings a label can name, listed once (see encoding.cpp for the
// names and labels); `replacement` is the standard's encoding that reads
// every page as one U+FFFD.
enum class Encoding : uint8_t;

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

struct SniffedEncoding {
  Encoding encoding;
  Confidence confidence;
  size_t bomBytes = 0;  // a byte order mark to skip
};

// What a page's encoding is found from, first found wins: a byte order
// mark; `userChoice` (--charset); the charset of `contentType`; the <meta>
// prescan of the first 1024 bytes; UTF-8 when the bytes are valid UTF-8;
// else windows-1252.
SniffedEncoding sniffEncoding(std::string_view page, std::string_view userChoice,
                              std::string_view contentType);

// The <meta> prescan alone, over the first 1024 bytes of `page`.
std::optional<Encoding> prescanEncoding(std::string_view page);

// The encoding a <meta> start tag of the tree declares, from its attributes
// (`charset`, or `http-equiv="content-type"` with `content`); nothing when
// it declares none or one no label names.
std::optional<Encoding> encodingOfMeta(std::span<const TokenAttribute> attributes);

// `page` (after its byte order mark) as valid UTF-8: each sequence the
// encoding can't read becomes U+FFFD. A page already valid UTF-8 and read
// as UTF-8 is handed back without a copy.
base::ByteBuffer decodeToUtf8(base::ByteBuffer&& page, Encoding encoding, size_t bomBytes);

}  // namespace html5
