#include "dom/chunkheap.h"

#include <sys/mman.h>

#include <cstddef>
#include <new>

#include "base/hugepages.h"
#include "dom/sanitized.h"

namespace dom {

constinit ChunkHeap treeHeap;

// The chunk's first bytes: how many of its blocks are in use, or, for a
// spare chunk, the next spare.
struct ChunkHeap::Chunk {
  union {
    uint64_t live;
    Chunk* nextSpare;
  };
};

static_assert(ChunkHeap::kChunkBytes == base::kHugePageSize);

void ChunkHeap::retire(Chunk* chunk) noexcept {
  if (spares_ < spareLimit_) {
    chunk->nextSpare = spare_;
    spare_ = chunk;
    ++spares_;
    return;
  }
  ::munmap(chunk, kChunkBytes);
  --chunks_;
}

void ChunkHeap::startChunk() {
  // The chunk left behind is retired at once if nothing in it is in use any
  // more; otherwise its last block retires it.
  Chunk* behind = current_ != nullptr && current_->live == 0 ? current_ : nullptr;

  Chunk* next;
  if (spare_ != nullptr) {
    next = spare_;
    spare_ = spare_->nextSpare;
    --spares_;
  } else {
    // Aligned to its size, so that any block finds its chunk by rounding its
    // address down.
    next = reinterpret_cast<Chunk*>(base::mapHugePageAligned(kChunkBytes));
    // Filled front to back from here on: its pages are faulted in at once.
    base::prefaultForWriting(next, kChunkBytes);
    ++chunks_;
  }
  if (behind != nullptr) retire(behind);
  current_ = next;
  current_->live = 0;
  currentLive_ = &current_->live;
  fresh_ = reinterpret_cast<char*>(next) + sizeof(Chunk);
  freshEnd_ = reinterpret_cast<char*>(next) + kChunkBytes;
}

void* ChunkHeap::allocateElsewhere(size_t bytes) {
  if (kUseGeneralAllocator || bytes > kLargestBlock) return ::operator new(bytes);
  startChunk();
  void* block = fresh_;
  fresh_ += roundedSize(bytes);
  ++current_->live;
  return block;
}

void ChunkHeap::releaseElsewhere(void* block) noexcept { ::operator delete(block); }

void ChunkHeap::chunkEmptied(uint64_t* live) noexcept {
  static_assert(offsetof(Chunk, live) == 0);  // where release looks for it
  auto* chunk = reinterpret_cast<Chunk*>(live);
  if (chunk == current_) {
    // Empty again: its room is reused from the start.
    fresh_ = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    return;
  }
  retire(chunk);
}

}  // namespace dom
