// The tag look-up: every known name finds its tag, and names that share
// bytes with one (a prefix, an extension, a byte past it) find none.
#include <gtest/gtest.h>

#include <string>

#include "html5/tags.h"

namespace {

TEST(TagLookUp, EveryKnownNameFindsItsTag) {
  for (int i = 1; i < html5::kTagCount; ++i) {
    const auto tag = static_cast<html5::Tag>(i);
    const std::string name(html5::tagName(tag));
    SCOPED_TRACE(name);
    EXPECT_EQ(html5::tagOf(name), tag);
  }
}

TEST(TagLookUp, NamesNearAKnownOneFindNone) {
  const std::string withNul("a\0", 2);
  const std::string withNulInside("b\0r", 3);
  const char* const names[] = {"", "ab", "di", "divv", "annotation-xm", "annotation-xmll",
                               "foreignobjec", "foreignobjectt", "selectedcontenta",
                               "abcdefghijklmnopq", "A", "DIV"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(html5::tagOf(name), html5::Tag::unknown);
  }
  EXPECT_EQ(html5::tagOf(withNul), html5::Tag::unknown);
  EXPECT_EQ(html5::tagOf(withNulInside), html5::Tag::unknown);
  // A view into a longer text reads only its own bytes.
  const std::string longer = "tablex";
  EXPECT_EQ(html5::tagOf(std::string_view(longer).substr(0, 5)), html5::Tag::table);
  EXPECT_EQ(html5::tagOf(std::string_view(longer).substr(1, 2)), html5::Tag::unknown);
}

}  // namespace
