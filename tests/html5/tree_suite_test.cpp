// The public suite's tree-construction files, read where the suite lies:
// each case's tree, dumped in the suite's format, must equal the one the
// suite gives. Cases for scripting on, and fragments whose context is an
// SVG or MathML element, are out of this reader's reach and not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "html5/reader.h"
#include "html5/token_pipeline.h"
#include "tree_dump.h"

namespace html5test {
namespace {

namespace fs = std::filesystem;

const fs::path kSuiteDir = fs::path(HTML5LIB_TESTS_DIR) / "tree-construction";

struct TreeCase {
  int number = 0;
  std::string data;
  std::string fragmentContext;  // empty for a document
  bool hasFragment = false;
  bool scriptOn = false;
  std::string expected;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<TreeCase> parseFile(const std::string& text) {
  std::vector<TreeCase> cases;
  // A case starts at "#data" at the start of the file or after a blank line.
  std::vector<size_t> starts;
  if (text.rfind("#data\n", 0) == 0) starts.push_back(0);
  for (size_t at = text.find("\n\n#data\n"); at != std::string::npos;
       at = text.find("\n\n#data\n", at + 1)) {
    starts.push_back(at + 2);
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
    std::string block = text.substr(starts[i], end - starts[i]);
    while (!block.empty() && block.back() == '\n') block.pop_back();
    TreeCase row;
    row.number = static_cast<int>(i) + 1;
    // "#data\n" then the data, which may be empty.
    const size_t errors = block.rfind("#errors\n", 0) == 6 ? 5 : block.find("\n#errors\n");
    row.data = errors == std::string::npos || errors < 6 ? "" : block.substr(6, errors - 6);
    const size_t document = block.find("\n#document\n");
    if (document != std::string::npos) row.expected = block.substr(document + 11);
    const std::string head = block.substr(0, document == std::string::npos ? block.size() : document);
    const size_t fragment = head.find("\n#document-fragment\n", errors);
    if (fragment != std::string::npos) {
      row.hasFragment = true;
      const size_t from = fragment + 20;
      row.fragmentContext = head.substr(from, head.find('\n', from) - from);
    }
    row.scriptOn = head.find("\n#script-on", errors) != std::string::npos;
    cases.push_back(std::move(row));
  }
  return cases;
}

std::vector<std::string> suiteFiles() {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(kSuiteDir, error)) {
    if (entry.path().extension() == ".dat") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TreeSuite, TheSuiteIsThere) { EXPECT_GT(suiteFiles().size(), 50u) << kSuiteDir; }

class TreeSuiteFile : public testing::TestWithParam<std::string> {};

TEST_P(TreeSuiteFile, TreesMatch) {
  const std::string name = GetParam() + ".dat";
  const std::string text = readFile(kSuiteDir / name);
  ASSERT_FALSE(text.empty()) << "cannot read " << (kSuiteDir / name);
  int passed = 0;
  int run = 0;
  int skipped = 0;
  for (const TreeCase& row : parseFile(text)) {
    const bool foreignContext = row.fragmentContext.rfind("svg ", 0) == 0 ||
                                row.fragmentContext.rfind("math ", 0) == 0;
    if (row.scriptOn || foreignContext) {
      ++skipped;
      continue;
    }
    ++run;
    std::string got;
    if (row.hasFragment) {
      got = dumpFragment(html5::readHtmlFragment(row.data, row.fragmentContext));
    } else {
      got = dumpDocument(html5::readHtml(row.data));
    }
    if (got == row.expected) {
      ++passed;
      continue;
    }
    ADD_FAILURE() << name << " #" << row.number
                  << (row.hasFragment ? " (fragment of " + row.fragmentContext + ")" : "")
                  << "\ninput:\n" << row.data << "\nexpected:\n" << row.expected
                  << "\ngot:\n" << got;
  }
  std::cout << name << ": " << passed << " of " << run << " pass (" << skipped
            << " not run)\n";
}

// The document cases again, each read with the tokenizer in its own thread
// (the trees must be those of the builder's own tokenizer):
// with the pipeline as it is, with batches of one token (a hand-over at
// every token), and with every guess that matters made wrong, so that each
// raw-text switch and CDATA section goes through a rollback, the thread
// kept or given up at the first miss.
TEST_P(TreeSuiteFile, TreesMatchWithTheTokenizerInItsThread) {
  struct Way {
    const char* name;
    html5::PipelineShape shape;
  };
  const Way ways[] = {
      {"as it is", html5::PipelineShape{}},
      {"one-token batches", {1, 1, INT64_MAX, false, INT64_MAX}},
      {"every guess wrong", {3, 2, INT64_MAX, true, INT64_MAX}},
      {"every guess wrong, given up at the first miss", {512, 8, 0, true, INT64_MAX}},
      // Wherever the builder first finds no batch ready.
      {"one-token batches, given up once the builder waits", {1, 1, INT64_MAX, false, 0}},
  };
  const std::string name = GetParam() + ".dat";
  const std::string text = readFile(kSuiteDir / name);
  ASSERT_FALSE(text.empty()) << "cannot read " << (kSuiteDir / name);
  for (const TreeCase& row : parseFile(text)) {
    if (row.scriptOn || row.hasFragment) continue;
    const std::string direct = dumpDocument(html5::readHtml(row.data));
    for (const Way& way : ways) {
      const html5::ReadResult result = html5::readHtmlPipelined(
          nullptr, row.data, {html5::utf8Encoding(), html5::Confidence::certain},
          html5::PageBytes::kept, way.shape);
      const std::string got = dumpDocument(result.document);
      if (got == direct) continue;
      ADD_FAILURE() << name << " #" << row.number << " (" << way.name << ")\ninput:\n" << row.data
                    << "\nin the builder's thread:\n" << direct << "\ngot:\n" << got;
    }
  }
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, TreeSuiteFile, testing::ValuesIn(suiteFiles()), testName);

}  // namespace
}  // namespace html5test
