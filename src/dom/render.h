// Rendering a node straight into an output. The bytes collect in a fixed
// buffer that is handed on piece by piece, so the memory a rendering takes
// does not depend on its size; the bytes are exactly those of toString.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/callchain.h"
#include "dom/xmltree.h"

namespace dom {

class MarkupSink {
 public:
  // Receives the rendering in pieces, in order.
  using Consumer = void (*)(void* context, std::string_view piece);

  MarkupSink(Consumer consumer, void* context) noexcept : consumer_(consumer), context_(context) {}
  MarkupSink(const MarkupSink&) = delete;
  MarkupSink& operator=(const MarkupSink&) = delete;

  void append(std::string_view bytes) {
    if (bytes.size() <= kRoom - used_) {
      std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else {
      appendLong(bytes);
    }
  }
  void append(char c) {
    if (used_ == kRoom) flush();
    buffer_[used_++] = c;
  }
  void appendSpaces(size_t count);
  // Hands on what is buffered.
  void flush();
  // The levels the renderer records while it writes here, kept from one
  // rendering to the next.
  base::LevelRecords& levels() noexcept { return levels_; }

 private:
  static constexpr size_t kRoom = 32 * 1024;
  void appendLong(std::string_view bytes);

  Consumer consumer_;
  void* context_;
  base::LevelRecords levels_;
  size_t used_ = 0;
  char buffer_[kRoom];
};

// Renders `n` into `sink` (as toString does), without flushing it.
void renderMarkup(MarkupSink& sink, const XmlNode& n);

}  // namespace dom
