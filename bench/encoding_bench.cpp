// Throughput of finding and decoding a page's encoding: the UTF-8 check
// that lets a valid page be read in place, sniffing (which runs it), and
// decoding the same bytes in a single-byte and a multi-byte encoding.
//
//   encoding_bench         builds a page of about 20 MB, mostly ASCII markup
//                          with runs of accented and CJK text
//   encoding_bench FILE    reads FILE instead
//
// Prints MB/s for each measurement, best of several rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/bytebuffer.h"
#include "html5/encoding.h"

namespace {

constexpr size_t kTargetPageBytes = 20 << 20;
constexpr int kRounds = 7;

std::string builtPage() {
  const std::string_view parts[] = {
      "<div class=\"item\"><a href=\"/path/to/page?id=1234&amp;x=y\">A link text</a>",
      "<p>Plain English prose that runs for a while, as most pages are.</p>",
      "<span>caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x94 \xC3\xBC</span>",
      "<li>\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88</li>",
      "<script>var x = 1; if (a < b) { x = \"<p>\"; }</script></div>\n",
  };
  std::string page = "<!DOCTYPE html><html><head><title>t</title></head><body>";
  while (page.size() < kTargetPageBytes) {
    for (std::string_view part : parts) page += part;
  }
  return page + "</body></html>";
}

template <typename Run>
double bestMegabytesPerSecond(size_t bytes, Run run) {
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::max(best, static_cast<double>(bytes) / (1 << 20) / took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string page;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    page = bytes.str();
  } else {
    page = builtPage();
  }
  std::printf("page: %zu bytes\n", page.size());
  volatile size_t sink = 0;
  std::printf("valid UTF-8 check:     %8.0f MB/s\n",
              bestMegabytesPerSecond(page.size(), [&] { sink = sink + html5::validUtf8Prefix(page); }));
  std::printf("sniff:                 %8.0f MB/s\n", bestMegabytesPerSecond(page.size(), [&] {
                sink = sink + static_cast<size_t>(html5::sniffEncoding(page, "", "").encoding);
              }));
  const struct {
    const char* name;
    html5::Encoding encoding;
  } decodings[] = {
      {"decode as UTF-8 (copy)", html5::Encoding::utf8},
      {"decode as windows-1252", html5::Encoding::windows1252},
      {"decode as Shift_JIS", html5::Encoding::shiftJis},
      {"decode as gb18030", html5::Encoding::gb18030},
      {"decode as UTF-16LE", html5::Encoding::utf16le},
  };
  for (const auto& decoding : decodings) {
    std::printf("%-22s %8.0f MB/s\n", (std::string(decoding.name) + ":").c_str(),
                bestMegabytesPerSecond(page.size(), [&] {
                  sink = sink + html5::decodeToUtf8(page, decoding.encoding).size();
                }));
  }
  return 0;
}
