// Throughput of the HTML reader: parseHtml and the release of the tree over a
// large page, and the tokenizer alone over the same bytes.
//
//   html_bench            reads a page of about 8 MB built from varied markup
//   html_bench FILE       reads FILE instead
//   html_bench --write FILE   writes the built page to FILE and stops (so
//                         that other readers can be measured on the same bytes)
//   html_bench --once FILE    reads FILE once and releases the tree, nothing
//                         else (for counting instructions under callgrind)
//   html_bench --once-html5 FILE   the same with the reader that reads as
//                         browsers do
//
// Prints the page size, MB/s for each measurement (best of several rounds)
// and the peak resident set size.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "html/htmlparser.h"
#include "html/parsexml.h"
#include "html5/reader.h"
#include "html5/tokenizer.h"

namespace {

constexpr size_t kTargetPageBytes = 8 << 20;
constexpr int kRounds = 7;

// The page is built so that every element ends where it should under this
// reader's rules (open list items, cells and paragraphs are ended only by a
// sibling): a mismatched end tag would leave its ancestors open, and the
// nesting would soon pass the call limit.

// A small deterministic generator, so every run reads the same page.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

const char* const kWords[] = {"the",   "scraper", "reads", "markup", "quickly", "and",
                              "prints", "links",  "from",  "every",  "division", "of",
                              "a",     "page",    "with",  "text",   "caf\xC3\xA9", "na\xC3\xAFve"};

void addWords(std::string& out, Random& r, int count) {
  for (int i = 0; i < count; ++i) {
    if (i) out += r.below(9) == 0 ? "\n      " : " ";
    out += kWords[r.below(sizeof kWords / sizeof kWords[0])];
    switch (r.below(40)) {
      case 0: out += " &amp;"; break;
      case 1: out += "&nbsp;"; break;
      case 2: out += " &#8212;"; break;
      case 3: out += " &copy;"; break;
      case 4: out += ","; break;
      default: break;
    }
  }
}

void addLink(std::string& out, Random& r, int n) {
  switch (r.below(4)) {
    case 0: out += "<a href=\"/articles/" + std::to_string(n) + "?ref=home&amp;x=1\" class=\"link\">"; break;
    case 1: out += "<a href='https://example.com/p/" + std::to_string(n) + "' title=\"Item\">"; break;
    case 2: out += "<a href=/u/" + std::to_string(n) + " rel=nofollow>"; break;
    default: out += "<a name=\"n" + std::to_string(n) + "\">"; break;
  }
  addWords(out, r, 1 + static_cast<int>(r.below(4)));
  out += "</a>";
}

void addBlock(std::string& out, Random& r, int n) {
  out += "<div class=\"card c" + std::to_string(n % 17) + "\" id=\"card" + std::to_string(n) +
         "\" data-index=" + std::to_string(n) + ">\n";
  out += "  <h2 class=title>";
  addWords(out, r, 3);
  out += "</h2>\n";
  switch (r.below(6)) {
    case 0: {
      out += "  <ul class=\"menu\">\n";
      const int items = 3 + static_cast<int>(r.below(5));
      for (int i = 0; i < items; ++i) {
        out += "    <li>";
        addLink(out, r, n * 10 + i);
        // Items are often left open: the next item ends them.
        out += r.below(2) || i == items - 1 ? "</li>\n" : "\n";
      }
      out += "  </ul>\n";
      break;
    }
    case 1: {
      out += "  <table border=0 cellpadding=\"2\">\n";
      for (int row = 0; row < 3; ++row) {
        out += "    <tr>";
        for (int col = 0; col < 4; ++col) {
          out += "<td align=left>";
          addWords(out, r, 2);
          if (r.below(2) || col == 3) out += "</td>";  // the next cell ends an open one
        }
        out += "</tr>\n";
      }
      out += "  </table>\n";
      break;
    }
    case 2:
      out += "  <script type=\"text/javascript\">\n    if (a < b && c > d) { run(\"x\"); }\n"
             "  </script>\n  <!-- generated block " + std::to_string(n) + " -->\n";
      break;
    case 3:
      out += "  <form action=\"/s\" method=post><input type=text name=q value=\"\" disabled>"
             "<input type=\"submit\"><br/><img src=\"/i/" + std::to_string(n) +
             ".png\" alt=\"\" width=16 height=16></form>\n";
      break;
    default:
      break;
  }
  const int paragraphs = 1 + static_cast<int>(r.below(3));
  for (int p = 0; p < paragraphs; ++p) {
    out += "  <p>";
    addWords(out, r, 8 + static_cast<int>(r.below(30)));
    out += " ";
    addLink(out, r, n * 100 + p);
    out += " <span class=\"muted\"><b>";
    addWords(out, r, 2);
    out += "</b></span>.";
    // A paragraph may be left open when another one follows.
    out += r.below(3) || p == paragraphs - 1 ? "</p>\n" : "\n";
  }
  out += "</div>\n";
}

std::string buildPage() {
  Random r;
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<title>Benchmark page</title>\n<link rel=stylesheet href=\"/s.css\">\n"
                     "</head>\n<body>\n";
  for (int n = 0; page.size() < kTargetPageBytes; ++n) {
    if (n % 50 == 0) page += "<section class=\"group\">\n";
    addBlock(page, r, n);
    if (n % 50 == 49) page += "</section>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "html_bench: cannot read %s\n", path);
    std::exit(1);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class F>
double bestSeconds(F&& run) {
  double best = 1e30;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

int64_t countNodes(const dom::XmlNode& root) {
  int64_t count = 0;
  std::vector<dom::XmlNode> work{root};
  while (!work.empty()) {
    dom::XmlNode n = work.back();
    work.pop_back();
    ++count;
    for (int64_t i = 0; i < dom::len(n); ++i) work.push_back(dom::child(n, i));
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--write") {
    const std::string built = buildPage();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(built.data(), static_cast<std::streamsize>(built.size()));
    return out ? 0 : 1;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--once") {
    const std::string once = readFile(argv[2]);
    dom::XmlNode root = html::parseHtml(once);
    root = nullptr;
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--once-html5") {
    const std::string once = readFile(argv[2]);
    html5::Document document = html5::readHtml(once);
    document.root = nullptr;
    return 0;
  }
  const std::string page = argc > 1 ? readFile(argv[1]) : buildPage();
  const double megabytes = static_cast<double>(page.size()) / 1e6;

  int64_t events = 0;
  const double tokenizeSeconds = bestSeconds([&] {
    html::XmlParser parser;
    html::open(parser, page, html::kDefaultSourceName,
               {html::keepSpaceRuns, html::keepComments, html::acceptUnquotedValues,
                html::acceptBareAttributes});
    events = 0;
    do {
      html::next(parser);
      ++events;
    } while (parser.kind != html::xmlEndOfInput);
    html::close(parser);
  });

  int64_t tokens = 0;
  const double html5TokenizeSeconds = bestSeconds([&] {
    html5::Tokenizer tokenizer(page);
    html5::Token token;
    tokens = 0;
    do {
      tokenizer.next(token);
      ++tokens;
    } while (token.kind != html5::TokenKind::endOfFile);
  });

  int64_t html5Nodes = 0;
  const double readHtmlSeconds = bestSeconds([&] {
    html5::Document document = html5::readHtml(page);
    if (html5Nodes == 0) html5Nodes = countNodes(document.root);
    document.root = nullptr;  // the release is part of the measurement
  });

  int64_t nodes = 0;
  const double parseSeconds = bestSeconds([&] {
    dom::XmlNode root = html::parseHtml(page);
    if (nodes == 0) nodes = countNodes(root);
    root = nullptr;  // the release is part of the measurement
  });

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("page:                 %.2f MB, %lld events, %lld nodes\n", megabytes,
              static_cast<long long>(events), static_cast<long long>(nodes));
  std::printf("tokenizer alone:      %.0f MB/s\n", megabytes / tokenizeSeconds);
  std::printf("html5 tokenizer:      %.0f MB/s (%lld tokens)\n", megabytes / html5TokenizeSeconds,
              static_cast<long long>(tokens));
  std::printf("parseHtml + release:  %.0f MB/s\n", megabytes / parseSeconds);
  std::printf("readHtml + release:   %.0f MB/s (%lld nodes)\n", megabytes / readHtmlSeconds,
              static_cast<long long>(html5Nodes));
  std::printf("peak RSS:             %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
