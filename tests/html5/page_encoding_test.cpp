// Reading whole pages: the encoding found, the page decoded once (or read
// in place when it is valid UTF-8), and read again from the start when a
// <meta> past the prescan's reach changes a tentative encoding. The public
// suite's encoding cases run here whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytebuffer.h"
#include "dom/xmltree.h"
#include "encoding_suite.h"
#include "html5/encoding.h"
#include "html5/reader.h"

namespace {

using html5::Encoding;

bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char b) { return (b & 0x80) == 0; });
}

TEST(Html5PageEncodingSuite, EveryCaseFindsTheExpectedEncoding) {
  const std::vector<html5test::EncodingCase> cases = html5test::loadEncodingCases();
  ASSERT_FALSE(cases.empty());
  for (const html5test::EncodingCase& c : cases) {
    const std::optional<Encoding> expected = html5::encodingForLabel(c.expected);
    ASSERT_TRUE(expected) << c.file << " #" << c.number << ": unknown label " << c.expected;
    const html5::Document document = html5::readHtmlPage(base::ByteBuffer(c.page), "", "");
    const std::string where = c.file + " #" + std::to_string(c.number) + ": expected " + c.expected +
                              ", found " + std::string(html5::encodingName(document.encoding)) + "\n" +
                              c.page.substr(0, 300);
    if (*expected == Encoding::windows1252 && document.encoding == Encoding::utf8) {
      // The suite's default is windows-1252; this reader takes valid UTF-8
      // for UTF-8, and the suite's undeclared pages are plain ASCII, which
      // reads the same in both.
      EXPECT_TRUE(isAscii(c.page)) << where;
      EXPECT_EQ(html5::sniffEncoding(c.page, "", "").source, html5::EncodingSource::validUtf8) << where;
    } else {
      EXPECT_EQ(document.encoding, *expected) << where;
    }
  }
}

// The text of the first `tag` element, "(none)" when there is none.
std::string textOf(const html5::Document& document, std::string_view tag) {
  const std::vector<dom::XmlNode> found = dom::findAll(document.root, tag);
  if (found.empty()) return "(none)";
  std::string text;
  for (int64_t i = 0; i < dom::len(found[0]); ++i) text += dom::text(dom::child(found[0], i));
  return text;
}

TEST(Html5PageEncoding, ALateMetaChangesOnlyATentativeEncoding) {
  const std::string farAway = "<!--" + std::string(1100, 'x') + "-->";
  struct Row {
    std::string_view name;
    std::string page;
    std::string_view userChoice;
    std::string_view contentType;
    Encoding encoding;
    std::string_view text;  // of the page's <p>, in UTF-8
  };
  const Row rows[] = {
      {"a late meta rereads the page", farAway + "<meta charset=windows-1251><p>\xCF\xF0\xE8</p>", "", "",
       Encoding::windows1251, "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"a late meta after a default of windows-1252", "<p>\xCF\xF0\xE8</p>" + farAway + "<meta charset=koi8-r>", "",
       "", Encoding::koi8r, "\xD0\xBE\xD0\x9F\xD0\xA5"},
      {"a late meta changes what the prescan found",
       "<meta charset=windows-1252>" + farAway + "<meta charset=windows-1251><p>\xCF</p>", "", "",
       Encoding::windows1252, "\xC3\x8F"},
      {"a late meta that agrees", farAway + "<meta charset=utf-8><p>\xD0\x9F</p>", "", "", Encoding::utf8,
       "\xD0\x9F"},
      {"a late meta of UTF-16 means UTF-8", "<p>\xE9</p>" + farAway + "<meta charset=utf-16>", "", "",
       Encoding::utf8, "\xEF\xBF\xBD"},
      {"a byte order mark is certain", "\xEF\xBB\xBF" + farAway + "<meta charset=windows-1251><p>\xD0\x9F</p>", "",
       "", Encoding::utf8, "\xD0\x9F"},
      {"the user's choice is certain", farAway + "<meta charset=windows-1251><p>\xCF</p>", "iso-8859-2", "",
       Encoding::iso8859_2, "\xC4\x8E"},
      {"the server's word is certain", farAway + "<meta charset=windows-1251><p>\xCF</p>", "",
       "text/html; charset=\"ISO-8859-2\"", Encoding::iso8859_2, "\xC4\x8E"},
      {"a UTF-16 page", std::string("\xFF\xFE<\0p\0>\0\xE9\0<\0/\0p\0>\0", 18), "", "", Encoding::utf16le,
       "\xC3\xA9"},
      {"a replacement page", "<meta charset=iso-2022-kr><p>x</p>", "", "", Encoding::replacement, "(none)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    const html5::Document document = html5::readHtmlPage(base::ByteBuffer(row.page), row.userChoice, row.contentType);
    EXPECT_EQ(html5::encodingName(document.encoding), html5::encodingName(row.encoding));
    EXPECT_EQ(textOf(document, "p"), row.text);
  }
}

TEST(Html5PageEncoding, AValidUtf8PageIsReadInPlace) {
  // Long texts of a page read in place are slices of the page's own bytes;
  // a page decoded first has them in the decoded copy.
  const std::string text = "caf\xC3\xA9 " + std::string(200, 'x');
  struct Row {
    std::string_view name;
    std::string page;
    bool inPlace;
  };
  const Row rows[] = {
      {"valid UTF-8", "<p>" + text + "</p>", true},
      {"valid UTF-8 declared", "<meta charset=utf-8><p>" + text + "</p>", true},
      {"a byte order mark", "\xEF\xBB\xBF<p>" + text + "</p>", true},
      {"windows-1252", "<meta charset=windows-1252><p>caf\xE9 " + std::string(200, 'x') + "</p>", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    base::ByteBuffer page(row.page);
    const char* begin = page.data();
    const char* end = begin + page.size();
    const html5::Document document = html5::readHtmlPage(std::move(page), "", "");
    const std::vector<dom::XmlNode> paragraphs = dom::findAll(document.root, "p");
    ASSERT_EQ(paragraphs.size(), 1u);
    ASSERT_EQ(dom::len(paragraphs[0]), 1);
    const std::string_view found = dom::text(dom::child(paragraphs[0], 0));
    EXPECT_EQ(found.data() >= begin && found.data() < end, row.inPlace);
    EXPECT_EQ(found, text);
  }
}

}  // namespace

// A page in a mapping gives its bytes back as they are read, and a file's
// mapping is read again from the file when a late <meta> changes the
// encoding: the trees equal those of a page kept whole.
class Html5PageGivenBack : public ::testing::Test {
 protected:
  static std::string bigPage(std::string_view lateMeta) {
    std::string page = "<!DOCTYPE html><title>t</title><body>";
    const std::string longText(70 * 1024, 'L');
    for (int i = 0; page.size() < 3 * (size_t{1} << 20); ++i) {
      page += "<p class=c" + std::to_string(i % 7) + ">text " + std::to_string(i) + " <b>bold";
      page += std::string(static_cast<size_t>(i % 300), 'm') + "</b> caf\xC3\xA9 &amp; more</p>";
      page += "<table>foster " + std::string(static_cast<size_t>(i % 50), 'f') +
              "<tr><td>cell</td></tr></table><!-- note -->";
      if (i % 4001 == 1) page += "<pre>" + longText + "</pre><script>if (a<b) x=1;</script>";
    }
    return page + std::string(lateMeta) + "<p>end</p>";
  }
  static std::string treeOf(base::ByteBuffer page, std::string_view userChoice,
                            html5::TokenizerThread thread = html5::TokenizerThread::none) {
    return dom::toString(html5::readHtmlPage(std::move(page), userChoice, "", thread).root);
  }
  base::ByteBuffer mapped(const std::string& bytes) {
    // One file per test: the tests may run side by side.
    path_ = ::testing::TempDir() + "html5_page_given_back_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".html";
    FILE* out = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    fd_ = ::open(path_.c_str(), O_RDONLY);
    base::ByteBuffer buffer = base::ByteBuffer::mapFile(fd_, bytes.size());
    EXPECT_TRUE(buffer.isFileMapped());
    return buffer;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::string path_;
  int fd_ = -1;
};

TEST_F(Html5PageGivenBack, BuildsTheTreeOfAPageKeptWhole) {
  const std::string page = bigPage("");
  // Tentative and in anonymous memory: kept whole, as a second reading might need it.
  const std::string kept = treeOf(base::ByteBuffer(page), "");
  ASSERT_GE(base::ByteBuffer(page).capacity(), base::ByteBuffer::kMappedFrom);
  EXPECT_EQ(treeOf(base::ByteBuffer(page), "utf-8"), kept) << "certain, anonymous memory";
  EXPECT_EQ(treeOf(mapped(page), ""), kept) << "tentative, a file's mapping";
}

TEST_F(Html5PageGivenBack, ReadsAFilesMappingAgainWhenALateMetaChangesTheEncoding) {
  const std::string page = bigPage("<meta charset=windows-1252>");
  const std::string kept = treeOf(base::ByteBuffer(page), "");
  EXPECT_NE(kept.find("caf\xC3\x83\xC2\xA9"), std::string::npos);  // read as windows-1252
  EXPECT_EQ(treeOf(mapped(page), ""), kept);
}

// The tokenizer's thread runs ahead of the builder, which gives the page
// back behind it: a byte read after it went back would read as zero (or
// as the file's bytes again) and change the tree.
TEST_F(Html5PageGivenBack, TheTokenizersThreadReadsNoByteGivenBack) {
  const std::string page = bigPage("");
  const std::string kept = treeOf(base::ByteBuffer(page), "");
  const auto thread = html5::TokenizerThread::always;
  EXPECT_EQ(treeOf(base::ByteBuffer(page), "utf-8", thread), kept) << "certain, anonymous memory";
  EXPECT_EQ(treeOf(mapped(page), "", thread), kept) << "tentative, a file's mapping";
}

TEST_F(Html5PageGivenBack, TheTokenizersThreadStopsAtALateMetaThatChangesTheEncoding) {
  const std::string page = bigPage("<meta charset=windows-1252>");
  const std::string kept = treeOf(base::ByteBuffer(page), "");
  EXPECT_EQ(treeOf(base::ByteBuffer(page), "", html5::TokenizerThread::always), kept);
  EXPECT_EQ(treeOf(mapped(page), "", html5::TokenizerThread::always), kept);
}
