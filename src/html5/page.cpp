// Reading a whole page: its encoding found, the page decoded and read, and
// read once more from the start when a <meta> past the prescan's reach
// changes a tentative encoding. A page that is valid UTF-8 and read as
// UTF-8 is read in place, so the tree's texts may be slices of it.
#include <string_view>
#include <utility>

#include "base/sharedbytes.h"
#include "html5/encoding.h"
#include "html5/reader.h"

namespace html5 {
namespace {

struct DecodedPage {
  base::SharedBytes bytes;
  std::string_view utf8;  // within bytes
};

// `page` (kept for another reading) in `encoding`, after `bomBytes`.
DecodedPage decodePage(const base::SharedBytes& page, Encoding encoding, size_t bomBytes) {
  const std::string_view bytes = page->bytes.view().substr(bomBytes);
  if (encoding == Encoding::utf8 && isValidUtf8(bytes)) return {page, bytes};
  base::SharedBytes decoded = base::shareBytes(decodeToUtf8(bytes, encoding));
  const std::string_view utf8 = decoded->bytes.view();
  return {std::move(decoded), utf8};
}

}  // namespace

Document readHtmlPage(base::ByteBuffer&& page, std::string_view userChoice, std::string_view contentType,
                      TokenizerThread thread) {
  const SniffedEncoding sniffed = sniffEncoding(page.view(), userChoice, contentType);
  base::SharedBytes original = base::shareBytes(std::move(page));
  Encoding changed;
  {
    // The first tree and its decoding are gone before a second is built.
    const DecodedPage decoded = decodePage(original, sniffed.encoding, sniffed.bomBytes);
    // A certain encoding is never changed: a page decoded into a copy of
    // its own is not needed for another reading.
    if (sniffed.confidence == Confidence::certain) original = nullptr;
    // What this reading will not read again goes back as it proceeds, unless
    // a second reading needs the bytes as they are.
    const bool readAgainFromHere = original != nullptr && decoded.bytes == original &&
                                   !original->bytes.isFileMapped();
    ReadResult first = readHtml(decoded.bytes, decoded.utf8, {sniffed.encoding, sniffed.confidence},
                                readAgainFromHere ? PageBytes::kept : PageBytes::mayGoBack, thread);
    if (!first.changeEncodingTo || original == nullptr) {
      first.document.encoding = sniffed.encoding;
      return std::move(first.document);
    }
    changed = *first.changeEncodingTo;
  }
  const DecodedPage decoded = decodePage(original, changed, sniffed.bomBytes);
  ReadResult second =
      readHtml(decoded.bytes, decoded.utf8, {changed, Confidence::certain}, PageBytes::mayGoBack, thread);
  second.document.encoding = changed;
  return std::move(second.document);
}

}  // namespace html5
