// The public suite's encoding cases against sniffing alone: a byte order
// mark or the prescan of the first 1024 bytes finds what the suite expects,
// or the page is one whose <meta> lies further on, for the tree builder to
// meet (page_encoding_test reads every case whole).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "encoding_suite.h"
#include "html5/encoding.h"

namespace {

using html5::EncodingSource;

TEST(Html5EncodingSuite, SniffingFindsWhatTheSuiteExpectsOrLeavesItOpen) {
  const std::vector<html5test::EncodingCase> cases = html5test::loadEncodingCases();
  ASSERT_FALSE(cases.empty());
  size_t settled = 0;
  for (const html5test::EncodingCase& c : cases) {
    const std::optional<html5::Encoding> expected = html5::encodingForLabel(c.expected);
    ASSERT_TRUE(expected) << c.file << " #" << c.number << ": unknown label " << c.expected;
    const html5::SniffedEncoding sniffed = html5::sniffEncoding(c.page, "", "");
    const std::string where = c.file + " #" + std::to_string(c.number) + ": expected " + c.expected +
                              ", found " + std::string(html5::encodingName(sniffed.encoding)) + "\n" +
                              c.page.substr(0, 300);
    if (sniffed.source == EncodingSource::byteOrderMark || sniffed.source == EncodingSource::prescan) {
      ++settled;
      EXPECT_EQ(sniffed.encoding, *expected) << where;
    } else if (*expected == html5::Encoding::windows1252) {
      // The suite's default; this reader's is UTF-8 for pages that are
      // valid UTF-8, which the suite's pages of plain ASCII are.
      ++settled;
      EXPECT_TRUE(sniffed.encoding == html5::Encoding::windows1252 ||
                  (sniffed.source == EncodingSource::validUtf8 &&
                   std::all_of(c.page.begin(), c.page.end(), [](char b) { return (b & 0x80) == 0; })))
          << where;
    }
  }
  // The rest wait for the tree builder's <meta>; most cases are settled here.
  EXPECT_GT(settled, cases.size() / 2);
}

}  // namespace
