// ChunkHeap: memory for the many small blocks of a tree (nodes, attribute
// tables, children arrays, attribute records, texts). Blocks are cut one after another from 2 MiB
// chunks aligned to their size (base/freshmemory.h): a block carries no
// header and is rounded only to 8 bytes. Each chunk counts its blocks still
// in use and goes back to the system when the count falls to zero, so a
// tree's blocks return when the tree goes, without a search for free room.
// Freed room inside a chunk is not reused before the whole chunk is free,
// which suits trees: they are built once and released as a whole (a program
// that kept one node of each tree would keep that node's chunk). A few
// empty chunks are kept for the next tree, so that a program reading page
// after page does not map and clear fresh memory for each one.
//
// Larger blocks come from the general allocator, and so does every block in
// sanitizer builds, so that overruns and use after release stay visible.
// Not thread-safe, like the reference counts of the objects it serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "dom/sanitized.h"

namespace dom {

class ChunkHeap {
 public:
  // Blocks above this size come from the general allocator.
  static constexpr size_t kLargestBlock = 4096;
  static constexpr size_t kChunkBytes = size_t{2} << 20;
  // Empty chunks kept for reuse rather than given back at once, by default:
  // enough for the tree of a page of several megabytes.
  static constexpr size_t kSpareChunks = 32;
  // A fresh chunk's pages are faulted in this much at a time, as it fills:
  // in few calls, but without holding the unfilled end of the last chunk.
  static constexpr size_t kFaultStep = size_t{512} << 10;

  // `spareChunks`: how many empty chunks to keep for reuse.
  explicit constexpr ChunkHeap(size_t spareChunks = kSpareChunks) noexcept
      : spareLimit_(spareChunks) {}
  ChunkHeap(const ChunkHeap&) = delete;
  ChunkHeap& operator=(const ChunkHeap&) = delete;

  // Every block takes its size rounded up to a multiple of 8, and is 8-byte
  // aligned: a caller may as well ask for the rounded size and use all of it.
  static constexpr size_t roundedSize(size_t bytes) { return (bytes + 7) & ~size_t{7}; }

  // `bytes` > 0.
  void* allocate(size_t bytes) {
    // The common case stays inline: the next room of the current chunk.
    const size_t size = roundedSize(bytes);
    if (kUseGeneralAllocator || bytes > kLargestBlock ||
        static_cast<size_t>(freshEnd_ - fresh_) < size) {
      return allocateElsewhere(bytes);
    }
    void* block = fresh_;
    fresh_ += size;
    ++*currentLive_;
    return block;
  }
  // `bytes` must be the size the block was allocated with.
  void release(void* block, size_t bytes) noexcept {
    // The common case stays inline too: a chunk that still has blocks in use.
    if (kUseGeneralAllocator || bytes > kLargestBlock || block == nullptr) {
      releaseElsewhere(block);
      return;
    }
    // A chunk begins with its count of blocks in use.
    auto* live =
        reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(block) & ~(kChunkBytes - 1));
    if (--*live == 0) chunkEmptied(live);
  }

  // Chunks currently held, in use or spare (for tests).
  size_t chunkCount() const noexcept { return chunks_; }
  // Empty chunks held for reuse (for tests).
  size_t spareCount() const noexcept { return spares_; }

 private:
  struct Chunk;
  void startChunk();
  // Keeps an empty chunk as a spare, or gives it back when there are enough.
  void retire(Chunk* chunk) noexcept;
  // A block from the next part of the current chunk, a new chunk, or the
  // general allocator.
  void* allocateElsewhere(size_t bytes);
  // Faults in the next part of the current chunk, past freshEnd_.
  void faultNextPart() noexcept;
  // A block of the general allocator, or null.
  static void releaseElsewhere(void* block) noexcept;
  // The chunk whose count of blocks in use is at `live` has none left.
  void chunkEmptied(uint64_t* live) noexcept;

  Chunk* current_ = nullptr;
  uint64_t* currentLive_ = nullptr;  // the current chunk's count of blocks in use
  char* fresh_ = nullptr;     // next free byte of the current chunk
  char* freshEnd_ = nullptr;  // end of the current chunk's faulted part
  char* chunkEnd_ = nullptr;  // end of the current chunk
  size_t chunks_ = 0;
  Chunk* spare_ = nullptr;  // empty chunks, linked through their first word
  size_t spares_ = 0;
  size_t spareLimit_;
};

// The heap the tree's blocks come from.
extern constinit ChunkHeap treeHeap;
inline ChunkHeap& treeBlocks() noexcept { return treeHeap; }

// A base that makes `new T` and `delete` of a T use the tree heap. An object
// of another size (a class derived from T) goes to the general allocator.
template <class T>
struct InTreeHeap {
  static void* operator new(size_t size) {
    return size == sizeof(T) ? treeBlocks().allocate(size) : ::operator new(size);
  }
  static void operator delete(void* object, size_t size) noexcept {
    if (size == sizeof(T)) {
      treeBlocks().release(object, size);
    } else {
      ::operator delete(object);
    }
  }
};

}  // namespace dom
