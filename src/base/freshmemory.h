// Fresh memory for large buffers: anonymous mappings aligned to 2 MiB (the
// node heap finds a block's chunk by masking its address), and faulting in
// the pages of memory that is about to be filled.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace base {

inline constexpr size_t kMappingAlignment = size_t{2} << 20;

// Faults in the whole pages of [data, data + size) for writing, in one call
// instead of one fault per page as the bytes arrive: for fresh memory that
// is about to be filled anyway. Nothing changes where the system does not
// offer it.
inline void prefaultForWriting(void* data, size_t size) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif
  constexpr uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (start + size) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

// A fresh read-write anonymous mapping of `size` bytes (a multiple of
// kMappingAlignment) starting on a kMappingAlignment boundary. Nothing in it
// is touched. Throws std::bad_alloc when the system refuses. Unmap it with
// munmap.
char* mapAligned(size_t size);

}  // namespace base
