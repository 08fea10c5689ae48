/*
 * Supplies cells when the inline paths cannot, from a new chunk or the general allocator.
 */
#include "dom/cellpool.h"

#include <new>

#include "dom/sanitized.h"

namespace dom {

void* CellPool::allocateElsewhere() {
  if (!pooled_) return ::operator new(cellSize_);
  addChunk();
  // No size check is needed: pooled_ is set only when a cell fits even the smallest chunk.
  void* cell = fresh_;
  fresh_ += cellSize_;
  return cell;
}

void CellPool::releaseElsewhere(void* cell) noexcept { ::operator delete(cell); }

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
