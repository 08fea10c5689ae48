#include "bytebuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <utility>

#include "check.h"
#include "filemapguard.h"
#include "freshmemory.h"

namespace base {
namespace {

constexpr size_t kSmallestBlock = 64;

size_t roundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

// The mapping at `block` made `newSize` bytes long, its pages kept where they
// are in memory. It grows in place when the address space after it is free;
// otherwise its page tables move to a new aligned place.
char* remapLarger(char* block, size_t oldSize, size_t newSize) {
  void* grown = ::mremap(block, oldSize, newSize, 0);
  if (grown != MAP_FAILED) return block;
  char* target = mapAligned(newSize);
  grown = ::mremap(block, oldSize, newSize, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (grown == MAP_FAILED) {
    ::munmap(target, newSize);
    throw std::bad_alloc();
  }
  return static_cast<char*>(grown);
}

void release(char* block, size_t capacity, bool fileMapped) noexcept {
  if (fileMapped) {
    unguardMapping(block);
    ::munmap(block, capacity);
  } else if (capacity >= ByteBuffer::kMappedFrom) {
    ::munmap(block, capacity);
  } else {
    std::free(block);
  }
}

}  // namespace

ByteBuffer::ByteBuffer(std::string_view bytes) { append(bytes); }

ByteBuffer ByteBuffer::mapFile(int fd, size_t size) {
  ByteBuffer mapped;
  if (size < kMappedFrom) return mapped;  // so growth leaves it for a mapping, never the heap
  void* block = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (block == MAP_FAILED) return mapped;
  if (!guardMapping(static_cast<char*>(block), size)) {
    ::munmap(block, size);
    return mapped;
  }
  mapped.data_ = static_cast<char*>(block);
  mapped.size_ = size;
  mapped.capacity_ = size;
  mapped.fileMapped_ = true;
  return mapped;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      fileMapped_(std::exchange(other.fileMapped_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    fileMapped_ = std::exchange(other.fileMapped_, false);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { clear(); }

void ByteBuffer::forget(size_t from, size_t to) const noexcept {
  if ((capacity_ < kMappedFrom && !fileMapped_) || to > capacity_) return;
  constexpr size_t kPage = 4096;
  const size_t first = roundUp(from, kPage);
  const size_t last = to / kPage * kPage;
  if (last > first) ::madvise(data_ + first, last - first, MADV_DONTNEED);
}

void ByteBuffer::clear() noexcept {
  if (data_ != nullptr) release(data_, capacity_, fileMapped_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  fileMapped_ = false;
}

char* ByteBuffer::tail(size_t count) {
  if (count > capacity_ - size_) grow(count);
  return data_ + size_;
}

void ByteBuffer::commit(size_t count) {
  if (count > capacity_ - size_) failCheck("count <= capacity - size", "commit past the room made");
  size_ += count;
}

void ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(tail(bytes.size()), bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ByteBuffer::grow(size_t count) {
  // Far beyond any memory; keeps the doubling below from overflowing.
  constexpr size_t kLargest = std::numeric_limits<size_t>::max() / 4;
  if (count > kLargest || size_ > kLargest - count) throw std::bad_alloc();
  // Doubling keeps the number of moves logarithmic in the final size.
  size_t wanted = std::max({size_ + count, capacity_ * 2, kSmallestBlock});
  if (wanted < kMappedFrom) {
    void* block = std::realloc(data_, wanted);
    if (block == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(block);
    capacity_ = wanted;
    return;
  }
  wanted = roundUp(wanted, kMappingAlignment);
  if (capacity_ >= kMappedFrom && !fileMapped_) {
    data_ = remapLarger(data_, capacity_, wanted);
  } else {
    // Leaving the heap (the one copy, of less than kMappedFrom bytes) or a
    // file's pages, which stay the file's: the bytes move into a mapping of
    // the buffer's own.
    char* block = mapAligned(wanted);
    if (size_ > 0) std::memcpy(block, data_, size_);
    release(data_, capacity_, fileMapped_);
    fileMapped_ = false;
    data_ = block;
  }
  capacity_ = wanted;
}

std::ostream& operator<<(std::ostream& out, const ByteBuffer& buffer) {
  return out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

}  // namespace base
