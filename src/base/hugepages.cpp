/*
 * Gets an aligned block by mapping one huge page more than asked and unmapping what sticks out.
 */
#include "hugepages.h"

#include <new>

namespace base {

char* mapHugePageAligned(size_t size) {
  const size_t padded = size + kHugePageSize;
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  // A start 1 MiB past a boundary moves up 1 MiB, which leaves 1 MiB of slack behind the block.
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  // Give back the slack before and after the aligned part.
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = aligned + size;
  if (start + padded > end) ::munmap(reinterpret_cast<void*>(end), start + padded - end);
  char* block = reinterpret_cast<char*>(aligned);
  adviseHugePages(block, size);
  return block;
}

}  // namespace base
