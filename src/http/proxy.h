// Which proxy a request goes through, and how a proxy URL is read: the
// proxy option, then the environment (http_proxy, https_proxy or
// HTTPS_PROXY), with hosts left out by a no-proxy list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/uri.h"

namespace http {

// A proxy to send requests through: its URL (scheme http, host, port filled
// in) and the credentials of that URL, percent-decoded, as "user:password"
// ("" for none).
struct Proxy {
  Uri url;
  std::string auth;
};

// The port a proxy URL without one is taken to mean.
inline constexpr std::string_view kDefaultProxyPort = "1080";

// Where the proxy of each request comes from. All empty: no proxy.
struct ProxyRules {
  std::string proxy;       // given on the command line; wins over the environment
  std::string httpProxy;   // for http URLs
  std::string httpsProxy;  // for https URLs
  std::string noProxy;     // hosts reached directly, comma-separated
};

// The value of an environment variable, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> processEnvironment(const char* name);

// The rules from `proxyOption` (may be ""), `noProxyOption` (nothing when not
// given) and the environment. http_proxy is read in lower case only: a
// server running a program through CGI puts a client's "Proxy:" request
// header into HTTP_PROXY. A variable set to "" counts as unset.
ProxyRules initProxyRules(std::string_view proxyOption, const std::optional<std::string>& noProxyOption,
                          const EnvironmentLookup& lookup = processEnvironment);

// True when `host` (a URL's host name, an IPv6 literal without brackets) is
// left out by `noProxyList`: "*" leaves out every host; "example.com" and
// ".example.com" both match that host and its subdomains; an IP address
// matches only itself. Names compare ASCII case-insensitively.
bool isExcludedFromProxy(std::string_view noProxyList, std::string_view host);

// The text of the proxy URL for a request to `target`, "" for a direct one.
std::string_view chooseProxy(const ProxyRules& rules, const Uri& target);

// Reads a proxy URL: without a scheme it means http://; ValueError for any
// scheme but http, for a missing host and for a bad port.
Proxy parseProxy(std::string_view text);

// The Proxy-Authorization value for the proxy's credentials: "Basic" and
// their base64 form.
std::string proxyAuthorization(const Proxy& proxy);

// RFC 4648 base64 with padding.
std::string base64Encode(std::string_view bytes);
// %XX escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view text);

}  // namespace http
