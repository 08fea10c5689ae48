// Room for large buffers. A buffer of many megabytes that is filled front to
// back takes a page fault for every 4 KiB page it touches; backed by huge
// pages it takes one per 2 MiB, which makes filling it several times faster.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

inline constexpr size_t kHugePageSize = size_t{2} << 20;
// Reservations from this size on are advised for huge pages.
inline constexpr size_t kHugePagesFrom = size_t{4} << 20;

// Asks the kernel to back the 2 MiB-aligned part of [data, data + size) with
// huge pages where it can. Only advice: nothing is touched, and nothing
// changes where huge pages are off or the call is refused.
inline void adviseHugePages(void* data, size_t size) {
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  const uintptr_t last = (start + size) & ~(kHugePageSize - 1);
#ifdef MADV_HUGEPAGE
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)first;
  (void)last;
#endif
}

// A fresh read-write anonymous mapping of `size` bytes (a multiple of the
// huge-page size) starting on a huge-page boundary and advised for huge
// pages, so that every 2 MiB of it can be one page. Nothing in it is touched.
// Throws std::bad_alloc when the system refuses. Unmap it with munmap.
char* mapHugePageAligned(size_t size);

// text.reserve(capacity), with huge-page advice for a large buffer.
inline void reserveLarge(std::string& text, size_t capacity) {
  if (capacity <= text.capacity()) return;
  text.reserve(capacity);
  if (text.capacity() >= kHugePagesFrom) adviseHugePages(text.data(), text.capacity());
}

}  // namespace base
