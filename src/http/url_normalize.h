// The one text a crawl keeps per page: URLs that name the same resource by
// the generic URI rules give the same text, so a page is fetched once.
#pragma once

#include <string>
#include <string_view>

namespace http {

// `url` (absolute) in normal form. With an authority ("scheme://..."):
//  - scheme and host lower-cased (ASCII letters only), the port's leading
//    zeros dropped and the scheme's default port (http 80, https 443, ws 80,
//    wss 443, ftp 21) left out, an empty port too;
//  - in user info, host, path and query: "%XX" of an unreserved character
//    (A-Z a-z 0-9 - . _ ~) decoded, every other "%XX" written with
//    upper-case digits, and bytes that cannot stand in a URL as they are
//    (controls, space, bytes from 0x80 on, and " < > \ ^ ` { | }) encoded;
//    a "%" not followed by two hex digits is left alone;
//  - "." and ".." segments removed (after decoding, so "%2E" counts), an
//    empty path written "/";
//  - the fragment dropped, and an empty query ("?" alone) too.
// Any other text keeps everything but the fragment, with its scheme
// lower-cased. Never fails.
std::string normalizeUrl(std::string_view url);

// `text` (a path, a query or a robots.txt pattern) with its escapes in the
// normal form above; nothing else changes.
std::string normalEscapes(std::string_view text);

// Parts of a URL in normal form with an authority: "scheme://host[:port]",
// and the path with the query ("/" when there is no path).
std::string_view originOf(std::string_view normalUrl);
std::string_view pathAndQueryOf(std::string_view normalUrl);

// The default port of a scheme given in lower case, or "" when it has none.
std::string_view defaultPort(std::string_view scheme);

}  // namespace http
