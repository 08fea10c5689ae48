// SharedBytes: a byte buffer that no longer changes, shared by handles. A page
// read into a tree is held this way when the tree's long texts are left in
// place: each such text keeps the page alive rather than a copy of its part.
// The reader gives back the memory of the parts it has read and no text
// refers to, so page and tree are not held in full at the same time.
#pragma once

#include <utility>

#include "base/bytebuffer.h"
#include "base/ref.h"

namespace base {

struct SharedBytesObj : RefCounted {
  explicit SharedBytesObj(ByteBuffer&& taken) noexcept : bytes(std::move(taken)) {}
  const ByteBuffer bytes;  // bytes may be forgotten (ByteBuffer::forget), never changed
};
using SharedBytes = Ref<SharedBytesObj>;

inline SharedBytes shareBytes(ByteBuffer&& bytes) {
  return makeRef<SharedBytesObj>(std::move(bytes));
}

}  // namespace base
