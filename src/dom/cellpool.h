// CellPool: memory for many small objects of one size. Cells are carved from
// chunks (64 KiB at first, doubling up to 2 MiB) and recycled through a free list, so making and releasing a
// node costs a few stores instead of a trip through the general allocator,
// and a cell carries no allocator header. Chunks are kept until the process
// ends. Not thread-safe, like the reference counts of the objects it serves.
//
// In sanitizer builds every cell comes from the general allocator instead, so
// that use after release and leaks of pooled objects stay visible.
#pragma once

#include <cstddef>

namespace dom {

class CellPool {
 public:
  // Cells are 8-byte aligned and hold at least one pointer.
  explicit constexpr CellPool(size_t cellSize) noexcept
      : cellSize_(cellSize < 8 ? 8 : (cellSize + 7) / 8 * 8) {}
  CellPool(const CellPool&) = delete;
  CellPool& operator=(const CellPool&) = delete;

  void* allocate();
  void release(void* cell) noexcept;

 private:
  struct FreeCell {
    FreeCell* next;
  };
  void addChunk();

  size_t cellSize_;
  FreeCell* free_ = nullptr;
  char* fresh_ = nullptr;     // next never-used cell of the newest chunk
  char* freshEnd_ = nullptr;  // end of the newest chunk
  void* chunks_ = nullptr;    // newest chunk; each chunk begins with a link to the previous one
  size_t nextChunkBytes_ = 64 * 1024;
};

}  // namespace dom
