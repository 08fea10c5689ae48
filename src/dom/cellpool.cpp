#include "dom/cellpool.h"

#include <new>

#include "dom/sanitized.h"

namespace dom {

namespace {

// Chunks double from the first size to the last, so a large tree takes a few
// dozen chunk allocations. Few matters: each request of this size makes the
// general allocator sweep its lists of small freed blocks first.
constexpr size_t kFirstChunkBytes = 64 * 1024;
constexpr size_t kLastChunkBytes = 2 * 1024 * 1024;
constexpr size_t kChunkHeader = 8;  // the link, keeping cells 8-byte aligned

}  // namespace

void* CellPool::allocate() {
  if (kUseGeneralAllocator || cellSize_ > kFirstChunkBytes - kChunkHeader) {
    return ::operator new(cellSize_);
  }
  if (free_ != nullptr) {
    FreeCell* cell = free_;
    free_ = cell->next;
    return cell;
  }
  if (fresh_ == nullptr || static_cast<size_t>(freshEnd_ - fresh_) < cellSize_) addChunk();
  void* cell = fresh_;
  fresh_ += cellSize_;
  return cell;
}

void CellPool::release(void* cell) noexcept {
  if (cell == nullptr) return;
  if (kUseGeneralAllocator || cellSize_ > kFirstChunkBytes - kChunkHeader) {
    ::operator delete(cell);
    return;
  }
  auto* freed = static_cast<FreeCell*>(cell);
  freed->next = free_;
  free_ = freed;
}

void CellPool::addChunk() {
  const size_t bytes = nextChunkBytes_;
  char* chunk = static_cast<char*>(::operator new(bytes));
  *reinterpret_cast<void**>(chunk) = chunks_;
  chunks_ = chunk;
  fresh_ = chunk + kChunkHeader;
  freshEnd_ = chunk + bytes;
  if (nextChunkBytes_ < kLastChunkBytes) nextChunkBytes_ *= 2;
}

}  // namespace dom
