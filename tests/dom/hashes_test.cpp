#include <gtest/gtest.h>

#include <string>

#include "dom/hashes.h"

namespace {

// Known values. Bytes above 0x7F must enter the hash as unsigned values,
// both in whole blocks and in the tail.
TEST(Hashes, MurmurKnownValues) {
  struct Row {
    const char* name;
    std::string input;
    uint32_t expected;
  } rows[] = {
      {"empty", "", 0x00000000U},
      {"abc", "abc", 0xB3DD93FAU},
      {"one full block", "abcd", 0x43ED676AU},
      {"block and tail", "Hello, world!", 0xC0363E43U},
      {"pangram", "The quick brown fox jumps over the lazy dog", 0x2E4FF723U},
      {"high byte, tail of one", "\xff", 0xFD6CF10DU},
      {"high bytes, tail of three", "\x80\x81\xfe", 0xD280F380U},
      {"high bytes, block", "\xe9t\xe9\xff", 0x521B6903U},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(dom::murmurHash(row.input), row.expected);
    EXPECT_EQ(dom::hash(row.input), row.expected);
  }
}

TEST(Hashes, OneAtATimeFoldsCaseAndStyle) {
  // The one-at-a-time hash of "a" (see the known values in base).
  EXPECT_EQ(dom::hashIgnoreCase("a"), 0x6CA2E9442ull);
  EXPECT_EQ(dom::hashIgnoreCase("A"), 0x6CA2E9442ull);
  EXPECT_EQ(dom::hashIgnoreStyle("_A_"), 0x6CA2E9442ull);
  EXPECT_EQ(dom::hashIgnoreCase(""), 0U);

  EXPECT_EQ(dom::hashIgnoreCase("Content-Type"), dom::hashIgnoreCase("content-type"));
  EXPECT_NE(dom::hashIgnoreCase("foo_bar"), dom::hashIgnoreCase("foobar"));
  EXPECT_EQ(dom::hashIgnoreStyle("Foo_Bar"), dom::hashIgnoreStyle("foobar"));
  EXPECT_EQ(dom::hashIgnoreStyle("foobar"), dom::hashIgnoreCase("foobar"));
  // Only ASCII letters fold: 0xC9 and 0xE9 stay apart.
  EXPECT_NE(dom::hashIgnoreCase("\xc9"), dom::hashIgnoreCase("\xe9"));
}

// 64-bit arithmetic keeps bits that a 32-bit computation would drop.
TEST(Hashes, OneAtATimeIsComputedInSixtyFourBits) {
  const std::string longKey(64, 'z');
  EXPECT_GT(dom::hashIgnoreCase(longKey), 0xFFFFFFFFULL);
}

}  // namespace
