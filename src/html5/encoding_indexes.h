// The code point tables of the legacy encodings, in the Encoding standard's
// layout (an index of pointers computed by its decoders). The mappings
// themselves come from the C library's converters, asked once per table on
// first use, then patched where the standard reads a byte differently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "html5/encoding.h"

namespace html5 {

// A single-byte encoding's code points for the bytes 0x80 to 0xFF; 0 where
// the byte reads as an error.
using HighBytes = std::array<uint16_t, 128>;
const HighBytes& highBytesOf(Encoding encoding);

// An index: the code point for each pointer, 0 where it has none.
struct CodeIndex {
  const uint32_t* codePoints;
  size_t size;
  uint32_t at(size_t pointer) const { return pointer < size ? codePoints[pointer] : 0; }
};

CodeIndex jis0208Index();     // Shift_JIS, EUC-JP, ISO-2022-JP
CodeIndex jis0212Index();     // EUC-JP after 0x8F
CodeIndex gb18030Index();     // GBK and gb18030, two bytes
CodeIndex gb18030BmpRanges(); // gb18030's four-byte sequences below U+10000
CodeIndex big5Index();
CodeIndex eucKrIndex();

}  // namespace html5
