// Reads arbitrary bytes as a Content-Type value (up to the first line feed)
// and a page (the rest): the declared character set must be one the
// converter takes, and what any converter makes of the page is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/charset.h"
#include "base/failure.h"
#include "well_formed_utf8.h"

namespace {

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
    if (!isWellFormedUtf8(converted.view())) __builtin_trap();
  }
  return 0;
}
