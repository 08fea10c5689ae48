#include <gtest/gtest.h>

#include <string>

#include "base/keyedhash.h"

namespace {

// The reference value published with SipHash-2-4: key 00..0f, message
// 00..0e. It checks the rounds and the final block that the table variant
// (1 and 3 rounds) shares.
TEST(KeyedHash, MatchesTheReferenceValue) {
  base::SipKey key{};
  std::string message;
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  key.k0 = 0x0706050403020100ULL;
  key.k1 = 0x0f0e0d0c0b0a0908ULL;
  base::SipHasher<2, 4> whole(key);
  whole.add(message);
  EXPECT_EQ(whole.finish(), 0xa129ca6149be45e5ULL);
}

// Pieces of any size hash as the bytes joined.
TEST(KeyedHash, PiecesHashAsTheWhole) {
  std::string text;
  for (int i = 0; i < 41; ++i) text += static_cast<char>('a' + i * 7 % 26);
  for (size_t length = 0; length <= text.size(); ++length) {
    const std::string_view bytes(text.data(), length);
    for (size_t cut = 0; cut <= length; ++cut) {
      base::TableHasher pieces(base::processHashKey());
      pieces.add(bytes.substr(0, cut));
      pieces.add(bytes.substr(cut, 3));
      pieces.add(bytes.substr(std::min(length, cut + 3)));
      ASSERT_EQ(pieces.finish(), base::keyedHash(bytes)) << length << " cut at " << cut;
    }
  }
  EXPECT_NE(base::keyedHash("a"), base::keyedHash("b"));
}

}  // namespace
