// An in-memory byte stream: a growable buffer written at its end, with a read
// position that can be set back to 0. Page text is read from one and response
// bodies are collected in one, received straight into its free tail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bytebuffer.h"
#include "ref.h"

namespace base {

struct StringStreamObj : RefCounted {
  ByteBuffer data;  // every byte written so far
  int64_t pos = 0;  // next byte to read; 0 <= pos <= data.size()
};
using StringStream = Ref<StringStreamObj>;

StringStream newStringStream(std::string_view text = {});

// Appends at the end; the read position does not move.
void write(StringStreamObj& stream, std::string_view bytes);
// Writing without a copy in between: room for at least `count` bytes at the
// end, to be filled by the caller, and then the number of them filled, which
// become part of the stream. Until committed they are not part of it.
char* prepareWrite(StringStreamObj& stream, int64_t count);
void commitWrite(StringStreamObj& stream, int64_t count);

// Clamped to [0, size].
void setPosition(StringStreamObj& stream, int64_t pos);
// Everything from the read position to the end; the position moves to the end.
std::string readAll(StringStreamObj& stream);
// As readAll, but moves the bytes out instead of copying them when the read
// position is 0. The stream is left empty either way.
ByteBuffer takeAll(StringStreamObj& stream);
// The unread bytes, without moving the read position.
std::string_view unread(const StringStreamObj& stream);

}  // namespace base
