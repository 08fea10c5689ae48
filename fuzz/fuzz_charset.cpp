// Reads arbitrary bytes as a Content-Type value (up to the first line feed)
// and a page (the rest): the declared character set must be one the
// converter takes, and what any converter makes of the page is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/charset.h"
#include "base/failure.h"

namespace {

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, surrogates or values past U+10FFFF.
bool isUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t value;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      value = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      value = b & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      value = value << 6 | (c & 0x3F);
    }
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

constexpr const char* kConverted[] = {"windows-1252", "shift_jis", "utf-16", "utf-16be", "iso-2022-jp", "gb18030"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view contentType = input.substr(0, split);
  const std::string_view page = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const std::string declared = app::detectCharset(contentType, page);
  try {
    (void)app::toUtf8(base::ByteBuffer(page), declared);
  } catch (const base::ValueError&) {
    __builtin_trap();  // a declaration found must be one the converter takes
  }
  for (const char* charset : kConverted) {
    const base::ByteBuffer converted = app::toUtf8(base::ByteBuffer(page), charset);
    if (!isUtf8(converted.view())) __builtin_trap();
  }
  return 0;
}
