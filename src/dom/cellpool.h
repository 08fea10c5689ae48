// CellPool: memory for many small objects of one size. Cells are carved from
// chunks (64 KiB at first, doubling up to 2 MiB) and recycled through a free
// list, so making and releasing a node costs a few stores instead of a trip
// through the general allocator, and a cell carries no allocator header.
// Chunks are kept until the process ends. Not thread-safe, like the
// reference counts of the objects it serves.
//
// In sanitizer builds every cell comes from the general allocator instead, so
// that use after release and leaks of pooled objects stay visible.
#pragma once

#include <cstddef>

#include "dom/sanitized.h"

namespace dom {

class CellPool {
 public:
  // Cells are 8-byte aligned and hold at least one pointer.
  explicit constexpr CellPool(size_t cellSize) noexcept
      : cellSize_(cellSize < 8 ? 8 : (cellSize + 7) / 8 * 8),
        pooled_(!kUseGeneralAllocator && cellSize_ <= kFirstChunkBytes - kChunkHeader) {}
  CellPool(const CellPool&) = delete;
  CellPool& operator=(const CellPool&) = delete;

  void* allocate() {
    // The common cases stay inline: a recycled cell, or the next fresh one.
    if (!pooled_) return allocateElsewhere();
    if (free_ != nullptr) {
      FreeCell* cell = free_;
      free_ = cell->next;
      return cell;
    }
    if (static_cast<size_t>(freshEnd_ - fresh_) < cellSize_) return allocateElsewhere();
    void* cell = fresh_;
    fresh_ += cellSize_;
    return cell;
  }
  void release(void* cell) noexcept {
    if (cell == nullptr) return;
    if (!pooled_) {
      releaseElsewhere(cell);
      return;
    }
    auto* freed = static_cast<FreeCell*>(cell);
    freed->next = free_;
    free_ = freed;
  }

 private:
  struct FreeCell {
    FreeCell* next;
  };
  void addChunk();
  // A cell from a new chunk, or from the general allocator where cells are
  // not pooled; and the release of the latter.
  void* allocateElsewhere();
  void releaseElsewhere(void* cell) noexcept;

  // Chunks double from the first size to the last, so a large tree takes a
  // few dozen chunk allocations. Few matters: each request of this size makes
  // the general allocator sweep its lists of small freed blocks first.
  static constexpr size_t kFirstChunkBytes = 64 * 1024;
  static constexpr size_t kLastChunkBytes = 2 * 1024 * 1024;
  static constexpr size_t kChunkHeader = 8;  // the link, keeping cells 8-byte aligned

  size_t cellSize_;
  // False in sanitizer builds and for cells too large for a chunk: such cells
  // come from the general allocator.
  bool pooled_;
  FreeCell* free_ = nullptr;
  char* fresh_ = nullptr;     // next never-used cell of the newest chunk
  char* freshEnd_ = nullptr;  // end of the newest chunk
  void* chunks_ = nullptr;    // newest chunk; each chunk begins with a link to the previous one
  size_t nextChunkBytes_ = kFirstChunkBytes;
};

}  // namespace dom
