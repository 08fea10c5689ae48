#include "stringstream.h"

#include <algorithm>

#include "hugepages.h"

namespace base {

StringStream newStringStream(std::string text) {
  StringStream s = makeRef<StringStreamObj>();
  s->data = std::move(text);
  return s;
}

void write(StringStreamObj& stream, std::string_view bytes) {
  std::string& data = stream.data;
  // Grow geometrically, and let large buffers be backed by huge pages: a
  // body of many megabytes is then filled with far fewer page faults.
  if (bytes.size() > data.capacity() - data.size()) {
    reserveLarge(data, std::max(data.capacity() * 2, data.size() + bytes.size()));
  }
  data.append(bytes);
}

void setPosition(StringStreamObj& stream, int64_t pos) {
  const auto size = static_cast<int64_t>(stream.data.size());
  stream.pos = pos < 0 ? 0 : (pos > size ? size : pos);
}

std::string_view unread(const StringStreamObj& stream) {
  return std::string_view(stream.data).substr(static_cast<size_t>(stream.pos));
}

std::string readAll(StringStreamObj& stream) {
  std::string result(unread(stream));
  stream.pos = static_cast<int64_t>(stream.data.size());
  return result;
}

std::string takeAll(StringStreamObj& stream) {
  if (stream.pos != 0) return readAll(stream);
  std::string result = std::move(stream.data);
  stream.data.clear();
  stream.pos = 0;
  return result;
}

}  // namespace base
