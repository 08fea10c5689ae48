/*
 * Stores a text in one of four forms told apart by its last byte: inline, exact block, owned
 * string or shared slice. Replacements are built in a temporary and swapped in, so its destructor
 * frees the old form. Only an owned string grows in place.
 */
#include "dom/nodetext.h"

#include <new>

#include "base/copybytes.h"

#include "dom/chunkheap.h"

namespace dom {

NodeText::NodeText(std::string&& text) {
  if (text.size() < kAdoptFrom) {
    assign(text);
    return;
  }
  auto* adopted = new std::string(std::move(text));
  setHeap(adopted, adopted->size(), kHeapString);
}

void NodeText::share(base::SharedBytes owner, std::string_view bytes) {
  NodeText fresh;
  fresh.setHeap(new Slice{std::move(owner), bytes}, bytes.size(), kSharedSlice);
  swap(fresh);
}

void NodeText::append(std::string_view more) {
  if (more.empty()) return;
  if (bytes_[kTagByte] == kHeapString) {
    auto* text = static_cast<std::string*>(heapPointer());
    text->append(more);
    setHeap(text, text->size(), kHeapString);
    return;
  }
  const std::string_view old = view();
  auto* grown = new std::string();
  // 10 old bytes and 5 new reserve 30, leaving 15 spare.
  grown->reserve(2 * (old.size() + more.size()));
  grown->append(old);
  grown->append(more);
  NodeText fresh;
  fresh.setHeap(grown, grown->size(), kHeapString);
  swap(fresh);
}

// Frees nothing it overwrites, so it may run only on a text that owns no heap memory.
void NodeText::assign(std::string_view text) {
  if (text.size() <= kInlineCapacity) {
    base::copyBytes(bytes_, text.data(), text.size());
    // Three bytes give tag 12; a full 15 give 0.
    bytes_[kTagByte] = static_cast<unsigned char>(kInlineCapacity - text.size());
    return;
  }
  if (text.size() > kLengthMask) throw std::bad_alloc();
  char* block = static_cast<char*>(treeBlocks().allocate(text.size()));
  base::copyBytes(block, text.data(), text.size());
  setHeap(block, text.size(), kHeapChars);
}

void NodeText::release() noexcept {
  switch (bytes_[kTagByte]) {
    case kHeapChars:
      // The length must match the one allocated: above 4096 bytes the block goes back to the
      // general allocator.
      treeBlocks().release(heapPointer(), heapLength());
      break;
    case kHeapString:
      delete static_cast<std::string*>(heapPointer());
      break;
    case kSharedSlice:
      delete static_cast<Slice*>(heapPointer());
      break;
    default:
      break;
  }
  bytes_[kTagByte] = kInlineCapacity;
}

std::string_view NodeText::heapView() const noexcept {
  if (bytes_[kTagByte] == kHeapString) return *static_cast<const std::string*>(heapPointer());
  if (bytes_[kTagByte] == kSharedSlice) return static_cast<const Slice*>(heapPointer())->bytes;
  return std::string_view(static_cast<const char*>(heapPointer()), heapLength());
}

}  // namespace dom
