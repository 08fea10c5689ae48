/*
 * Bytes are appended at the end of one buffer and read from a position within it. Writers append a
 * view, or fill the room prepareWrite returns and then pass commitWrite the count filled. Readers
 * view, copy or move out what lies past the position.
 */
#include "stringstream.h"

#include <utility>

#include "check.h"

namespace base {

StringStream newStringStream(std::string_view text) {
  StringStream s = makeRef<StringStreamObj>();
  s->data.append(text);
  return s;
}

void write(StringStreamObj& stream, std::string_view bytes) { stream.data.append(bytes); }

char* prepareWrite(StringStreamObj& stream, int64_t count) {
  if (count < 0) failCheck("count >= 0", "prepareWrite needs a size");
  return stream.data.tail(static_cast<size_t>(count));
}

void commitWrite(StringStreamObj& stream, int64_t count) {
  if (count < 0) failCheck("count >= 0", "commitWrite needs a size");
  stream.data.commit(static_cast<size_t>(count));
}

void setPosition(StringStreamObj& stream, int64_t pos) {
  const auto size = static_cast<int64_t>(stream.data.size());
  // With 10 bytes, -3 becomes 0 and 25 becomes 10; unread relies on this, since substr throws past
  // the end.
  stream.pos = pos < 0 ? 0 : (pos > size ? size : pos);
}

std::string_view unread(const StringStreamObj& stream) {
  return stream.data.view().substr(static_cast<size_t>(stream.pos));
}

std::string readAll(StringStreamObj& stream) {
  std::string result(unread(stream));
  stream.pos = static_cast<int64_t>(stream.data.size());
  return result;
}

ByteBuffer takeAll(StringStreamObj& stream) {
  ByteBuffer result;
  if (stream.pos == 0) {
    result = std::move(stream.data);
  } else {
    result.append(unread(stream));
    stream.data.clear();
  }
  stream.pos = 0;
  return result;
}

}  // namespace base
