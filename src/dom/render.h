// Rendering a node straight into an output. The bytes collect in a fixed
// buffer that is handed on piece by piece, so the memory a rendering takes
// does not depend on its size; the bytes are exactly those of toString.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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

// The syntax a rendering is written in, with the same layout either way:
// `markup` replaces & < > " ' in text and writes an empty element as
// "<br />"; `html`, for trees read as browsers read them, writes what the
// HTML standard's serializer writes: & < > replaced in text, & " in
// attribute values, comments as they are, "<br>" for void elements and
// "<div></div>" for other empty ones.
enum class Syntax : uint8_t { markup, html };
void renderMarkup(MarkupSink& sink, const XmlNode& n, Syntax syntax);
// Appends the rendering of `n` in `syntax` to `result`.
void addMarkup(std::string& result, const XmlNode& n, Syntax syntax);

}  // namespace dom
