// Reads arbitrary text as a robots.txt and asks it about a path. Text up to
// the first NUL is the path, the rest the file. Checks that /robots.txt is
// always allowed and that no pattern costs more than the product of the
// lengths to match.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/robots.h"
#include "http/url_normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view path = "/";
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    path = text.substr(0, nul);
    text.remove_prefix(nul + 1);
  }
  const http::RobotsTxt robots = http::parseRobotsTxt(text);
  for (std::string_view agent : {"scraper", "*", ""}) {
    const http::RobotsPolicy policy = http::robotsPolicy(robots, agent);
    if (!http::isAllowedByRobots(policy, "/robots.txt")) __builtin_trap();
    (void)http::isAllowedByRobots(policy, path);
    const std::string normalPath = http::normalEscapes(path);
    for (const http::RobotsRule& rule : policy.rules) {
      if (rule.pattern.empty() || (rule.pattern[0] != '/' && rule.pattern[0] != '*')) __builtin_trap();
      uint64_t steps = 0;
      (void)http::robotsPatternMatches(rule.pattern, normalPath, &steps);
      if (steps > (rule.pattern.size() + 1) * (normalPath.size() + 1)) __builtin_trap();
    }
  }
  return 0;
}
