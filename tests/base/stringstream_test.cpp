/*
 * Exercises a stream whose writes append to one buffer while reads go on from a separate position.
 * Peeking with unread leaves both alone, readAll moves the position to the end, and takeAll hands
 * the buffer out and leaves the stream empty.
 */
#include "base/stringstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(StringStream, WritesAtTheEndAndReadsFromThePosition) {
  base::StringStream s = base::newStringStream();
  write(*s, "hello ");
  write(*s, "world");
  EXPECT_EQ(base::readAll(*s), "hello world");
  EXPECT_EQ(base::readAll(*s), "");
  // Reading has dropped no bytes, so going back to 0 makes all eleven readable again.
  base::setPosition(*s, 0);
  EXPECT_EQ(base::unread(*s), "hello world");
  EXPECT_EQ(base::takeAll(*s), "hello world");
  EXPECT_EQ(base::readAll(*s), "");
}

TEST(StringStream, ReceivedBytesAreMovedOutLeavingTheStreamEmpty) {
  base::StringStream s = base::newStringStream("start ");
  char* room = base::prepareWrite(*s, 4000);
  std::memcpy(room, "received", 8);
  // Only 8 of the 4000 bytes asked for were filled; the commit says how many count, so unread ends
  // after "received".
  base::commitWrite(*s, 8);
  EXPECT_EQ(base::unread(*s), "start received");
  const char* stored = s->data.data();

  const base::ByteBuffer taken = base::takeAll(*s);
  EXPECT_EQ(taken, "start received");
  EXPECT_EQ(taken.data(), stored);  // the same bytes, not a copy
  EXPECT_EQ(base::unread(*s), "");
  EXPECT_EQ(s->pos, 0);
  EXPECT_EQ(s->data.capacity(), 0u);

  // The emptied stream takes bytes again.
  base::write(*s, "again");
  EXPECT_EQ(base::readAll(*s), "again");
}

TEST(StringStream, TakingFromAReadPositionGivesTheRest) {
  base::StringStream s = base::newStringStream("skip-rest");
  base::setPosition(*s, 5);
  EXPECT_EQ(base::takeAll(*s), "rest");
  EXPECT_EQ(base::unread(*s), "");
  // The five skipped bytes go as well, not just those handed out.
  EXPECT_EQ(s->data.size(), 0u);
}

TEST(StringStream, PositionsAreClampedToTheBytes) {
  base::StringStream s = base::newStringStream("abc");
  base::setPosition(*s, INT64_MAX);
  EXPECT_EQ(s->pos, 3);
  EXPECT_EQ(base::unread(*s), "");
  base::setPosition(*s, -5);
  EXPECT_EQ(base::unread(*s), "abc");
  base::setPosition(*s, 1);
  EXPECT_EQ(base::unread(*s), "bc");
  EXPECT_EQ(s->pos, 1);  // looking does not move the position
}

}  // namespace
