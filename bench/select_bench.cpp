// Matching speed of the selector engine over one page read from a file:
//
//   select_bench FILE [SELECTOR...]
//
// Reads FILE once, then for each selector (a default set when none is given)
// prints the number of matches and the best time of several rounds of
// forEachMatch over the whole tree, beside the time of a bare walk over
// every element for scale.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "html/htmlparser.h"
#include "select/selector.h"

namespace {

constexpr int kRounds = 5;

const char* const kDefaultSelectors[] = {
    "div a",
    "a[href]",
    "div > p a",
    ":has(a)",
    "div:has(a)",
    "div:has(> a)",
    "li:has(+ li)",
    ":nth-child(2n+1)",
    ":nth-child(2n+1 of .reference)",
    "p:nth-of-type(2)",
    ":not(div, span) > a:is([href^=http], [href$=\".html\"])",
    "pre:contains(\"return\")",
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: select_bench FILE [SELECTOR...]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "select_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string page = bytes.str();
  const auto parseStart = std::chrono::steady_clock::now();
  const dom::XmlNode root = html::parseHtml(page);
  const double parseSeconds = secondsSince(parseStart);
  const css::RootIsWrapper wrapper =
      dom::tag(root) == "document" ? css::RootIsWrapper::Yes : css::RootIsWrapper::No;

  std::vector<std::string> selectors;
  for (int i = 2; i < argc; ++i) selectors.emplace_back(argv[i]);
  if (selectors.empty()) selectors.assign(std::begin(kDefaultSelectors), std::end(kDefaultSelectors));

  std::printf("page: %.1f MB, read in %.3f s\n", static_cast<double>(page.size()) / (1 << 20), parseSeconds);
  const css::Selector everything = css::compileSelector("*");
  for (const std::string& text : selectors) {
    const css::Selector selector = css::compileSelector(text);
    size_t matches = 0;
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      matches = 0;
      const auto start = std::chrono::steady_clock::now();
      css::forEachMatch(selector, root, wrapper, [&matches](const dom::XmlNode&) { ++matches; });
      best = std::min(best, secondsSince(start));
    }
    std::printf("%-60s %8zu matches %9.2f ms\n", text.c_str(), matches, best * 1000);
  }
  return 0;
}
