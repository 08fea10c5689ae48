// robots.txt (RFC 9309): what a crawler may take from one host. A file is
// parsed once per host into groups; the crawler keeps only the policy for
// its own product token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// The most of a robots.txt that is read; the rest, and a line it cuts, are
// ignored.
inline constexpr size_t kRobotsTxtMostBytes = 500 * 1024;

// One Allow or Disallow line. The pattern starts with "/" or "*" and has its
// escapes in normal form; "*" matches any run of bytes and a final "$" the
// end of the path.
struct RobotsRule {
  std::string pattern;
  bool allows = false;
};

// User-agent lines (product tokens lower-cased, "*" for anyone) and the rules
// and Crawl-delay that follow them.
struct RobotsGroup {
  std::vector<std::string> agents;
  std::vector<RobotsRule> rules;
  double crawlDelaySeconds = -1;  // -1: none given
};

struct RobotsTxt {
  std::vector<RobotsGroup> groups;
  std::vector<std::string> sitemaps;  // Sitemap lines, as written
};

// Reads the first kRobotsTxtMostBytes of a robots.txt. Never fails: lines it
// does not know, rules before any User-agent line and empty rules are
// skipped.
RobotsTxt parseRobotsTxt(std::string_view text);

// What one crawler may take from one host.
struct RobotsPolicy {
  std::vector<RobotsRule> rules;
  double crawlDelaySeconds = -1;  // -1: none given
};

// The rules of every group naming `productToken` (compared without case),
// else of every "*" group, else none; the largest Crawl-delay among them.
RobotsPolicy robotsPolicy(const RobotsTxt& robots, std::string_view productToken);

// The policy for the answer to a request for /robots.txt (after redirects):
// a 2xx body is read; 4xx allows everything, and so does a 3xx (redirects
// beyond the fetcher's bound); 429 asks to come back later and allows
// nothing, as 5xx and any other status do.
RobotsPolicy robotsPolicyForStatus(int64_t status, std::string_view body,
                                   std::string_view productToken);
// The policy when robots.txt could not be fetched at all: nothing allowed.
RobotsPolicy robotsPolicyUnreachable();

// Whether `pathAndQuery` ("/a/b?c", escapes in any form; a plain "*" or "$"
// in it matches only "%2A" or "%24" in a pattern) may be taken: the
// longest matching pattern decides, Allow winning a tie; no match allows.
// "/robots.txt" is always allowed.
bool isAllowedByRobots(const RobotsPolicy& policy, std::string_view pathAndQuery);

// The product token of a User-Agent value: its leading letters, "-" and "_"
// ("scraper/1.2 (+https://x)" -> "scraper"), lower-cased.
std::string robotsProductToken(std::string_view userAgent);

// Whether `pattern` matches `path` (both in normal form). Works in time
// bounded by the product of their lengths whatever the number of "*";
// `steps`, when given, counts the byte comparisons made.
bool robotsPatternMatches(std::string_view pattern, std::string_view path,
                          uint64_t* steps = nullptr);

}  // namespace http
