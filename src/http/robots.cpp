// The reader goes line by line: "key: value # comment", the key compared
// without case. User-agent lines gather into the current group until a rule
// or a Crawl-delay line follows; the next User-agent line then opens a new
// group. Lines of other kinds (Sitemap, unknown keys) never end a group.
#include "robots.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "url_normalize.h"

namespace http {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isProductTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

std::string_view trimBlanks(std::string_view text) { return base::trimAscii(text, base::kSpaceAndTab); }

// The next line of `text` (without its end: LF, CR LF or CR), removed from
// `text`.
std::string_view takeLine(std::string_view& text) {
  const size_t end = std::min(text.find_first_of("\r\n"), text.size());
  const std::string_view line = text.substr(0, end);
  size_t next = end;
  if (next < text.size() && text[next] == '\r') ++next;
  if (next < text.size() && text[next] == '\n' && (next == end || text[end] == '\r')) ++next;
  text.remove_prefix(next);
  return line;
}

// `text` cut to the bound, without a last line the bound cut short.
std::string_view withinBound(std::string_view text) {
  if (text.size() <= kRobotsTxtMostBytes) return text;
  text = text.substr(0, kRobotsTxtMostBytes);
  const size_t lastEnd = text.find_last_of("\r\n");
  return lastEnd == std::string_view::npos ? std::string_view() : text.substr(0, lastEnd + 1);
}

// `text` with its "*" (when `special` is '*') or "$" written as escapes: a
// path holds both as plain bytes, which a pattern writes "%2A" and "%24"
// since its own "*" and final "$" are operators.
std::string literalSpecials(std::string text, char special) {
  std::string_view escape = special == '*' ? "%2A" : "%24";
  for (size_t at = text.find(special); at != std::string::npos; at = text.find(special, at + 3)) {
    text.replace(at, 1, escape);
  }
  return text;
}

// A rule's value as a pattern in normal form; "" for a value that names no
// path (an empty Disallow allows everything, so it is no rule).
std::string patternOf(std::string_view value) {
  if (value.empty()) return {};
  std::string pattern;
  // Values such as "private/" mean a path all the same.
  if (value[0] != '/' && value[0] != '*') pattern += '/';
  const bool anchored = value.ends_with('$');
  if (anchored) value.remove_suffix(1);
  pattern += literalSpecials(normalEscapes(value), '$');
  if (anchored) pattern += '$';
  return pattern;
}

bool parseCrawlDelay(std::string_view value, double& seconds) {
  double parsed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (error != std::errc() || end == value.data() || parsed < 0) return false;
  seconds = parsed;
  return true;
}

std::string agentToken(std::string_view value) {
  if (value.starts_with('*')) return "*";
  size_t end = 0;
  while (end < value.size() && isProductTokenChar(value[end])) ++end;
  return base::lowerAscii(value.substr(0, end));
}

// Adds the rules and delay of `group` to `policy`.
void addGroup(RobotsPolicy& policy, const RobotsGroup& group) {
  policy.rules.insert(policy.rules.end(), group.rules.begin(), group.rules.end());
  policy.crawlDelaySeconds = std::max(policy.crawlDelaySeconds, group.crawlDelaySeconds);
}

bool names(const RobotsGroup& group, std::string_view token) {
  return std::find(group.agents.begin(), group.agents.end(), token) != group.agents.end();
}

// Compares `pattern` (no "*" in it) with `text` at `at`, counting bytes.
bool literalAt(std::string_view pattern, std::string_view text, size_t at, uint64_t& steps) {
  if (text.size() - at < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    ++steps;
    if (pattern[i] != text[at + i]) return false;
  }
  return true;
}

// The first place from `from` on where `piece` stands in `text`, or npos.
size_t findLiteral(std::string_view piece, std::string_view text, size_t from, uint64_t& steps) {
  for (size_t at = from; at + piece.size() <= text.size(); ++at) {
    if (literalAt(piece, text, at, steps)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// The pattern is cut at its "*"s into literal pieces. The first must stand at
// the start; each later one is taken at its leftmost place after the one
// before, which is never worse than a later place since "*" absorbs any gap;
// with "$" the last piece must end the path, and the leftmost choices before
// it leave it the most room. No piece is tried twice, so the work is bounded
// by the lengths' product.
bool robotsPatternMatches(std::string_view pattern, std::string_view path, uint64_t* stepsOut) {
  uint64_t steps = 0;
  const bool anchored = pattern.ends_with('$');
  if (anchored) pattern.remove_suffix(1);

  const size_t firstStar = pattern.find('*');
  bool matches = false;
  if (firstStar == std::string_view::npos) {
    matches = anchored ? pattern.size() == path.size() && literalAt(pattern, path, 0, steps)
                       : literalAt(pattern, path, 0, steps);
  } else if (literalAt(pattern.substr(0, firstStar), path, 0, steps)) {
    size_t at = firstStar;
    std::string_view rest = pattern.substr(firstStar + 1);
    matches = true;
    while (matches) {
      const size_t star = rest.find('*');
      const std::string_view piece = rest.substr(0, star);
      if (star == std::string_view::npos) {
        if (anchored) {
          matches = path.size() - at >= piece.size() &&
                    literalAt(piece, path, path.size() - piece.size(), steps);
        } else {
          matches = findLiteral(piece, path, at, steps) != std::string_view::npos;
        }
        break;
      }
      const size_t found = findLiteral(piece, path, at, steps);
      matches = found != std::string_view::npos;
      at = found + piece.size();
      rest.remove_prefix(star + 1);
    }
  }
  if (stepsOut != nullptr) *stepsOut += steps;
  return matches;
}

RobotsTxt parseRobotsTxt(std::string_view text) {
  text = withinBound(text);
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());

  RobotsTxt robots;
  bool gatheringAgents = false;  // the last group line was a User-agent line
  while (!text.empty()) {
    std::string_view line = takeLine(text);
    line = line.substr(0, std::min(line.find('#'), line.size()));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trimBlanks(line.substr(0, colon));
    const std::string_view value = trimBlanks(line.substr(colon + 1));

    if (base::equalsIgnoreCaseAscii(key, "user-agent")) {
      if (!gatheringAgents) robots.groups.emplace_back();
      gatheringAgents = true;
      std::string token = agentToken(value);
      if (!token.empty()) robots.groups.back().agents.push_back(std::move(token));
      continue;
    }
    const bool isAllow = base::equalsIgnoreCaseAscii(key, "allow");
    if (isAllow || base::equalsIgnoreCaseAscii(key, "disallow")) {
      gatheringAgents = false;
      if (robots.groups.empty()) continue;  // a rule for nobody
      std::string pattern = patternOf(value);
      if (!pattern.empty()) robots.groups.back().rules.push_back({std::move(pattern), isAllow});
    } else if (base::equalsIgnoreCaseAscii(key, "crawl-delay")) {
      gatheringAgents = false;
      if (!robots.groups.empty()) parseCrawlDelay(value, robots.groups.back().crawlDelaySeconds);
    } else if (base::equalsIgnoreCaseAscii(key, "sitemap")) {
      if (!value.empty()) robots.sitemaps.emplace_back(value);
    }
  }
  return robots;
}

RobotsPolicy robotsPolicy(const RobotsTxt& robots, std::string_view productToken) {
  const std::string token = base::lowerAscii(productToken);
  RobotsPolicy policy;
  bool named = false;
  for (const RobotsGroup& group : robots.groups) {
    if (!token.empty() && names(group, token)) {
      addGroup(policy, group);
      named = true;
    }
  }
  if (named) return policy;
  for (const RobotsGroup& group : robots.groups) {
    if (names(group, "*")) addGroup(policy, group);
  }
  return policy;
}

RobotsPolicy robotsPolicyUnreachable() {
  RobotsPolicy policy;
  policy.rules.push_back({"/", false});
  return policy;
}

RobotsPolicy robotsPolicyForStatus(int64_t status, std::string_view body,
                                   std::string_view productToken) {
  if (status >= 200 && status < 300) return robotsPolicy(parseRobotsTxt(body), productToken);
  // Too many redirects count as no robots.txt.
  if (status >= 300 && status < 500 && status != 429) return {};
  return robotsPolicyUnreachable();
}

bool isAllowedByRobots(const RobotsPolicy& policy, std::string_view pathAndQuery) {
  const std::string path = literalSpecials(
      literalSpecials(normalEscapes(pathAndQuery.empty() ? std::string_view("/") : pathAndQuery), '*'),
      '$');
  if (path == "/robots.txt") return true;
  size_t longest = 0;
  bool allowed = true;
  for (const RobotsRule& rule : policy.rules) {
    const size_t length = rule.pattern.size();
    if (length < longest || (length == longest && allowed)) continue;  // cannot change the verdict
    if (!robotsPatternMatches(rule.pattern, path)) continue;
    if (length > longest) {
      longest = length;
      allowed = rule.allows;
    } else {
      allowed = allowed || rule.allows;
    }
  }
  return allowed;
}

std::string robotsProductToken(std::string_view userAgent) {
  return agentToken(trimBlanks(userAgent));
}

}  // namespace http
