#include "dom/chunkheap.h"

#include <sys/mman.h>

#include <cstddef>
#include <new>

#include "base/freshmemory.h"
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

static_assert(ChunkHeap::kChunkBytes == base::kMappingAlignment);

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
    next = reinterpret_cast<Chunk*>(base::mapAligned(kChunkBytes));
    ++chunks_;
  }
  if (behind != nullptr) retire(behind);
  current_ = next;
  current_->live = 0;
  currentLive_ = &current_->live;
  fresh_ = reinterpret_cast<char*>(next) + sizeof(Chunk);
  freshEnd_ = reinterpret_cast<char*>(next);
  chunkEnd_ = reinterpret_cast<char*>(next) + kChunkBytes;
  faultNextPart();
}

void ChunkHeap::faultNextPart() noexcept {
  // Filled front to back: its pages are faulted in a part at a time rather
  // than one fault per page (a spare chunk's are in already, and the call
  // finds nothing to do).
  static_assert(kChunkBytes % kFaultStep == 0 && kFaultStep >= kLargestBlock);
  base::prefaultForWriting(freshEnd_, kFaultStep);
  freshEnd_ += kFaultStep;
}

void* ChunkHeap::allocateElsewhere(size_t bytes) {
  if (kUseGeneralAllocator || bytes > kLargestBlock) return ::operator new(bytes);
  const size_t size = roundedSize(bytes);
  if (current_ != nullptr && static_cast<size_t>(chunkEnd_ - fresh_) >= size) {
    faultNextPart();  // a block never needs more than one part (kFaultStep >= kLargestBlock)
  } else {
    startChunk();
  }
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
