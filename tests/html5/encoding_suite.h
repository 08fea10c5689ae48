// The public suite's encoding cases (encoding/*.dat beside the tree
// tests): a page and the encoding a reader must find for it.
#pragma once

#include <string>
#include <vector>

namespace html5test {

struct EncodingCase {
  std::string file;  // as the suite names it, for messages
  int number;        // 1 for the file's first case
  std::string page;
  std::string expected;  // a label
};

// Every case of the suite's top-level encoding files; a missing suite or
// an unreadable case fails the calling test.
std::vector<EncodingCase> loadEncodingCases();

}  // namespace html5test
