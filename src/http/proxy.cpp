/*
 * Decides whether a request goes through a proxy and prepares that proxy for use. `initProxyRules`
 * gathers the option and environment values, `chooseProxy` picks one by the target's scheme and
 * drops it when the no-proxy list covers the host, and `parseProxy` turns the chosen text into a
 * checked URL with its credentials set apart. `proxyAuthorization` then encodes those credentials
 * for the header. Bad proxy text is noticed only in `parseProxy`, not when the rules are built.
 */
#include "http/proxy.h"

#include <cstdlib>

#include "base/ascii.h"
#include "base/failure.h"
#include "http/httpcore.h"
#include "net/net.h"

namespace http {
namespace {

std::string_view trimmed(std::string_view text) { return base::trimAscii(text, base::kSpaceAndTab); }

std::string variable(const EnvironmentLookup& lookup, const char* name) {
  std::optional<std::string> value = lookup(name);
  return value ? std::move(*value) : std::string();
}

// A host name without the trailing dot of a fully qualified one.
std::string_view withoutFinalDot(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return host;
}

bool matchesEntry(std::string_view entry, std::string_view host, bool hostIsAddress) {
  // Hosts come without brackets, so an entry "[::1]" is cut to "::1" before the comparison.
  if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']') {
    entry = entry.substr(1, entry.size() - 2);
  }
  // Addresses get no suffix match, or an entry "0.0.1" would cover 127.0.0.1.
  if (hostIsAddress) return base::equalsIgnoreCaseAscii(entry, host);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  entry = withoutFinalDot(entry);
  // Empty items, as in "a,,b", and a lone "." match nothing.
  if (entry.empty()) return false;
  if (base::equalsIgnoreCaseAscii(entry, host)) return true;
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         base::equalsIgnoreCaseAscii(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ProxyRules initProxyRules(std::string_view proxyOption, const std::optional<std::string>& noProxyOption,
                          const EnvironmentLookup& lookup) {
  ProxyRules rules;
  rules.proxy = proxyOption;
  rules.httpProxy = variable(lookup, "http_proxy");
  rules.httpsProxy = variable(lookup, "https_proxy");
  if (rules.httpsProxy.empty()) rules.httpsProxy = variable(lookup, "HTTPS_PROXY");
  // A given option replaces the environment list even when it is "", which then leaves no host
  // out.
  if (noProxyOption) {
    rules.noProxy = *noProxyOption;
  } else {
    rules.noProxy = variable(lookup, "no_proxy");
    if (rules.noProxy.empty()) rules.noProxy = variable(lookup, "NO_PROXY");
  }
  return rules;
}

bool isExcludedFromProxy(std::string_view noProxyList, std::string_view host) {
  const bool hostIsAddress = net::isIpAddress(host);
  if (!hostIsAddress) host = withoutFinalDot(host);
  while (!noProxyList.empty()) {
    const size_t comma = noProxyList.find(',');
    const std::string_view entry = trimmed(noProxyList.substr(0, comma));
    // The last entry has no comma after it; the empty view then ends the loop.
    noProxyList = comma == std::string_view::npos ? std::string_view() : noProxyList.substr(comma + 1);
    if (entry == "*") return true;
    if (matchesEntry(entry, host, hostIsAddress)) return true;
  }
  return false;
}

std::string_view chooseProxy(const ProxyRules& rules, const Uri& target) {
  // The result is a view into `rules`, which must outlive it.
  std::string_view chosen = rules.proxy;
  if (chosen.empty()) {
    if (base::equalsIgnoreCaseAscii(target.scheme, "http")) chosen = rules.httpProxy;
    if (base::equalsIgnoreCaseAscii(target.scheme, "https")) chosen = rules.httpsProxy;
  }
  // The no-proxy list also applies to a proxy given by the option.
  if (chosen.empty() || isExcludedFromProxy(rules.noProxy, target.hostname)) return {};
  return chosen;
}

Proxy parseProxy(std::string_view text) {
  // The error messages quote the proxy text in this masked form.
  const std::string shown = redactPassword(text);
  Proxy proxy;
  // Without the added prefix, `parseUri` would read "localhost:3128" as a URL with the scheme
  // "localhost".
  proxy.url = parseUri(text.find("://") == std::string_view::npos ? "http://" + std::string(text)
                                                                  : std::string(text));
  Uri& url = proxy.url;
  if (!base::equalsIgnoreCaseAscii(url.scheme, "http")) {
    throw base::ValueError("unsupported proxy '" + shown + "': only http:// proxies are supported");
  }
  url.scheme = "http";
  if (url.hostname.empty()) throw base::ValueError("proxy '" + shown + "' names no host");
  if (url.port.empty()) url.port = kDefaultProxyPort;
  // `parseStrictInt` also accepts signs and "_", so the digits are checked first; five of them are
  // enough for 65535.
  bool portIsGood = url.port.find_first_not_of("0123456789") == std::string::npos && url.port.size() <= 5;
  if (portIsGood) {
    const int64_t port = parseStrictInt(url.port);
    portIsGood = port >= 1 && port <= 65535;
  }
  if (!portIsGood) throw base::ValueError("proxy '" + shown + "' has a bad port: " + url.port);
  if (!url.username.empty() || !url.password.empty()) {
    // Decoded only after the URL was split, so a "%40" in a password is not taken for the "@"
    // before the host.
    proxy.auth = percentDecode(url.username) + ":" + percentDecode(url.password);
  }
  // From here on the credentials live in `auth` alone, and the URL keeps just what names the proxy
  // server.
  url.username.clear();
  url.password.clear();
  url.path.clear();
  url.query.clear();
  url.anchor.clear();
  return proxy;
}

std::string proxyAuthorization(const Proxy& proxy) { return "Basic " + base64Encode(proxy.auth); }

std::string base64Encode(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts through unsigned char keep bytes from 0x80 up from spreading sign bits over the
    // group. "Man" gives 0x4D616E, cut into 19, 22, 5 and 46, which is "TWFu".
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(group >> shift) & 63];
  }
  const size_t left = bytes.size() - i;
  if (left > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    encoded += kAlphabet[(group >> 18) & 63];
    encoded += kAlphabet[(group >> 12) & 63];
    // One byte left gives two characters and "==", two bytes give three and "=": "M" becomes
    // "TQ==", "Ma" becomes "TWE=".
    encoded += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    encoded += '=';
  }
  return encoded;
}

std::string percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && base::hexDigitValue(text[i + 1]) >= 0 &&
        base::hexDigitValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(base::hexDigitValue(text[i + 1]) * 16 + base::hexDigitValue(text[i + 2]));
      // Steps over both digits, so output is not decoded a second time: "%2541" gives "%41".
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace http
