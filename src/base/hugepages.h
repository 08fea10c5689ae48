// Room for large buffers. A buffer of many megabytes that is filled front to
// back takes a page fault for every 4 KiB page it touches; backed by huge
// pages it takes one per 2 MiB, which makes filling it several times faster
// on a machine of its own.
//
// Not so on a virtual machine that hands its free memory back to the host
// (free page reporting of blocks of 2 MiB and more): a fresh huge page is
// then such a handed-back block, which the host faults in and clears page by
// page before the guest clears it again, while 4 KiB pages mostly come from
// smaller free blocks the guest still holds. Measured on such a machine, for
// the first fill of a fresh process: a 200 MB body 0.71-0.82 s with huge
// pages against 0.21-0.24 s without, a 20 MB page's tree 0.29-0.42 s against
// 0.15-0.18 s. A program that runs once, like this one, meets exactly that
// case, so the advice is off: kAdviseHugePages decides it for every caller.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

inline constexpr size_t kHugePageSize = size_t{2} << 20;
inline constexpr bool kAdviseHugePages = false;
// Reservations from this size on are advised (see adviseHugePages).
inline constexpr size_t kHugePagesFrom = size_t{4} << 20;

// When kAdviseHugePages is set, asks the kernel to back the 2 MiB-aligned
// part of [data, data + size) with huge pages where it can. Only advice:
// nothing is touched, and nothing changes where huge pages are off or the
// call is refused.
inline void adviseHugePages(void* data, size_t size) {
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  const uintptr_t last = (start + size) & ~(kHugePageSize - 1);
#ifdef MADV_HUGEPAGE
  if (kAdviseHugePages && last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)first;
  (void)last;
#endif
}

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

// A fresh read-write anonymous mapping of `size` bytes (a multiple of the
// huge-page size) starting on a huge-page boundary and advised as
// adviseHugePages does, so that every 2 MiB of it can be one page. Nothing
// in it is touched. Throws std::bad_alloc when the system refuses. Unmap it with munmap.
char* mapHugePageAligned(size_t size);

// text.reserve(capacity), with the huge-page advice for a large buffer.
inline void reserveLarge(std::string& text, size_t capacity) {
  if (capacity <= text.capacity()) return;
  text.reserve(capacity);
  if (text.capacity() >= kHugePagesFrom) adviseHugePages(text.data(), text.capacity());
}

}  // namespace base
