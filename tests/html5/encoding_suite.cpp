/*
 * Turns a directory of .dat files into one flat list of cases, each a page with the label expected
 * for it. The loader collects and sorts the paths, reads each file whole, and a parser walks the
 * text from mark to mark, appending to the same vector. Problems are raised as failures of the
 * running test, so loading belongs inside one.
 */
#include "encoding_suite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace html5test {
namespace {

constexpr std::string_view kDataMark = "#data\n";
// The newline before the word is part of the mark, which keeps it out of the page.
constexpr std::string_view kEncodingMark = "\n#encoding\n";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A file is a run of "#data\n PAGE \n#encoding\n LABEL \n", blank lines
// between cases.
void parseFile(const std::string& name, const std::string& text, std::vector<EncodingCase>& cases) {
  size_t at = text.find(kDataMark);
  int number = 0;
  while (at != std::string::npos) {
    ++number;
    const size_t pageStart = at + kDataMark.size();
    const size_t mark = text.find(kEncodingMark, pageStart);
    if (mark == std::string::npos) {
      ADD_FAILURE() << name << " #" << number << ": no #encoding";
      return;
    }
    const size_t labelStart = mark + kEncodingMark.size();
    // The last label may end with the file instead of a newline; min then turns npos into the
    // text's size.
    const size_t labelEnd = std::min(text.find('\n', labelStart), text.size());
    cases.push_back({name, number, text.substr(pageStart, mark - pageStart),
                     text.substr(labelStart, labelEnd - labelStart)});
    at = text.find(kDataMark, labelEnd);
  }
}

}  // namespace

std::vector<EncodingCase> loadEncodingCases() {
  const std::filesystem::path dir = std::filesystem::path(HTML5LIB_TESTS_DIR) / "encoding";
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With an error code a missing directory gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".dat") files.push_back(entry.path());
  }
  if (error || files.empty()) {
    ADD_FAILURE() << "the suite's encoding files are missing from " << dir;
    return {};
  }
  // Directory order is unspecified; sorting keeps runs alike.
  std::sort(files.begin(), files.end());
  std::vector<EncodingCase> cases;
  for (const auto& file : files) parseFile(file.filename().string(), readFile(file), cases);
  return cases;
}

}  // namespace html5test
