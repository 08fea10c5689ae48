/*
 * Splits URL text into a `Uri` record, writes a record back as text and masks passwords in raw
 * text. `parseUri` clears the record, asks `layoutOf` where the pieces sit, and lets
 * `parseAuthority` and `parsePath` fill the fields; the clearing must come first because
 * `parseAuthority` appends to them. `redactPassword` uses the same layout but works on the text
 * itself, without building a record. Parsing is lenient and reports no syntax errors, so callers
 * check the fields they need.
 */
#include "uri.h"

#include <vector>

#include "base/ascii.h"

namespace http {
namespace {

constexpr ByteSet kSchemeChars =
    ByteSet("+-.").addRange('a', 'z').addRange('A', 'Z').addRange('0', '9');
constexpr ByteSet kAuthorityEnd("/?#");
constexpr ByteSet kPathEnd("?#");
constexpr ByteSet kQueryEnd("#");

bool isMailto(std::string_view scheme) { return base::equalsIgnoreCaseAscii(scheme, "mailto"); }

// Where the pieces of a URL text sit. parseUri fills the record from this,
// and redactPassword finds the authority through it, so both always agree on
// what the authority is.
struct Layout {
  bool hasScheme = false;    // false: the whole text is a path reference
  // 0 for a text starting with "//", where `hasScheme` is still true so that the authority gets
  // read.
  int64_t schemeLength = 0;  // scheme bytes from index 0
  int64_t authorityStart = 0;
  int64_t authorityLength = -1;  // -1: no "//" authority
  int64_t pathStart = 0;
  // True when no "//" follows the scheme, as in "mailto:a@b"; the text up to "?" or "#" is then
  // the path.
  bool opaque = false;
};

Layout layoutOf(std::string_view text) {
  Layout layout;
  const bool doubleSlash = text.size() >= 2 && text[0] == '/' && text[1] == '/';
  if (!text.empty() && text[0] == '/' && !doubleSlash) return layout;

  auto i = static_cast<int64_t>(0);
  const auto size = static_cast<int64_t>(text.size());
  while (i < size && kSchemeChars.contains(text[static_cast<size_t>(i)])) ++i;
  // Without a colon the bytes passed over were no scheme: "docs/a.html" is a path from index 0.
  if (!doubleSlash && (i >= size || text[static_cast<size_t>(i)] != ':')) return layout;

  layout.hasScheme = true;
  layout.schemeLength = i;
  if (!doubleSlash) ++i;  // the colon
  if (size - i >= 2 && text[static_cast<size_t>(i)] == '/' &&
      text[static_cast<size_t>(i) + 1] == '/') {
    i += 2;
    layout.authorityStart = i;
    while (i < size && !kAuthorityEnd.contains(text[static_cast<size_t>(i)])) ++i;
    layout.authorityLength = i - layout.authorityStart;
  } else {
    layout.opaque = true;
  }
  layout.pathStart = i;
  return layout;
}

// Length of the path part that starts at `start` (up to "?" or "#").
int64_t pathLength(std::string_view text, int64_t start) {
  auto i = start;
  while (i < static_cast<int64_t>(text.size()) && !kPathEnd.contains(text[static_cast<size_t>(i)])) ++i;
  return i - start;
}

}  // namespace

Uri initUri(bool isIpv6) {
  Uri u;
  u.isIpv6 = isIpv6;
  return u;
}

void resetUri(Uri& u) {
  // `parseUri` can be given a used record, so a string field missing from this list would carry
  // over from the previous URL.
  for (std::string* field : {&u.scheme, &u.username, &u.password, &u.hostname, &u.port, &u.path,
                             &u.query, &u.anchor}) {
    field->clear();
  }
  u.opaque = false;
  u.isIpv6 = false;
}

// Copies from `start` up to the first stop byte or the end, and returns the number of bytes taken;
// the stop byte is left for the caller. A start below 0 counts as 0, and one past the end gives ""
// and 0.
int64_t parseUntil(std::string_view text, std::string& into, const ByteSet& stop, int64_t start) {
  auto i = static_cast<size_t>(start < 0 ? 0 : start);
  const size_t from = i < text.size() ? i : text.size();
  i = from;
  while (i < text.size() && !stop.contains(text[i])) ++i;
  into.assign(text.substr(from, i - from));
  return static_cast<int64_t>(i - from);
}

// The counterpart of `parseUntil`: it runs while bytes are in the set, with the same clamping of
// `start`.
int64_t parseWhile(std::string_view text, std::string& into, const ByteSet& accept, int64_t start) {
  auto i = static_cast<size_t>(start < 0 ? 0 : start);
  const size_t from = i < text.size() ? i : text.size();
  i = from;
  while (i < text.size() && accept.contains(text[i])) ++i;
  into.assign(text.substr(from, i - from));
  return static_cast<int64_t>(i - from);
}

// Reads in one pass, treating text as host and port until an "@" shows otherwise. "joe:pw@h:80"
// first gathers host "joe" and port "pw", moves them to user name and password at the "@", then
// gathers "h" and "80". With several "@", the last one decides where the host starts.
void parseAuthority(std::string_view authority, Uri& u) {
  bool inPort = false;
  bool inBrackets = false;
  for (char c : authority) {
    switch (c) {
      case '@':
        // What was gathered as host and port was user info after all.
        std::swap(u.password, u.port);
        u.port.clear();
        std::swap(u.username, u.hostname);
        u.hostname.clear();
        inPort = false;
        break;
      case ':':
        // Colons within brackets belong to the address: "[::1]:80" gives host "::1" and port "80".
        // The brackets are dropped, and `isIpv6` lets `appendHostAndPort` put them back.
        if (inBrackets) {
          u.hostname += ':';
        } else {
          inPort = true;
        }
        break;
      case '[':
        u.isIpv6 = true;
        inBrackets = true;
        break;
      case ']':
        inBrackets = false;
        break;
      default:
        (inPort ? u.port : u.hostname) += c;
        break;
    }
  }
}

// Reads path, query and anchor in that order, moving `index` past each. `u.scheme` must be set
// before the call, as it decides how the path is treated.
void parsePath(std::string_view text, int64_t& index, Uri& u) {
  index += parseUntil(text, u.path, kPathEnd, index);
  if (isMailto(u.scheme)) {
    // The address of a mailto URL is split like an authority.
    parseAuthority(u.path, u);
    // Cleared only after the call above, which reads a view of this string. "mailto:joe@h" ends
    // with user name "joe", host "h" and no path.
    u.path.clear();
  }
  const auto size = static_cast<int64_t>(text.size());
  if (index < size && text[static_cast<size_t>(index)] == '?') {
    ++index;
    index += parseUntil(text, u.query, kQueryEnd, index);
  }
  if (index < size && text[static_cast<size_t>(index)] == '#') {
    ++index;
    // The anchor runs to the end of the text, further "?" and "#" included.
    u.anchor.assign(text.substr(static_cast<size_t>(index)));
    index = size;
  }
}

void parseUri(std::string_view text, Uri& u) {
  resetUri(u);
  const Layout layout = layoutOf(text);
  int64_t i = 0;
  if (!layout.hasScheme) {
    parsePath(text, i, u);
    return;
  }
  u.scheme.assign(text.substr(0, static_cast<size_t>(layout.schemeLength)));
  if (layout.authorityLength > 0) {
    parseAuthority(text.substr(static_cast<size_t>(layout.authorityStart),
                               static_cast<size_t>(layout.authorityLength)),
                   u);
  }
  u.opaque = layout.opaque;
  i = layout.pathStart;
  parsePath(text, i, u);
}

Uri parseUri(std::string_view text) {
  Uri u = initUri();
  parseUri(text, u);
  return u;
}

std::string redactPassword(std::string_view text) {
  const Layout layout = layoutOf(text);
  // The spans read as authorities: the one after "//", and for mailto the
  // address in the path.
  struct Span {
    size_t start, length;
  };
  std::vector<Span> spans;
  if (layout.authorityLength > 0) {
    spans.push_back({static_cast<size_t>(layout.authorityStart),
                     static_cast<size_t>(layout.authorityLength)});
  }
  if (layout.hasScheme &&
      isMailto(text.substr(0, static_cast<size_t>(layout.schemeLength)))) {
    spans.push_back({static_cast<size_t>(layout.pathStart),
                     static_cast<size_t>(pathLength(text, layout.pathStart))});
  }

  std::string shown;
  size_t copied = 0;
  // The spans must be in rising order, since `copied` only moves forward; the path starts no
  // earlier than the authority ends.
  for (const Span& span : spans) {
    const std::string_view authority = text.substr(span.start, span.length);
    const size_t lastAt = authority.rfind('@');
    const size_t firstColon = authority.find(':');
    // Nothing to mask without an "@" or a colon, or when the first colon follows the last "@" and
    // starts a port, as in "joe@h:80".
    if (lastAt == std::string_view::npos || firstColon == std::string_view::npos ||
        firstColon > lastAt) {
      continue;
    }
    shown.append(text.substr(copied, span.start + firstColon + 1 - copied));
    shown += "***";
    copied = span.start + lastAt;
  }
  shown.append(text.substr(copied));
  return shown;
}

void appendHostAndPort(std::string& text, const Uri& u) {
  if (u.isIpv6) {
    text += '[';
    text += u.hostname;
    text += ']';
  } else {
    text += u.hostname;
  }
  if (!u.port.empty()) {
    text += ':';
    text += u.port;
  }
}

std::string toString(const Uri& u, WithUserInfo userInfo) {
  std::string text = u.scheme;
  text += ':';
  if (!u.opaque) text += "//";
  if (userInfo == WithUserInfo::Yes && (!u.username.empty() || !u.password.empty())) {
    text += u.username;
    if (!u.password.empty()) {
      text += ':';
      text += u.password;
    }
    text += '@';
  }
  appendHostAndPort(text, u);
  // A path without a leading slash would run into the host or port: host "h" and path "x" have to
  // give "h/x".
  if (!u.path.empty() && !u.path.starts_with('/') && !u.opaque) text += '/';
  text += u.path;
  if (!u.query.empty()) {
    text += '?';
    text += u.query;
  }
  if (!u.anchor.empty()) {
    text += '#';
    text += u.anchor;
  }
  return text;
}

}  // namespace http
