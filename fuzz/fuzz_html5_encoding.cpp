// Reads arbitrary bytes as a Content-Type value (up to the first line
// feed), a user's choice (up to the second) and a page (the rest): sniffing
// must settle on an encoding whatever the bytes, and decoding the page in
// every encoding must give valid UTF-8. The fast UTF-8 check is held to a
// plain one, and a page already valid UTF-8 must come back unchanged. The
// whole page is read too: a certain encoding is the one the document says,
// and a <meta> can only have chosen one a page may declare.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytebuffer.h"
#include "html5/encoding.h"
#include "html5/reader.h"

namespace {

// Well-formed UTF-8, one code point at a time.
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

std::string_view line(std::string_view& input) {
  const size_t end = input.find('\n');
  const std::string_view first = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view contentType = line(input);
  const std::string_view userChoice = line(input);
  const std::string_view page = input;

  const bool valid = isUtf8(page);
  if (html5::isValidUtf8(page) != valid) __builtin_trap();
  const size_t prefix = html5::validUtf8Prefix(page);
  if (prefix > page.size() || !isUtf8(page.substr(0, prefix)) || (valid && prefix != page.size())) {
    __builtin_trap();
  }

  const html5::SniffedEncoding sniffed = html5::sniffEncoding(page, userChoice, contentType);
  if (static_cast<size_t>(sniffed.encoding) >= html5::kEncodingCount || sniffed.bomBytes > page.size()) {
    __builtin_trap();
  }
  (void)html5::prescanEncoding(page);
  const base::ByteBuffer sniffedPage = html5::decodeToUtf8(base::ByteBuffer(page), sniffed.encoding, sniffed.bomBytes);
  if (!isUtf8(sniffedPage.view())) __builtin_trap();

  const html5::Document document = html5::readHtmlPage(base::ByteBuffer(page), userChoice, contentType);
  if (sniffed.confidence == html5::Confidence::certain && document.encoding != sniffed.encoding) __builtin_trap();
  if (document.encoding != sniffed.encoding &&
      (document.encoding == html5::Encoding::utf16le || document.encoding == html5::Encoding::utf16be ||
       document.encoding == html5::Encoding::xUserDefined)) {
    __builtin_trap();
  }

  for (size_t i = 0; i < html5::kEncodingCount; ++i) {
    const auto encoding = static_cast<html5::Encoding>(i);
    const base::ByteBuffer decoded = html5::decodeToUtf8(page, encoding);
    if (!isUtf8(decoded.view())) __builtin_trap();
    if (encoding == html5::Encoding::utf8 && valid && decoded.view() != page) __builtin_trap();
  }
  return 0;
}
