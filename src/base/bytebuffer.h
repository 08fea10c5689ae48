// A growable run of bytes with one owner, written at its end and moved, never
// copied, from holder to holder. Response bodies are received straight into
// its free tail and handed on to the page reader as they are.
//
// Growth never copies what is already there once the buffer is large: small
// buffers live on the heap, and from kMappedFrom on the bytes sit in their own
// anonymous mapping, which grows by remapping (the kernel moves page tables,
// not bytes). The part of a mapping past the written bytes is never touched,
// so it costs address space but no memory.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace base {

class ByteBuffer {
 public:
  // Capacities from this size on are anonymous mappings; below it, heap blocks.
  static constexpr size_t kMappedFrom = size_t{1} << 20;

  ByteBuffer() noexcept = default;
  explicit ByteBuffer(std::string_view bytes);
  // The first `size` bytes of the regular file open as `fd`, mapped for
  // reading rather than copied: the bytes are the file's pages in the page
  // cache, and only the pages read are ever touched. The mapping is guarded
  // (filemapguard.h): should the file shrink meanwhile, the lost bytes read
  // as zeros. Empty for sizes below kMappedFrom, which are read as fast,
  // and when the file can't be mapped: the caller reads it then.
  // Writing at the tail first copies the bytes into memory of the buffer's own.
  static ByteBuffer mapFile(int fd, size_t size);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  const char* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data_ == nullptr ? "" : data_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads like a text

  // Makes room for at least `count` bytes after the end and returns where
  // they go. They become part of the buffer only through commit; until then
  // their content is unspecified and the next tail or append may replace it.
  char* tail(size_t count);
  // Takes `count` bytes written at tail() into the buffer. `count` must not
  // exceed the room the last tail() call made.
  void commit(size_t count);
  void append(std::string_view bytes);
  // Empties the buffer and gives its memory back.
  void clear() noexcept;
  // Gives back the memory of the whole pages within [from, to), for bytes
  // nobody will read again: an anonymous mapping then reads zeros there, a
  // file's mapping its bytes again, a heap buffer is left as it is. Size and
  // capacity do not change.
  void forget(size_t from, size_t to) const noexcept;
  // Whether the bytes are a file's mapping, which forget gives back without
  // losing them.
  bool isFileMapped() const noexcept { return fileMapped_; }

 private:
  void grow(size_t needed);

  char* data_ = nullptr;  // nullptr exactly when capacity_ is 0
  size_t size_ = 0;       // bytes written; size_ <= capacity_
  size_t capacity_ = 0;   // >= kMappedFrom: a mapping of that many bytes; else a heap block
  bool fileMapped_ = false;  // a file's mapping, read-only, capacity_ == size_
};

inline bool operator==(const ByteBuffer& buffer, std::string_view text) noexcept {
  return buffer.view() == text;
}

// The bytes as they are (so test failures show the content).
std::ostream& operator<<(std::ostream& out, const ByteBuffer& buffer);

}  // namespace base
