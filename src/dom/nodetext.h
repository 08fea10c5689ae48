// NodeText: the text (or tag) of a node in 16 bytes. Up to 15 bytes live in
// the record itself, which covers tags and most whitespace runs; a longer
// text has a heap block of exactly its size; a long text handed over as a
// std::string keeps that string's buffer, and one left in a shared page
// keeps the page alive, so megabytes of text cost no copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/sharedbytes.h"

namespace dom {

class NodeText {
 public:
  NodeText() noexcept { bytes_[kTagByte] = kInlineCapacity; }
  explicit NodeText(std::string_view text) { assign(text); }
  // Takes the string's buffer when the text is long, copies it otherwise.
  explicit NodeText(std::string&& text);
  NodeText(const NodeText&) = delete;
  NodeText& operator=(const NodeText&) = delete;
  ~NodeText() {
    if (bytes_[kTagByte] > kInlineCapacity) release();  // nothing to free for an inline text
  }

  // The bytes stay valid until the text is replaced or destroyed.
  std::string_view view() const noexcept {
    const uint8_t tag = bytes_[kTagByte];
    if (tag <= kInlineCapacity) {
      return std::string_view(reinterpret_cast<const char*>(bytes_), kInlineCapacity - tag);
    }
    return heapView();
  }

  // Replaces the text with a copy of `text`.
  void copy(std::string_view text) {
    NodeText fresh(text);
    swap(fresh);
  }
  // Replaces the text with `text`, taking its buffer when it is long.
  void take(std::string&& text) {
    NodeText fresh(std::move(text));
    swap(fresh);
  }
  // Replaces the text with `bytes`, which lie in `owner`'s buffer and stay
  // there: the text holds the owner instead of a copy.
  void share(base::SharedBytes owner, std::string_view bytes);
  // Appends `more` (which must not lie in this text). The text becomes a
  // string of its own with room to spare, so that appending again and
  // again costs in proportion to what is appended.
  void append(std::string_view more);

 private:
  static constexpr size_t kInlineCapacity = 15;
  static constexpr size_t kTagByte = 15;
  // Below 16 the last byte is 15 minus the inline length; these mark the
  // two heap forms, whose pointer takes bytes 0-7 and length bytes 8-14.
  static constexpr uint8_t kHeapChars = 0xFF;   // a block of exactly the text's bytes
  static constexpr uint8_t kHeapString = 0xFE;  // an adopted std::string
  static constexpr uint8_t kSharedSlice = 0xFD;  // a Slice, below
  static constexpr uint64_t kLengthMask = (uint64_t{1} << 56) - 1;
  // Texts from this size on are adopted rather than copied.
  static constexpr size_t kAdoptFrom = 4096;

  struct Slice {
    base::SharedBytes owner;
    std::string_view bytes;
  };

  void assign(std::string_view text);
  void release() noexcept;
  std::string_view heapView() const noexcept;
  void swap(NodeText& other) noexcept {
    unsigned char held[16];
    std::memcpy(held, bytes_, 16);
    std::memcpy(bytes_, other.bytes_, 16);
    std::memcpy(other.bytes_, held, 16);
  }
  void setHeap(const void* pointer, uint64_t length, uint8_t tag) noexcept {
    const uint64_t lengthAndTag = (length & kLengthMask) | (uint64_t{tag} << 56);
    std::memcpy(bytes_, &pointer, sizeof pointer);
    std::memcpy(bytes_ + 8, &lengthAndTag, sizeof lengthAndTag);
  }
  void* heapPointer() const noexcept {
    void* pointer;
    std::memcpy(&pointer, bytes_, sizeof pointer);
    return pointer;
  }
  uint64_t heapLength() const noexcept {
    uint64_t lengthAndTag;
    std::memcpy(&lengthAndTag, bytes_ + 8, sizeof lengthAndTag);
    return lengthAndTag & kLengthMask;
  }

  alignas(8) unsigned char bytes_[16] = {};
};

static_assert(sizeof(NodeText) == 16);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the tag byte is the length's top byte");

}  // namespace dom
