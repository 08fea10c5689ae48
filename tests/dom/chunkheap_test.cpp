#include "dom/chunkheap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Block {
  unsigned char* at;
  size_t bytes;
  unsigned char fill;
};

bool keepsItsBytes(const Block& b) {
  return std::all_of(b.at, b.at + b.bytes, [&b](unsigned char c) { return c == b.fill; });
}

// Blocks of every size up to the largest (and past it) never overlap, keep
// what was written into them whatever is released around them, and the
// chunks go back once all their blocks are released.
TEST(ChunkHeap, BlocksStayApartAndChunksGoBackWhenEmpty) {
  dom::ChunkHeap heap(0);  // no spare chunks kept
  std::mt19937 random(5);
  std::vector<Block> live;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Well over one chunk's worth, so that several chunks are in use.
    for (int i = 0; i < 12000; ++i) {
      const size_t bytes = 1 + random() % (i % 50 == 0 ? 3 * dom::ChunkHeap::kLargestBlock : 600);
      auto* at = static_cast<unsigned char*>(heap.allocate(bytes));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % 8, 0u);
      const auto fill = static_cast<unsigned char>(random());
      std::memset(at, fill, bytes);
      live.push_back({at, bytes, fill});
    }
    std::shuffle(live.begin(), live.end(), random);
    // Release most of them, checking the others as we go.
    const size_t mostChunks = heap.chunkCount();
    if (mostChunks > 0) {  // zero where blocks come from the general heap
      EXPECT_GE(mostChunks, 2u);
    }
    while (live.size() > 500) {
      ASSERT_TRUE(keepsItsBytes(live.back()));
      heap.release(live.back().at, live.back().bytes);
      live.pop_back();
    }
    for (const Block& b : live) ASSERT_TRUE(keepsItsBytes(b));
    EXPECT_LE(heap.chunkCount(), mostChunks);
  }
  for (const Block& b : live) heap.release(b.at, b.bytes);
  // At most the chunk being filled stays (with nothing in it).
  EXPECT_LE(heap.chunkCount(), 1u);
}

// Emptied chunks are kept up to the limit and taken again before any new
// one is mapped.
TEST(ChunkHeap, KeepsSpareChunksForTheNextBlocks) {
  constexpr size_t kSpares = 3;
  dom::ChunkHeap heap(kSpares);
  // About eight chunks' worth of blocks.
  constexpr size_t kBytes = 4000;
  constexpr size_t kBlocks = 8 * dom::ChunkHeap::kChunkBytes / kBytes;
  std::vector<void*> blocks;
  for (size_t i = 0; i < kBlocks; ++i) blocks.push_back(heap.allocate(kBytes));
  const size_t inUse = heap.chunkCount();
  for (void* b : blocks) heap.release(b, kBytes);
  if (inUse == 0) GTEST_SKIP() << "blocks come from the general heap in this build";
  EXPECT_EQ(heap.spareCount(), kSpares);
  EXPECT_EQ(heap.chunkCount(), kSpares + 1);  // the spares and the chunk being filled

  // Nearly four chunks' worth again: the current chunk and the three spares.
  blocks.clear();
  const size_t almostFull = dom::ChunkHeap::kChunkBytes / kBytes - 1;
  for (size_t i = 0; i < 4 * almostFull; ++i) {
    blocks.push_back(heap.allocate(kBytes));
  }
  EXPECT_EQ(heap.chunkCount(), kSpares + 1);
  EXPECT_EQ(heap.spareCount(), 0u);
  for (void* b : blocks) heap.release(b, kBytes);
}

TEST(ChunkHeap, AnEmptiedCurrentChunkIsFilledAgainFromItsStart) {
  dom::ChunkHeap heap;
  void* first = heap.allocate(64);
  heap.release(first, 64);
  void* again = heap.allocate(64);
  if (heap.chunkCount() > 0) {  // (sanitizer builds use the general heap)
    EXPECT_EQ(again, first);
  }
  heap.release(again, 64);
}

// A fresh chunk is faulted in a part at a time as it fills, so that a heap
// holds little more than its blocks: the unfilled end of its last chunk is
// not resident.
TEST(ChunkHeap, FaultsInAChunkAsItFills) {
  dom::ChunkHeap heap(0);
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const auto residentPagesOf = [page](void* block) {
    auto* chunk = reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(block) &
                                                   ~(dom::ChunkHeap::kChunkBytes - 1));
    std::vector<unsigned char> resident(dom::ChunkHeap::kChunkBytes / page);
    if (::mincore(chunk, dom::ChunkHeap::kChunkBytes, resident.data()) != 0) return size_t{0};
    return static_cast<size_t>(std::count_if(resident.begin(), resident.end(),
                                             [](unsigned char r) { return (r & 1) != 0; }));
  };
  constexpr size_t kBytes = 1000;
  std::vector<void*> blocks{heap.allocate(kBytes)};
  if (heap.chunkCount() == 0) {
    heap.release(blocks[0], kBytes);
    GTEST_SKIP() << "blocks come from the general heap in this build";
  }
  const size_t partPages = dom::ChunkHeap::kFaultStep / page;
  EXPECT_LE(residentPagesOf(blocks[0]), partPages);
  EXPECT_LT(residentPagesOf(blocks[0]), dom::ChunkHeap::kChunkBytes / page);
  // Past the first part, the next one comes in, and the rest stays out.
  while (blocks.size() * kBytes < dom::ChunkHeap::kFaultStep + kBytes) {
    blocks.push_back(heap.allocate(kBytes));
  }
  EXPECT_EQ(heap.chunkCount(), 1u);
  const size_t resident = residentPagesOf(blocks[0]);
  EXPECT_GT(resident, partPages);
  EXPECT_LE(resident, 2 * partPages);
  for (void* b : blocks) heap.release(b, kBytes);
}

}  // namespace
