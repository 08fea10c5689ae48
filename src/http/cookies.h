// A cookie jar as RFC 6265 describes a user agent's cookie store: cookies
// from Set-Cookie header fields are kept with their domain, path and flags,
// replaced and expired, and chosen for the Cookie header of later requests.
// The jar is also read from and written to the tab-separated cookie file
// format that command-line HTTP tools share.
//
// Cookie names and values are secrets: nothing here puts them in a failure
// message, and callers must not print them either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/uri.h"

namespace http {

// The expiry of a cookie that lasts only as long as the run.
inline constexpr int64_t kSessionCookie = 0;

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, without a leading "."
  std::string path;
  int64_t expiresUnix = kSessionCookie;  // seconds since 1970, or kSessionCookie
  int64_t creation = 0;                  // order of creation within the jar
  bool hostOnly = true;                  // sent to `domain` only, not its subdomains
  bool secure = false;                   // sent over https only
  bool httpOnly = false;
};

// Whether a domain is one under which anyone may register names ("com",
// "co.uk"): a cookie may not be set for it.
using PublicSuffixTest = bool (*)(std::string_view domain);

struct CookieJar {
  std::vector<Cookie> cookies;
  int64_t nextCreation = 1;
  PublicSuffixTest isPublicSuffix = nullptr;
};

// The most cookies kept for one domain; the oldest goes first.
inline constexpr size_t kMostCookiesPerDomain = 180;
// The longest name plus value accepted, as browsers limit them.
inline constexpr size_t kMostCookieBytes = 4096;

// An empty jar. Without a test of its own, it refuses the public suffixes of
// the Public Suffix List (http/publicsuffix.h).
CookieJar newCookieJar(PublicSuffixTest isPublicSuffix = nullptr);

// The date of an Expires attribute by the cookie-date algorithm of RFC 6265
// section 5.1.1, as seconds since 1970; false when it is not a date.
bool parseCookieDate(std::string_view text, int64_t& unixTime);

// Whether `host` domain-matches `domain` (RFC 6265 section 5.1.3); both in
// lower case.
bool isDomainMatch(std::string_view host, std::string_view domain);
// The default-path of a request path (RFC 6265 section 5.1.4).
std::string defaultCookiePath(std::string_view requestPath);
// Whether `requestPath` path-matches `cookiePath` (RFC 6265 section 5.1.4).
bool isPathMatch(std::string_view requestPath, std::string_view cookiePath);

// Stores the cookie of one Set-Cookie value received in the response to
// `requestUrl` (RFC 6265 section 5.3): false when it was ignored (malformed,
// for a domain the request could not set, a public suffix, or not Secure
// over http while a secure one has the name). A cookie whose expiry is past
// removes the one it replaces.
bool storeSetCookie(CookieJar& jar, std::string_view setCookieValue, const Uri& requestUrl,
                    int64_t nowUnix);

// The value of the Cookie header for a request to `requestUrl`: the cookies
// that match, longest path first and then oldest first; "" when none does.
// Secure cookies only over https. Expired cookies are dropped on the way.
std::string cookieHeader(CookieJar& jar, const Uri& requestUrl, int64_t nowUnix);

// Drops the cookies whose expiry has passed.
void removeExpiredCookies(CookieJar& jar, int64_t nowUnix);

// What reading a cookie file gave: how many cookies were taken, and the line
// numbers (from 1) of the lines that could not be read. The lines themselves
// are never shown: they hold secrets.
struct CookieFileRead {
  int64_t taken = 0;
  std::vector<int64_t> malformedLines;
};

// Adds the cookies of a cookie file's text: one cookie a line, seven fields
// separated by tabs (domain, "TRUE" when subdomains match too, path, "TRUE"
// for Secure, expiry in seconds since 1970 with 0 for a session cookie, name,
// value). A domain starting with "#HttpOnly_" marks an HttpOnly cookie; other
// lines starting with "#" and blank lines are skipped; expired cookies are
// left out.
CookieFileRead readCookieText(CookieJar& jar, std::string_view text, int64_t nowUnix);
// The same for a file; an IOError names the path when it cannot be read.
CookieFileRead readCookieFile(CookieJar& jar, const std::string& path, int64_t nowUnix);

// The jar in the cookie file format, session cookies included with expiry 0.
std::string cookieText(const CookieJar& jar, int64_t nowUnix);
// Writes the jar to `path` atomically, readable by its owner only (0600).
void writeCookieFile(const CookieJar& jar, const std::string& path, int64_t nowUnix);

}  // namespace http
