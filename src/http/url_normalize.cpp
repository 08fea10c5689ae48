#include "url_normalize.h"

#include <algorithm>

#include "base/ascii.h"
#include "resolve.h"
#include "uri.h"

namespace http {
namespace {

constexpr ByteSet kUnreserved = ByteSet("-._~").addRange('a', 'z').addRange('A', 'Z').addRange('0', '9');
// Bytes a URL cannot carry as they are; everything else printable is left,
// reserved delimiters included, since encoding one would change its meaning.
constexpr ByteSet kMustEncode = ByteSet(" \"<>\\^`{|}").addRange(0, 0x1f).addRange(0x7f, 0xff);

constexpr ByteSet kSchemeChars = ByteSet("+-.").addRange('a', 'z').addRange('A', 'Z').addRange('0', '9');

constexpr char kUpperHex[] = "0123456789ABCDEF";

void appendEncoded(std::string& out, unsigned char byte) {
  out += '%';
  out += kUpperHex[byte >> 4];
  out += kUpperHex[byte & 15];
}

// Hosts are compared without case, so their letters are folded, decoded ones
// too; the hex digits of an escape stay upper-case.
enum class FoldLetters : bool { No, Yes };

// Appends `text` with its escapes in normal form (see normalizeUrl).
void appendNormalEscapes(std::string& out, std::string_view text,
                         FoldLetters fold = FoldLetters::No) {
  const auto plain = [fold](char c) { return fold == FoldLetters::Yes ? base::toLowerAscii(c) : c; };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && base::hexDigitValue(text[i + 1]) >= 0 &&
        base::hexDigitValue(text[i + 2]) >= 0) {
      const auto byte = static_cast<unsigned char>(base::hexDigitValue(text[i + 1]) * 16 +
                                                   base::hexDigitValue(text[i + 2]));
      if (kUnreserved.contains(static_cast<char>(byte))) {
        out += plain(static_cast<char>(byte));
      } else {
        appendEncoded(out, byte);
      }
      i += 2;
    } else if (kMustEncode.contains(c)) {
      appendEncoded(out, static_cast<unsigned char>(c));
    } else {
      out += plain(c);
    }
  }
}


std::string_view withoutFragment(std::string_view url) {
  return url.substr(0, std::min(url.find('#'), url.size()));
}

// The port as a number in text without leading zeros; other text as it is.
std::string_view withoutLeadingZeros(std::string_view port) {
  for (char c : port) {
    if (c < '0' || c > '9') return port;
  }
  while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
  return port;
}

// The text before "://" when it is a scheme by the URI grammar.
bool hasAuthority(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || url.substr(colon, 3) != "://") return false;
  for (char c : url.substr(0, colon)) {
    if (!kSchemeChars.contains(c)) return false;
  }
  return true;
}

// Where the path of a URL with an authority starts: the first "/", "?" or
// end after "://".
size_t pathStart(std::string_view url) {
  const size_t authority = url.find("://");
  if (authority == std::string_view::npos) return url.size();
  return std::min(url.find_first_of("/?", authority + 3), url.size());
}

}  // namespace

std::string normalEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendNormalEscapes(out, text);
  return out;
}

std::string_view originOf(std::string_view normalUrl) {
  return normalUrl.substr(0, pathStart(normalUrl));
}

std::string_view pathAndQueryOf(std::string_view normalUrl) {
  const std::string_view rest = normalUrl.substr(pathStart(normalUrl));
  return rest.empty() ? std::string_view("/") : rest;
}

std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

std::string normalizeUrl(std::string_view url) {
  url = withoutFragment(url);
  if (!hasAuthority(url)) {
    const size_t colon = url.find(':');
    std::string out(url);
    if (colon != std::string_view::npos) {
      for (size_t i = 0; i < colon; ++i) out[i] = base::toLowerAscii(out[i]);
    }
    return out;
  }

  const Uri u = parseUri(url);
  const std::string scheme = base::lowerAscii(u.scheme);
  std::string out;
  out.reserve(url.size() + 1);
  out += scheme;
  out += "://";
  if (!u.username.empty() || !u.password.empty()) {
    appendNormalEscapes(out, u.username);
    if (!u.password.empty()) {
      out += ':';
      appendNormalEscapes(out, u.password);
    }
    out += '@';
  }
  if (u.isIpv6) out += '[';
  appendNormalEscapes(out, u.hostname, FoldLetters::Yes);
  if (u.isIpv6) out += ']';
  const std::string_view port = withoutLeadingZeros(u.port);
  if (!port.empty() && port != defaultPort(scheme)) {
    out += ':';
    out += port;
  }
  // Decoding first lets "%2E%2E" count as "..".
  const std::string path = removeDotSegments(normalEscapes(u.path));
  if (!path.starts_with('/')) out += '/';
  out += path;
  if (!u.query.empty()) {
    out += '?';
    appendNormalEscapes(out, u.query);
  }
  return out;
}

}  // namespace http
