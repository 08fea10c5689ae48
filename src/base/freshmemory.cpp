/*
 * Gets an aligned mapping by asking for 2 MiB too much and unmapping what lies outside the aligned
 * part.
 */
#include "freshmemory.h"

#include <new>

namespace base {

char* mapAligned(size_t size) {
  const size_t padded = size + kMappingAlignment;
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  // Rounds up: a start at 5 MiB gives 6 MiB, leaving 1 MiB of slack on either side.
  const uintptr_t aligned = (start + kMappingAlignment - 1) & ~(kMappingAlignment - 1);
  // Give back the slack before and after the aligned part.
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = aligned + size;
  if (start + padded > end) ::munmap(reinterpret_cast<void*>(end), start + padded - end);
  return reinterpret_cast<char*>(aligned);
}

}  // namespace base
