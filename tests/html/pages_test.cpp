// Whole pages read by the tree builder and searched by the matching walk:
// each pages/<name>.html beside pages/<name>.expected, the walk's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/records.h"
#include "app/walk.h"
#include "capture_output.h"
#include "html/htmlparser.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF as it is on disk, for the parser and the comparison alike. A file that
// can't be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the LF but keeps a CR, and "a" and "a\n" both give one line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty when equal; otherwise the first line that differs, both sides.
std::string firstDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return {};
  const std::vector<std::string> a = splitLines(actual);
  const std::vector<std::string> e = splitLines(expected);
  size_t i = 0;
  while (i < a.size() && i < e.size() && a[i] == e[i]) ++i;
  std::ostringstream out;
  out << "first difference at line " << i + 1 << "\n  expected: "
      << (i < e.size() ? e[i] : "(end of output)") << "\n  actual:   "
      << (i < a.size() ? a[i] : "(end of output)");
  // All lines are equal here, so what differs is a final LF that one side lacks.
  if (i >= a.size() && i >= e.size()) out << "\n  (the texts differ in their line ends)";
  return out.str();
}

std::vector<fs::path> pages() {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(HTML_PAGES_DIR)) {
    if (entry.path().extension() == ".html") found.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes runs and their failures repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(Pages, WalkOutputMatchesTheExpectedText) {
  const std::vector<fs::path> files = pages();
  // Without this, an empty directory would pass with no page compared.
  ASSERT_FALSE(files.empty()) << "no pages in " << HTML_PAGES_DIR;
  const app::EntryList entries = app::builtInEntries();
  for (const fs::path& page : files) {
    SCOPED_TRACE(page.filename().string());
    fs::path expectedPath = page;
    expectedPath.replace_extension(".expected");
    // Ends the whole test, so pages sorted after this one are not compared.
    ASSERT_TRUE(fs::exists(expectedPath)) << "missing " << expectedPath;
    const std::string text = readFile(page);
    // Parsing runs inside the capture too, so anything it printed would count as output.
    const std::string output = testsupport::captureStdout([&] {
      const dom::XmlNode root = html::parseHtml(text);
      app::getEntryFromHtml(entries.name, root);
    });
    const std::string difference = firstDifference(output, readFile(expectedPath));
    EXPECT_TRUE(difference.empty()) << difference;
  }
}

}  // namespace
