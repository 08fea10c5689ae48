#include "base/copybytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every length across the inline forms (0-3, 4-7, 8-16) and past them: the
// copy writes exactly the bytes asked for, and the comparison notices a
// difference at any position.
TEST(CopyBytes, CopiesExactlyTheBytesAskedFor) {
  const std::string source = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t n = 0; n <= 24; ++n) {
    SCOPED_TRACE(n);
    std::string target(32, '.');
    base::copyBytes(target.data() + 2, source.data(), n);
    EXPECT_EQ(target, std::string(2, '.') + source.substr(0, n) + std::string(30 - n, '.'));
  }
}

TEST(EqualBytes, FindsADifferenceAtEveryPosition) {
  const std::string a = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t n = 0; n <= 24; ++n) {
    SCOPED_TRACE(n);
    std::string b = a;
    EXPECT_TRUE(base::equalBytes(a.data(), b.data(), n));
    for (size_t at = 0; at < n; ++at) {
      b[at] = '#';
      EXPECT_FALSE(base::equalBytes(a.data(), b.data(), n)) << "difference at " << at;
      b[at] = a[at];
    }
    // A difference just past the length does not count.
    b[n] = '#';
    EXPECT_TRUE(base::equalBytes(a.data(), b.data(), n));
  }
}

}  // namespace
