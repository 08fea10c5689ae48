#include "dom/nodetext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lengths on both sides of each change of form: inline up to 15 bytes, a
// block of its own above that, an adopted string from 4096 bytes on.
TEST(NodeText, KeepsEveryLengthAndByte) {
  for (size_t length : {0, 1, 14, 15, 16, 17, 100, 4095, 4096, 4097, 100000}) {
    SCOPED_TRACE(length);
    std::string bytes(length, 'x');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7);  // NULs, high bytes
    const dom::NodeText copied(bytes);
    EXPECT_EQ(copied.view(), bytes);
    std::string moved = bytes;
    const dom::NodeText taken(std::move(moved));
    EXPECT_EQ(taken.view(), bytes);
  }
}

TEST(NodeText, ALongStringIsTakenWithoutACopy) {
  std::string big(1 << 20, 'b');
  const char* buffer = big.data();
  const dom::NodeText text(std::move(big));
  EXPECT_EQ(text.view().data(), buffer);
  EXPECT_EQ(text.view().size(), size_t{1} << 20);
}

TEST(NodeText, ASharedTextStaysInItsPageAndKeepsIt) {
  dom::NodeText text;
  {
    base::SharedBytes page = base::shareBytes(base::ByteBuffer("before the text after"));
    const std::string_view slice = page->bytes.view().substr(7, 8);
    text.share(page, slice);
    EXPECT_EQ(text.view().data(), slice.data());
  }
  EXPECT_EQ(text.view(), "the text");  // the page lives on in the text
  text.copy("replaced");
  EXPECT_EQ(text.view(), "replaced");
}

TEST(NodeText, ReplacingReleasesTheOldText) {
  dom::NodeText text;
  EXPECT_EQ(text.view(), "");
  text.copy(std::string(40, 'a'));
  EXPECT_EQ(text.view(), std::string(40, 'a'));
  text.take(std::string(5000, 'c'));
  EXPECT_EQ(text.view(), std::string(5000, 'c'));
  text.copy("short");
  EXPECT_EQ(text.view(), "short");
  // The view of a text may be copied from while it is replaced.
  text.copy(std::string(30, 'd'));
  text.copy(text.view().substr(0, 20));
  EXPECT_EQ(text.view(), std::string(20, 'd'));
}

}  // namespace
