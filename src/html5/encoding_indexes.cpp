// Each table is built by handing the C library's converter every byte
// sequence the standard's decoder would look up, one at a time, and is kept
// for the rest of the run (function statics: built once even when threads
// race to it). A sequence the converter can't read, or reads as more than
// one code point, has no entry.
#include "html5/encoding_indexes.h"

#include <iconv.h>

#include <array>
#include <cstring>
#include <vector>

namespace html5 {
namespace {

class Converter {
 public:
  explicit Converter(const char* from) : handle_(iconv_open("UTF-32LE", from)) {}
  ~Converter() {
    if (isOpen()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool isOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // The one code point `bytes` stands for; 0 when none or several.
  uint32_t codePointOf(const char* bytes, size_t count) {
    if (!isOpen()) return 0;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char out[16];
    char* to = out;
    size_t room = sizeof out;
    char* in = const_cast<char*>(bytes);  // iconv never writes through it
    size_t inLeft = count;
    if (iconv(handle_, &in, &inLeft, &to, &room) == static_cast<size_t>(-1) || inLeft != 0) return 0;
    // Converters that combine characters hold the last one back until told
    // the input has ended.
    if (iconv(handle_, nullptr, nullptr, &to, &room) == static_cast<size_t>(-1)) return 0;
    if (to - out != 4) return 0;
    uint32_t codePoint;
    std::memcpy(&codePoint, out, 4);
    return codePoint;  // the machine is little-endian, as the output
  }

 private:
  iconv_t handle_;
};

struct HighByteSource {
  Encoding encoding;
  const char* iconvName;
};

constexpr HighByteSource kHighByteSources[] = {
    {Encoding::ibm866, "IBM866"},           {Encoding::iso8859_2, "ISO-8859-2"},
    {Encoding::iso8859_3, "ISO-8859-3"},    {Encoding::iso8859_4, "ISO-8859-4"},
    {Encoding::iso8859_5, "ISO-8859-5"},    {Encoding::iso8859_6, "ISO-8859-6"},
    {Encoding::iso8859_7, "ISO-8859-7"},    {Encoding::iso8859_8, "ISO-8859-8"},
    {Encoding::iso8859_8i, "ISO-8859-8"},   {Encoding::iso8859_10, "ISO-8859-10"},
    {Encoding::iso8859_13, "ISO-8859-13"},  {Encoding::iso8859_14, "ISO-8859-14"},
    {Encoding::iso8859_15, "ISO-8859-15"},  {Encoding::iso8859_16, "ISO-8859-16"},
    {Encoding::koi8r, "KOI8-R"},            {Encoding::koi8u, "KOI8-U"},
    {Encoding::macintosh, "MACINTOSH"},     {Encoding::windows874, "CP874"},
    {Encoding::windows1250, "CP1250"},      {Encoding::windows1251, "CP1251"},
    {Encoding::windows1252, "CP1252"},      {Encoding::windows1253, "CP1253"},
    {Encoding::windows1254, "CP1254"},      {Encoding::windows1255, "CP1255"},
    {Encoding::windows1256, "CP1256"},      {Encoding::windows1257, "CP1257"},
    {Encoding::windows1258, "CP1258"},      {Encoding::xMacCyrillic, "MAC-CYRILLIC"},
};

bool isWindowsCodePage(Encoding e) {
  switch (e) {
    case Encoding::windows874:
    case Encoding::windows1250:
    case Encoding::windows1251:
    case Encoding::windows1252:
    case Encoding::windows1253:
    case Encoding::windows1254:
    case Encoding::windows1255:
    case Encoding::windows1256:
    case Encoding::windows1257:
    case Encoding::windows1258:
      return true;
    default:
      return false;
  }
}

// The bytes where the standard's tables and the C library's part ways.
struct HighBytePatch {
  Encoding encoding;
  unsigned char byte;
  uint16_t codePoint;
};

constexpr HighBytePatch kHighBytePatches[] = {
    {Encoding::windows1255, 0xCA, 0x05BA},    // HEBREW POINT HOLAM HASER FOR VAV
    {Encoding::koi8u, 0xAE, 0x045E},          // ў, where KOI8-U has a box drawing
    {Encoding::koi8u, 0xBE, 0x040E},          // Ў
    {Encoding::macintosh, 0xC6, 0x2206},      // INCREMENT, as Apple's table has had it since 1998
    {Encoding::macintosh, 0xF0, 0xF8FF},      // the Apple logo, in Apple's own place
    {Encoding::xMacCyrillic, 0xFF, 0x20AC},   // the euro, where older tables had ¤
};

HighBytes buildHighBytes(Encoding encoding) {
  HighBytes table{};
  for (const HighByteSource& source : kHighByteSources) {
    if (source.encoding != encoding) continue;
    Converter converter(source.iconvName);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const char in = static_cast<char>(byte);
      const uint32_t codePoint = converter.codePointOf(&in, 1);
      table[byte - 0x80] = codePoint <= 0xFFFF ? static_cast<uint16_t>(codePoint) : 0;
    }
  }
  // Windows reads the bytes its code pages leave undefined among 0x80-0x9F
  // as the C1 controls of the same number, and so does the standard.
  if (isWindowsCodePage(encoding)) {
    for (int byte = 0x80; byte <= 0x9F; ++byte) {
      if (table[byte - 0x80] == 0) table[byte - 0x80] = static_cast<uint16_t>(byte);
    }
  }
  for (const HighBytePatch& patch : kHighBytePatches) {
    if (patch.encoding == encoding) table[patch.byte - 0x80] = patch.codePoint;
  }
  return table;
}

struct AllHighBytes {
  std::array<HighBytes, kEncodingCount> tables{};
  AllHighBytes() {
    for (const HighByteSource& source : kHighByteSources) {
      tables[static_cast<size_t>(source.encoding)] = buildHighBytes(source.encoding);
    }
  }
};

// An index built from a converter: `bytesOf` writes the sequence for a
// pointer and returns its length (0 for a pointer the standard gives no
// sequence).
template <typename BytesOf>
std::vector<uint32_t> buildIndex(const char* iconvName, size_t size, BytesOf bytesOf) {
  std::vector<uint32_t> index(size, 0);
  Converter converter(iconvName);
  for (size_t pointer = 0; pointer < size; ++pointer) {
    char bytes[4];
    const size_t count = bytesOf(pointer, bytes);
    if (count > 0) index[pointer] = converter.codePointOf(bytes, count);
  }
  return index;
}

CodeIndex viewOf(const std::vector<uint32_t>& index) { return {index.data(), index.size()}; }

// Shift_JIS's pointers: 188 trail bytes for each lead, leads 0x81-0x9F and
// 0xE0-0xFC.
size_t shiftJisBytes(size_t pointer, char* bytes) {
  const size_t lead = pointer / 188, trail = pointer % 188;
  bytes[0] = static_cast<char>(lead < 0x1F ? lead + 0x81 : lead + 0xC1);
  bytes[1] = static_cast<char>(trail < 0x3F ? trail + 0x40 : trail + 0x41);
  return 2;
}

}  // namespace

const HighBytes& highBytesOf(Encoding encoding) {
  static const AllHighBytes tables;
  return tables.tables[static_cast<size_t>(encoding)];
}

CodeIndex jis0208Index() {
  // Microsoft's Shift_JIS, with the NEC and IBM rows the standard keeps
  // (and Microsoft's fullwidth forms in row 1, as the standard has them).
  static const std::vector<uint32_t> index = buildIndex("CP932", 60 * 188, shiftJisBytes);
  return viewOf(index);
}

CodeIndex jis0212Index() {
  static const std::vector<uint32_t> index = buildIndex("EUC-JP", 94 * 94, [](size_t pointer, char* bytes) {
    bytes[0] = '\x8F';
    bytes[1] = static_cast<char>(pointer / 94 + 0xA1);
    bytes[2] = static_cast<char>(pointer % 94 + 0xA1);
    return size_t{3};
  });
  return viewOf(index);
}

CodeIndex gb18030Index() {
  static const std::vector<uint32_t> index = buildIndex("GB18030", 126 * 190, [](size_t pointer, char* bytes) {
    const size_t lead = pointer / 190, trail = pointer % 190;
    bytes[0] = static_cast<char>(lead + 0x81);
    bytes[1] = static_cast<char>(trail < 0x3F ? trail + 0x40 : trail + 0x41);
    return size_t{2};
  });
  return viewOf(index);
}

CodeIndex gb18030BmpRanges() {
  static const std::vector<uint32_t> index = [] {
    std::vector<uint32_t> built = buildIndex("GB18030", 39420, [](size_t pointer, char* bytes) {
      bytes[0] = static_cast<char>(pointer / 12600 + 0x81);
      bytes[1] = static_cast<char>(pointer / 1260 % 10 + 0x30);
      bytes[2] = static_cast<char>(pointer / 10 % 126 + 0x81);
      bytes[3] = static_cast<char>(pointer % 10 + 0x30);
      return size_t{4};
    });
    // The ranges run on without a break where newer tables of the C library
    // refuse a sequence (the characters GB18030-2022 gave two-byte codes).
    for (size_t pointer = 1; pointer < built.size(); ++pointer) {
      if (built[pointer] == 0 && built[pointer - 1] != 0) built[pointer] = built[pointer - 1] + 1;
    }
    built[7457] = 0xE7C7;  // the standard keeps this one in the private use area
    return built;
  }();
  return viewOf(index);
}

CodeIndex big5Index() {
  static const std::vector<uint32_t> index = buildIndex("BIG5-HKSCS", 126 * 157, [](size_t pointer, char* bytes) {
    const size_t lead = pointer / 157, trail = pointer % 157;
    bytes[0] = static_cast<char>(lead + 0x81);
    bytes[1] = static_cast<char>(trail < 0x3F ? trail + 0x40 : trail + 0x62);
    return size_t{2};
  });
  return viewOf(index);
}

CodeIndex eucKrIndex() {
  static const std::vector<uint32_t> index = buildIndex("CP949", 125 * 190, [](size_t pointer, char* bytes) {
    bytes[0] = static_cast<char>(pointer / 190 + 0x81);
    bytes[1] = static_cast<char>(pointer % 190 + 0x41);
    return size_t{2};
  });
  return viewOf(index);
}

}  // namespace html5
