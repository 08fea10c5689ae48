/*
 * Keeps the cookies of a client: it takes them from Set-Cookie values and from lines of a Netscape
 * cookie file, picks those a request should carry, and writes the jar back as text. Both ways in
 * build a whole Cookie, check it and only then hand it to insertCookie, which replaces, deletes,
 * numbers and caps. The state lives in the jar passed in: the cookies, the creation counter that
 * orders them and an optional public suffix test. The current time comes from the caller as
 * nowUnix. Domains are lowercased before they are stored and hosts before they are compared,
 * because the matching itself is exact.
 */
#include "http/cookies.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/ascii.h"
#include "base/atomicfile.h"
#include "base/failure.h"
#include "http/publicsuffix.h"

namespace http {
namespace {

// Starts with '#', so readCookieLine skips it as a comment when the file is read back.
constexpr std::string_view kCookieFileHeader = "# Netscape HTTP Cookie File\n";
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
// Max-Age of zero or less: a moment long past, which is not kSessionCookie.
constexpr int64_t kLongAgo = 1;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Delimiters of RFC 6265 section 5.1.1: HTAB, 0x20-0x2F, 0x3B-0x40,
// 0x5B-0x60, 0x7B-0x7E.
bool isDateDelimiter(char ch) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed.
  const auto c = static_cast<unsigned char>(ch);
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Whether `token` starts with `least` to `most` digits followed by the end
// or a non-digit; their number goes to `value`.
bool readLeadingNumber(std::string_view token, size_t least, size_t most, int64_t& value) {
  size_t pos = 0;
  int64_t number = 0;
  while (pos < token.size() && isDigit(token[pos]) && pos < most) {
    number = number * 10 + (token[pos] - '0');
    ++pos;
  }
  // A further digit refuses the token instead of cutting it: with 1 to 2 digits allowed, "06"
  // gives 6 and "6th" gives 6, but "1994" fails and stays free to be the year.
  if (pos < least || (pos < token.size() && isDigit(token[pos]))) return false;
  value = number;
  return true;
}

// Reads three numbers of one or two digits with ':' between them; "08:49:37GMT" passes,
// "08:49:371" doesn't. Ranges are left to parseCookieDate. A failed try may already have written
// some of the fields, which does no harm: a later match sets all three, and without one the date
// is refused.
bool matchTime(std::string_view token, int64_t& hour, int64_t& minute, int64_t& second) {
  size_t pos = 0;
  int64_t* fields[] = {&hour, &minute, &second};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= token.size() || token[pos] != ':') return false;
      ++pos;
    }
    const size_t start = pos;
    int64_t value = 0;
    while (pos < token.size() && isDigit(token[pos]) && pos - start < 2) {
      value = value * 10 + (token[pos] - '0');
      ++pos;
    }
    if (pos == start) return false;
    *fields[i] = value;
  }
  return pos == token.size() || !isDigit(token[pos]);
}

// Only the first three letters count, so "Nov" and "November" both give 11; 0 means no month.
int monthOf(std::string_view token) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return 0;
  for (int i = 0; i < 12; ++i) {
    if (base::equalsIgnoreCaseAscii(token.substr(0, 3), kMonths[i])) return i + 1;
  }
  return 0;
}

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table; parseCookieDate calls this only once a
// month was found.
int64_t daysInMonth(int64_t year, int64_t month) {
  static constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so that a leap day is the last day of its year and shifts no
  // month after it.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are moved down first to land in the era
  // below: -1 becomes -400 / 400 = -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Days before a month counted from March: March is 0, April (153 + 2) / 5 = 31, May (306 + 2) /
  // 5 = 61.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4, year of era
  // 369 and day of year 306, so the day of era is 135080; 584388 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// Control bytes other than HTAB make a cookie unusable (RFC 6265bis).
bool hasControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    // The cast keeps UTF-8 bytes, negative as signed char, from passing for control bytes.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// A name, domain or path must not hold a tab either: it separates the fields
// of the cookie file.
bool hasControlBytesOrTab(std::string_view text) {
  return hasControlBytes(text) || text.find('\t') != std::string_view::npos;
}

// A name from Set-Cookie is already cut at the first '=' and ';', so those two can only come from
// a cookie file line.
bool isUsableName(std::string_view name) {
  return !name.empty() && name.find_first_of("=;") == std::string_view::npos &&
         !hasControlBytesOrTab(name);
}

// A tab is allowed because the value is the last field of a file line; a newline is refused as a
// control byte, so a value can't begin a line of its own.
bool isUsableValue(std::string_view value) {
  return value.find(';') == std::string_view::npos && !hasControlBytes(value);
}

bool isSecureScheme(const Uri& url) { return base::equalsIgnoreCaseAscii(url.scheme, "https"); }

// The view may point into `url`, which must outlive it.
std::string_view requestPathOf(const Uri& url) {
  return url.path.empty() ? std::string_view("/") : std::string_view(url.path);
}

// A test set on the jar replaces the built-in one entirely; a null one falls back to it.
bool isPublicSuffixIn(const CookieJar& jar, std::string_view domain) {
  return jar.isPublicSuffix != nullptr ? jar.isPublicSuffix(domain) : http::isPublicSuffix(domain);
}

// The second of expiry already counts as expired: a cookie with expiresUnix 100 is gone at nowUnix
// 100. kSessionCookie is a marker rather than a moment, so it is ruled out first.
bool isExpired(const Cookie& cookie, int64_t nowUnix) {
  return cookie.expiresUnix != kSessionCookie && cookie.expiresUnix <= nowUnix;
}

// hostOnly isn't compared: a host-only cookie and one for subdomains replace each other when name,
// domain and path agree.
bool isSameCookie(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// The attributes of one Set-Cookie value that RFC 6265 section 5.2 keeps:
// the last of each kind wins.
struct SetCookieAttributes {
  std::optional<int64_t> expires;
  std::optional<int64_t> maxAge;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  bool secure = false;
  bool httpOnly = false;
};

// An attribute without '=' is all name, so "Secure" and "Secure=x" do the same. Unknown names are
// ignored, and a later call overwrites what an earlier one set.
void readAttribute(std::string_view av, int64_t nowUnix, SetCookieAttributes& out) {
  std::string_view name = av;
  std::string_view value;
  if (const size_t eq = av.find('='); eq != std::string_view::npos) {
    name = av.substr(0, eq);
    value = av.substr(eq + 1);
  }
  name = base::trimAscii(name, base::kSpaceAndTab);
  value = base::trimAscii(value, base::kSpaceAndTab);
  if (base::equalsIgnoreCaseAscii(name, "expires")) {
    int64_t when = 0;
    // An unreadable date leaves an earlier Expires standing. 1 January 1970 00:00:00 reads as 0
    // and is raised to 1, so the cookie counts as expired rather than as a session cookie.
    if (parseCookieDate(value, when)) out.expires = std::max(when, kLongAgo);
  } else if (base::equalsIgnoreCaseAscii(name, "max-age")) {
    if (value.empty() || !(isDigit(value[0]) || value[0] == '-')) return;
    const std::string_view digits = value[0] == '-' ? value.substr(1) : value;
    // Anything but digits after an optional '-' drops the attribute, "-" alone included; an
    // earlier Max-Age then stands.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return;
    if (value[0] == '-' ||
        std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; })) {
      out.maxAge = kLongAgo;
      return;
    }
    // More than about 300 years saturates: no cookie needs to outlive that.
    constexpr int64_t kMostSeconds = int64_t{10'000'000'000};
    int64_t seconds = 0;
    for (const char c : digits) {
      // Capping at each digit keeps the product below about 10^11, so no length of digits can
      // overflow.
      seconds = std::min(kMostSeconds, seconds * 10 + (c - '0'));
    }
    out.maxAge = nowUnix + seconds;
  } else if (base::equalsIgnoreCaseAscii(name, "domain")) {
    if (value.empty()) return;
    // A lone "." leaves an empty domain, which storeSetCookie treats like no Domain at all.
    if (value.front() == '.') value.remove_prefix(1);
    out.domain = base::lowerAscii(value);
  } else if (base::equalsIgnoreCaseAscii(name, "path")) {
    if (value.empty() || value.front() != '/') {
      // Unlike an empty Domain, a bad Path cancels an earlier one: "Path=/a; Path=b" ends with the
      // default path.
      out.path.reset();
    } else {
      out.path = std::string(value);
    }
  } else if (base::equalsIgnoreCaseAscii(name, "secure")) {
    out.secure = true;
  } else if (base::equalsIgnoreCaseAscii(name, "httponly")) {
    out.httpOnly = true;
  }
}

// A secure cookie of the same name, set for a domain related to the new
// one and a path the new one covers, is not replaced from http.
bool shadowsSecureCookie(const CookieJar& jar, const Cookie& cookie) {
  // Domains are compared both ways, paths one way with the new path in the request's place. Given
  // a secure cookie for /login, a new one for /login/en is held back, while one for / is not.
  return std::any_of(jar.cookies.begin(), jar.cookies.end(), [&](const Cookie& old) {
    return old.secure && old.name == cookie.name &&
           (isDomainMatch(cookie.domain, old.domain) || isDomainMatch(old.domain, cookie.domain)) &&
           isPathMatch(cookie.path, old.path);
  });
}

// Stores a cookie in place of the one with the same name, domain and path. The replacement
// inherits the creation number, so updating a value doesn't move the cookie in the header or make
// it younger for the cap.
void insertCookie(CookieJar& jar, Cookie cookie, int64_t nowUnix) {
  auto old = std::find_if(jar.cookies.begin(), jar.cookies.end(),
                          [&](const Cookie& c) { return isSameCookie(c, cookie); });
  if (old != jar.cookies.end()) {
    cookie.creation = old->creation;
    jar.cookies.erase(old);
  } else {
    cookie.creation = jar.nextCreation++;
  }
  // Must come after the erase: this is how a server deletes a cookie, by sending it again already
  // expired.
  if (isExpired(cookie, nowUnix)) return;
  // Copied because `cookie` is moved from on the next line and the count still needs the domain.
  const std::string domain = cookie.domain;
  jar.cookies.push_back(std::move(cookie));
  const auto sameDomain = [&](const Cookie& c) { return c.domain == domain; };
  if (static_cast<size_t>(std::count_if(jar.cookies.begin(), jar.cookies.end(), sameDomain)) >
      kMostCookiesPerDomain) {
    // One insertion adds at most one cookie, so erasing one makes up for it. The oldest is found
    // by creation number, not position, since a replaced cookie moves to the back but keeps its
    // number. The cookie just pushed has this domain, so `oldest` never stays at end().
    auto oldest = jar.cookies.end();
    for (auto it = jar.cookies.begin(); it != jar.cookies.end(); ++it) {
      if (sameDomain(*it) && (oldest == jar.cookies.end() || it->creation < oldest->creation)) {
        oldest = it;
      }
    }
    jar.cookies.erase(oldest);
  }
}

bool parseBoolField(std::string_view field, bool& value) {
  if (base::equalsIgnoreCaseAscii(field, "TRUE")) {
    value = true;
  } else if (base::equalsIgnoreCaseAscii(field, "FALSE")) {
    value = false;
  } else {
    return false;
  }
  return true;
}

bool parseExpiryField(std::string_view field, int64_t& value) {
  // Eighteen digits fit in int64_t, so the sum below can't overflow; a sign is refused as a
  // non-digit.
  if (field.empty() || field.size() > 18 || !std::all_of(field.begin(), field.end(), isDigit)) {
    return false;
  }
  value = 0;
  for (const char c : field) value = value * 10 + (c - '0');
  return true;
}

enum class LineRead { cookie, skipped, malformed };

// `cookie` is complete only when LineRead::cookie is returned; after the other results it may be
// partly filled.
LineRead readCookieLine(std::string_view line, const CookieJar& jar, Cookie& cookie) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Blank lines leave here, before line.front() below, which needs at least one character.
  if (base::trimAscii(line, base::kAsciiWhitespace).empty()) return LineRead::skipped;
  cookie = Cookie{};
  // Tested before the comment rule, because this prefix also starts with '#'.
  if (line.starts_with(kHttpOnlyPrefix)) {
    cookie.httpOnly = true;
    line.remove_prefix(kHttpOnlyPrefix.size());
  } else if (line.front() == '#') {
    return LineRead::skipped;
  }
  std::string_view fields[7];
  size_t count = 0;
  while (count < 7) {
    const size_t tab = line.find('\t');
    fields[count++] = line.substr(0, tab);
    if (tab == std::string_view::npos) {
      line = {};
      break;
    }
    line.remove_prefix(tab + 1);
    // After six fields the rest is the value, even when empty. A line that ends right after the
    // name, without a tab, has only six fields and is malformed.
    if (count == 6) {
      fields[count++] = line;  // the value may itself hold tabs
      break;
    }
  }
  if (count != 7) return LineRead::malformed;
  std::string_view domain = fields[0];
  // The dot is only dropped; whether subdomains are included is decided by the second field.
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  bool includeSubdomains = false;
  // A domain that is still led by '.' or '#' would not read back as itself
  // once written (a host-only one would lose its dot, or be a comment).
  if (domain.empty() || domain.front() == '.' || domain.front() == '#' || hasControlBytesOrTab(domain) ||
      !parseBoolField(fields[1], includeSubdomains) || fields[2].empty() ||
      fields[2].front() != '/' || hasControlBytesOrTab(fields[2]) ||
      !parseBoolField(fields[3], cookie.secure) ||
      !parseExpiryField(fields[4], cookie.expiresUnix) || !isUsableName(fields[5]) ||
      !isUsableValue(fields[6]) || fields[5].size() + fields[6].size() > kMostCookieBytes) {
    return LineRead::malformed;
  }
  cookie.domain = base::lowerAscii(domain);
  cookie.hostOnly = !includeSubdomains;
  // Such a cookie would go to every site under the suffix. A host-only cookie for the same domain
  // is accepted.
  if (includeSubdomains && isPublicSuffixIn(jar, cookie.domain)) return LineRead::malformed;
  cookie.path = std::string(fields[2]);
  cookie.name = std::string(fields[5]);
  cookie.value = std::string(fields[6]);
  return LineRead::cookie;
}

}  // namespace

CookieJar newCookieJar(PublicSuffixTest isPublicSuffix) {
  CookieJar jar;
  jar.isPublicSuffix = isPublicSuffix;
  return jar;
}

// Splits the text at delimiters and gives each token to the first part still missing that it fits,
// in the order time, day, month, year. In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" and "GMT" fit
// nothing, 06 is the day and 1994, too long for a day, the year; the result is 784111777.
// `unixTime` is left alone on failure.
bool parseCookieDate(std::string_view text, int64_t& unixTime) {
  bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
  int64_t hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && isDateDelimiter(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !isDateDelimiter(text[pos])) ++pos;
    const std::string_view token = text.substr(start, pos - start);
    // Happens only when the text ends in delimiters.
    if (token.empty()) continue;
    if (!foundTime && matchTime(token, hour, minute, second)) {
      foundTime = true;
    } else if (!foundDay && readLeadingNumber(token, 1, 2, day)) {
      foundDay = true;
    } else if (!foundMonth && monthOf(token) != 0) {
      foundMonth = true;
      month = monthOf(token);
    } else if (!foundYear && readLeadingNumber(token, 2, 4, year)) {
      foundYear = true;
    }
  }
  // 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069. A year that was never found is still 0
  // and turns into 2000 here, but the found flags refuse it next.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (!foundTime || !foundDay || !foundMonth || !foundYear) return false;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
  // Catches dates such as 30 February, once the month is known to be valid.
  if (day > daysInMonth(year, month)) return false;
  unixTime = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

bool isDomainMatch(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Cuts the path before its last '/': "/a/b" and "/a/" give "/a", while "/a" gives "/".
std::string defaultCookiePath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const size_t last = requestPath.rfind('/');
  if (last == 0) return "/";
  return std::string(requestPath.substr(0, last));
}

bool isPathMatch(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // The request path is longer than the cookie path here, so the index is in range. "/docs" covers
  // "/docs/x" but not "/docsx".
  return (!cookiePath.empty() && cookiePath.back() == '/') || requestPath[cookiePath.size()] == '/';
}

// Returns false with the jar untouched when the cookie is refused. True means it was accepted,
// which includes an expired one that only deleted its predecessor.
bool storeSetCookie(CookieJar& jar, std::string_view setCookieValue, const Uri& requestUrl,
                    int64_t nowUnix) {
  const size_t semicolon = setCookieValue.find(';');
  const std::string_view pair = setCookieValue.substr(0, semicolon);
  // Only the first '=' splits the pair, so "a=b=c" has the value "b=c".
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = base::trimAscii(pair.substr(0, eq), base::kSpaceAndTab);
  const std::string_view value = base::trimAscii(pair.substr(eq + 1), base::kSpaceAndTab);
  if (!isUsableName(name) || hasControlBytes(value) ||
      name.size() + value.size() > kMostCookieBytes) {
    return false;
  }

  SetCookieAttributes attributes;
  std::string_view rest = semicolon == std::string_view::npos
                              ? std::string_view()
                              : setCookieValue.substr(semicolon + 1);
  while (!rest.empty()) {
    const size_t next = rest.find(';');
    readAttribute(rest.substr(0, next), nowUnix, attributes);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }

  Cookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(value);
  // Max-Age wins over Expires whichever came first.
  if (attributes.maxAge) {
    cookie.expiresUnix = *attributes.maxAge;
  } else if (attributes.expires) {
    cookie.expiresUnix = *attributes.expires;
  }

  const std::string host = base::lowerAscii(requestUrl.hostname);
  std::string domain = attributes.domain.value_or("");
  // A cookie for a whole public suffix would reach unrelated sites. The one exception is a host
  // that is itself the suffix, which gets a host-only cookie.
  if (!domain.empty() && isPublicSuffixIn(jar, domain)) {
    if (domain != host) return false;
    domain.clear();
  }
  if (!domain.empty()) {
    // An IP address matches itself only, never a "parent domain".
    if (requestUrl.isIpv6 || isIpAddressHost(host) ? domain != host : !isDomainMatch(host, domain))
      return false;
    cookie.hostOnly = false;
    cookie.domain = std::move(domain);
  } else {
    cookie.hostOnly = true;
    cookie.domain = host;
  }
  cookie.path = attributes.path ? *attributes.path : defaultCookiePath(requestUrl.path);
  // No host, or one the cookie file could not hold as it is.
  if (cookie.domain.empty() || cookie.domain.front() == '.' || cookie.domain.front() == '#' ||
      hasControlBytesOrTab(cookie.domain) || hasControlBytesOrTab(cookie.path)) {
    return false;
  }
  cookie.secure = attributes.secure;
  cookie.httpOnly = attributes.httpOnly;

  const bool overHttps = isSecureScheme(requestUrl);
  // These checks come before insertCookie because that call erases the cookie being replaced.
  if (cookie.secure && !overHttps) return false;
  if (!overHttps && shadowsSecureCookie(jar, cookie)) return false;
  insertCookie(jar, std::move(cookie), nowUnix);
  return true;
}

void removeExpiredCookies(CookieJar& jar, int64_t nowUnix) {
  std::erase_if(jar.cookies, [&](const Cookie& c) { return isExpired(c, nowUnix); });
}

std::string cookieHeader(CookieJar& jar, const Uri& requestUrl, int64_t nowUnix) {
  // Has to run before pointers into jar.cookies are collected below, as erasing moves the
  // elements.
  removeExpiredCookies(jar, nowUnix);
  const std::string host = base::lowerAscii(requestUrl.hostname);
  const std::string_view path = requestPathOf(requestUrl);
  const bool overHttps = isSecureScheme(requestUrl);
  std::vector<const Cookie*> chosen;
  for (const Cookie& c : jar.cookies) {
    const bool domainFits = c.hostOnly ? host == c.domain : isDomainMatch(host, c.domain);
    if (domainFits && isPathMatch(path, c.path) && (!c.secure || overHttps)) chosen.push_back(&c);
  }
  // Longer paths go first, so a cookie for /docs precedes one for /; equal lengths go oldest
  // first.
  std::sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->creation < b->creation;
  });
  std::string header;
  for (const Cookie* c : chosen) {
    if (!header.empty()) header += "; ";
    header += c->name;
    header += '=';
    header += c->value;
  }
  return header;
}

CookieFileRead readCookieText(CookieJar& jar, std::string_view text, int64_t nowUnix) {
  CookieFileRead read;
  // Counts every line from 1, blank lines and comments included, so the reported numbers match the
  // text.
  int64_t lineNumber = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    ++lineNumber;
    Cookie cookie;
    switch (readCookieLine(line, jar, cookie)) {
      case LineRead::skipped:
        break;
      case LineRead::malformed:
        read.malformedLines.push_back(lineNumber);
        break;
      case LineRead::cookie:
        // An expired line is neither counted nor reported, and unlike an expired Set-Cookie it
        // doesn't delete a matching cookie already in the jar.
        if (!isExpired(cookie, nowUnix)) {
          insertCookie(jar, std::move(cookie), nowUnix);
          ++read.taken;
        }
        break;
    }
  }
  return read;
}

CookieFileRead readCookieFile(CookieJar& jar, const std::string& path, int64_t nowUnix) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw base::newFileError(path, errno);
  // The whole file is read before the jar is touched, so a read error leaves the jar as it was.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw base::newFileError(path, errno);
  return readCookieText(jar, text, nowUnix);
}

// Leaves expired cookies out without removing them from the jar. Session cookies are kept, with
// kSessionCookie as their expiry.
std::string cookieText(const CookieJar& jar, int64_t nowUnix) {
  std::vector<const Cookie*> kept;
  for (const Cookie& c : jar.cookies) {
    if (!isExpired(c, nowUnix)) kept.push_back(&c);
  }
  // Reading gives out creation numbers in line order, so writing oldest first preserves the order
  // of the cookies.
  std::sort(kept.begin(), kept.end(),
            [](const Cookie* a, const Cookie* b) { return a->creation < b->creation; });
  std::string text(kCookieFileHeader);
  for (const Cookie* c : kept) {
    if (c->httpOnly) text += kHttpOnlyPrefix;
    // The dot and the TRUE in the next field both mark a cookie for subdomains; readCookieLine
    // drops the dot again.
    if (!c->hostOnly) text += '.';
    text += c->domain;
    text += c->hostOnly ? "\tFALSE\t" : "\tTRUE\t";
    text += c->path;
    text += c->secure ? "\tTRUE\t" : "\tFALSE\t";
    text += std::to_string(c->expiresUnix);
    text += '\t';
    text += c->name;
    text += '\t';
    text += c->value;
    text += '\n';
  }
  return text;
}

void writeCookieFile(const CookieJar& jar, const std::string& path, int64_t nowUnix) {
  // Mode 0600 lets only the owner read the file, since cookie values often stand for a login.
  base::writeFileAtomically(path, cookieText(jar, nowUnix), 0600);
}

}  // namespace http
