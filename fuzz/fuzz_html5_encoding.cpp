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
#include "well_formed_utf8.h"

namespace {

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

  const bool valid = isWellFormedUtf8(page);
  if (html5::isValidUtf8(page) != valid) __builtin_trap();
  const size_t prefix = html5::validUtf8Prefix(page);
  if (prefix > page.size() || !isWellFormedUtf8(page.substr(0, prefix)) || (valid && prefix != page.size())) {
    __builtin_trap();
  }

  const html5::SniffedEncoding sniffed = html5::sniffEncoding(page, userChoice, contentType);
  if (static_cast<size_t>(sniffed.encoding) >= html5::kEncodingCount || sniffed.bomBytes > page.size()) {
    __builtin_trap();
  }
  (void)html5::prescanEncoding(page);
  const base::ByteBuffer sniffedPage = html5::decodeToUtf8(base::ByteBuffer(page), sniffed.encoding, sniffed.bomBytes);
  if (!isWellFormedUtf8(sniffedPage.view())) __builtin_trap();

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
    if (!isWellFormedUtf8(decoded.view())) __builtin_trap();
    if (encoding == html5::Encoding::utf8 && valid && decoded.view() != page) __builtin_trap();
  }
  return 0;
}
