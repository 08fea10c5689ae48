// The frontier's queue against a plain deque: the same entries in the same
// order through any mix of pushes, takes from the front and look-aheads,
// with only its two ends in memory and the rest in its file.
#include "app/frontier_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <random>
#include <string>

#include "failure_assertions.h"
#include "temp_dir.h"

namespace {

app::CrawlEntry entryNumber(size_t n) {
  // Lengths from 0 to a few hundred bytes, so that entries straddle the
  // pieces the file is read in.
  return {"http://h/" + std::string(n % 301, static_cast<char>('a' + n % 26)) + std::to_string(n),
          static_cast<int64_t>(n % 7), static_cast<uint32_t>(n * 2654435761u), n % 5 == 0};
}

void expectSame(const app::CrawlEntry& got, const app::CrawlEntry& expected) {
  EXPECT_EQ(got.url, expected.url);
  EXPECT_EQ(got.depth, expected.depth);
  EXPECT_EQ(got.anchor, expected.anchor);
  EXPECT_EQ(got.file, expected.file);
}

TEST(AppFrontierQueue, KeepsOrderThroughAnyMixOfPushesAndTakes) {
  struct Row {
    const char* name;
    size_t memoryEntries;
    int pushWeight;  // out of 10: how often a step pushes rather than takes
  };
  const Row rows[] = {
      {"one entry at each end", 1, 6},
      {"a few at each end, growing", 3, 7},
      {"a few at each end, shrinking", 3, 4},
      {"many at each end", 200, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    app::FrontierQueue queue(row.memoryEntries);
    std::deque<app::CrawlEntry> expected;
    std::mt19937 random(static_cast<unsigned>(row.memoryEntries * 31 + row.pushWeight));
    size_t pushed = 0;
    size_t mostInMemory = 0;
    for (int step = 0; step < 20000; ++step) {
      const int roll = static_cast<int>(random() % 10);
      if (roll < row.pushWeight || expected.empty()) {
        queue.push(entryNumber(pushed));
        expected.push_back(entryNumber(pushed));
        ++pushed;
      } else {
        // Take one of the first few, as the frontier passes over a host
        // that must wait.
        const size_t loaded = queue.loadFront(4);
        ASSERT_EQ(loaded, std::min<size_t>(4, expected.size()));
        const size_t index = random() % loaded;
        for (size_t i = 0; i < loaded; ++i) expectSame(queue.at(i), expected[i]);
        expectSame(queue.take(index), expected[index]);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(index));
      }
      ASSERT_EQ(queue.size(), expected.size());
      mostInMemory = std::max(mostInMemory, queue.inMemory());
    }
    while (!expected.empty()) {
      ASSERT_EQ(queue.loadFront(1), 1u);
      expectSame(queue.take(0), expected.front());
      expected.pop_front();
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.loadFront(1), 0u);
    // Both ends together, and a front filled from the file while a look-ahead wants more.
    EXPECT_LE(mostInMemory, 3 * row.memoryEntries + 4);
  }
}

TEST(AppFrontierQueue, HoldsAMillionEntriesWithOnlyItsEndsInMemory) {
  app::FrontierQueue queue;
  constexpr size_t kEntries = 1000000;
  for (size_t i = 0; i < kEntries; ++i) queue.push({"http://h/page-" + std::to_string(i), 0, 0, false});
  EXPECT_EQ(queue.size(), kEntries);
  EXPECT_LT(queue.inMemory(), 2 * app::FrontierQueue::kMemoryEntries);
  for (size_t i = 0; i < kEntries; ++i) {
    ASSERT_EQ(queue.loadFront(1), 1u);
    ASSERT_EQ(queue.take(0).url, "http://h/page-" + std::to_string(i));
    ASSERT_LE(queue.inMemory(), 3 * app::FrontierQueue::kMemoryEntries);
  }
  EXPECT_TRUE(queue.empty());
}

TEST(AppFrontierQueue, MovesWithItsFile) {
  app::FrontierQueue first(2);
  for (size_t n = 0; n < 20; ++n) first.push(entryNumber(n));
  app::FrontierQueue second(std::move(first));
  app::FrontierQueue third(2);
  third.push(entryNumber(99));
  third = std::move(second);
  for (size_t n = 20; n < 25; ++n) third.push(entryNumber(n));
  for (size_t n = 0; n < 25; ++n) {
    ASSERT_EQ(third.loadFront(1), 1u);
    expectSame(third.take(0), entryNumber(n));
  }
  EXPECT_TRUE(third.empty());
}

TEST(AppFrontierQueue, NamesTheDirectoryItCannotUse) {
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  testsupport::TempDir dir;
  const std::string missing = dir.file("no-such-dir");
  ::setenv("TMPDIR", missing.c_str(), 1);
  app::FrontierQueue queue(2);
  for (size_t n = 0; n < 3; ++n) queue.push(entryNumber(n));  // two at the front, one at the back
  EXPECT_FAILURE(queue.push(entryNumber(3)), "IOError",
                 "a temporary file for the crawl's frontier in " + missing + ": No such file or directory");
  if (before != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
