// Character sets of pages: finding out which one a page is written in, and
// turning it into UTF-8 before it is read. Names are the labels pages and
// servers use; they are read the way browsers read them (so "iso-8859-1"
// means windows-1252) and converted with the C library's iconv.
#pragma once

#include <string>
#include <string_view>

#include "base/bytebuffer.h"

namespace app {

// The character set `page` declares, first found of: the `charset` parameter
// of `contentType` (quoted or not, any case); a `<meta charset=...>` or a
// `<meta http-equiv="Content-Type" content="...charset=...">` within the
// first 1024 bytes of the page, outside comments and other tags' attribute
// values; a byte-order mark (UTF-8, UTF-16LE, UTF-16BE). A declaration whose
// name is not a known character set is passed over, as browsers do, and a
// meta that declares UTF-16 means UTF-8 (the page could not have been read
// that far otherwise). "" when nothing is declared: the page is taken as
// UTF-8 as it is.
std::string detectCharset(std::string_view contentType, std::string_view page);

// `page`, written in `charset`, as UTF-8. UTF-8 under any of its names, and
// "", hand the page back without a copy; a leading UTF-8 byte-order mark is
// dropped (which alone costs one copy), and so is a UTF-16 one. "iso-8859-1",
// "latin1" and "us-ascii" read as windows-1252, and "utf-16" without a mark
// as UTF-16LE, as in browsers. Each byte that can't be read in the character
// set becomes U+FFFD, as does an incomplete sequence at the end.
// ValueError "unknown character set: NAME" when no converter knows `charset`.
base::ByteBuffer toUtf8(base::ByteBuffer&& page, std::string_view charset);

// Whether toUtf8 knows `charset`.
bool isKnownCharset(std::string_view charset);

}  // namespace app
