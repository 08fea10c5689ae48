// The reader is three layers, each pushing its output into the next: gzip
// (zlib, only when the bytes start with its magic), the format guess made at
// the first byte that is not whitespace, then expat or the line splitter.
// Expat's callbacks only collect locs; they are handed to the sink after each
// call into expat returns, so a sink that throws never unwinds through C.
#include "sitemap.h"

#include <expat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/failure.h"

namespace http {
namespace {

constexpr std::string_view kGzipMagic = "\x1f\x8b";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr size_t kInflateChunk = 16 * 1024;
// zlib and expat count in 32 bits.
constexpr size_t kMostPerCall = size_t{1} << 30;

enum class Format : uint8_t { undecided, xml, text };

// The local part of an element name: "sm:loc" -> "loc".
std::string_view localName(const XML_Char* name) {
  const std::string_view full(name);
  const size_t colon = full.rfind(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

std::string_view trimmed(std::string_view text) { return base::trimAscii(text, base::kAsciiWhitespace); }

}  // namespace

struct SitemapReader::State {
  SitemapSink sink;
  bool failed = false;

  // gzip: undecided until two bytes have come.
  bool gzipDecided = false;
  bool gzipped = false;
  std::string magicBytes;  // the first bytes while undecided
  z_stream z{};
  bool inflating = false;  // `z` initialised
  bool memberEnded = false;

  Format format = Format::undecided;
  bool bomChecked = false;
  std::string bomBytes;  // a possible byte order mark while the first bytes come

  // XML.
  XML_Parser parser = nullptr;
  size_t depth = 0;       // open elements
  size_t entryDepth = 0;  // depth of the open url or sitemap element, 0: none
  SitemapEntryKind entryKind = SitemapEntryKind::page;
  bool inLoc = false;
  bool locTooLong = false;
  std::string loc;  // the text of the open loc
  std::vector<std::pair<std::string, SitemapEntryKind>> pending;  // read, not yet handed out
  bool declaresEntities = false;

  // Text: the line begun and not ended; dropped past kSitemapMostLocBytes.
  std::string line;
  bool lineTooLong = false;

  ~State() {
    if (inflating) inflateEnd(&z);
    if (parser != nullptr) XML_ParserFree(parser);
  }

  [[noreturn]] void fail(const std::string& message) {
    failed = true;
    throw base::ValueError("sitemap: " + message);
  }

  // Gzip layer.
  void take(std::string_view bytes) {
    if (!gzipDecided) {
      const size_t want = kGzipMagic.size() - magicBytes.size();
      magicBytes.append(bytes.substr(0, want));
      bytes.remove_prefix(std::min(want, bytes.size()));
      if (magicBytes.size() < kGzipMagic.size()) return;
      gzipDecided = true;
      gzipped = magicBytes == kGzipMagic;
      if (gzipped) {
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) fail("corrupt gzip stream: cannot start the decoder");
        inflating = true;
      }
      const std::string first = std::move(magicBytes);
      magicBytes.clear();
      takeDecoded(first);
    }
    takeDecoded(bytes);
  }

  void takeDecoded(std::string_view bytes) {
    if (!gzipped) {
      decide(bytes);
      return;
    }
    char out[kInflateChunk];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      if (memberEnded) {
        if (z.avail_in == 0) return;
        // Another member follows.
        if (inflateReset(&z) != Z_OK) fail("corrupt gzip stream: cannot restart the decoder");
        memberEnded = false;
      }
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        fail(std::string("corrupt gzip stream: ") + (z.msg != nullptr ? z.msg : "undecodable bytes"));
      }
      const bool outputFull = z.avail_out == 0;
      decide(std::string_view(out, sizeof out - z.avail_out));
      if (rc == Z_STREAM_END) {
        memberEnded = true;
      } else if (rc == Z_BUF_ERROR || (z.avail_in == 0 && !outputFull)) {
        return;  // everything taken, nothing held back
      }
    }
  }

  // Format guess: a byte order mark is dropped; the first byte that is not
  // whitespace decides, "<" for XML.
  void decide(std::string_view bytes) {
    if (!bomChecked) {
      const size_t want = kUtf8Bom.size() - bomBytes.size();
      bomBytes.append(bytes.substr(0, want));
      bytes.remove_prefix(std::min(want, bytes.size()));
      if (bomBytes.size() < kUtf8Bom.size() && kUtf8Bom.starts_with(bomBytes)) return;
      bomChecked = true;
      const std::string first = bomBytes == kUtf8Bom ? std::string() : std::move(bomBytes);
      bomBytes.clear();
      decide(first);
    }
    if (format == Format::undecided) {
      const size_t first = bytes.find_first_not_of(base::kAsciiWhitespace);
      if (first == std::string_view::npos) return;
      bytes.remove_prefix(first);  // expat refuses whitespace before the declaration
      format = bytes[0] == '<' ? Format::xml : Format::text;
      if (format == Format::xml) startXml();
    }
    if (format == Format::xml) {
      parseXml(bytes, false);
    } else {
      splitLines(bytes);
    }
  }

  // XML layer.
  void startXml() {
    parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) fail("cannot start the XML reader");
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // Entity declarations are never needed in a sitemap and are the way to
    // make a small file expand without end.
    XML_SetEntityDeclHandler(parser, onEntityDeclaration);
  }

  void parseXml(std::string_view bytes, bool isFinal) {
    const XML_Status status =
        XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), isFinal ? XML_TRUE : XML_FALSE);
    if (status != XML_STATUS_OK) {
      handOut();
      const std::string reason =
          declaresEntities ? "entity declarations are not read" : XML_ErrorString(XML_GetErrorCode(parser));
      fail("not well-formed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
           reason);
    }
    handOut();
  }

  void handOut() {
    // Moved out first: the sink may throw, and what it has seen is gone.
    std::vector<std::pair<std::string, SitemapEntryKind>> ready;
    ready.swap(pending);
    for (const auto& [text, kind] : ready) sink(text, kind);
  }

  static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
    auto& s = *static_cast<State*>(data);
    ++s.depth;
    const std::string_view local = localName(name);
    if (s.entryDepth == 0 && (local == "url" || local == "sitemap")) {
      s.entryDepth = s.depth;
      s.entryKind = local == "url" ? SitemapEntryKind::page : SitemapEntryKind::sitemap;
    } else if (s.entryDepth != 0 && s.depth == s.entryDepth + 1 && local == "loc") {
      s.inLoc = true;
      s.locTooLong = false;
      s.loc.clear();
    }
  }

  static void XMLCALL onEnd(void* data, const XML_Char*) {
    auto& s = *static_cast<State*>(data);
    if (s.inLoc && s.depth == s.entryDepth + 1) {
      s.inLoc = false;
      const std::string_view loc = trimmed(s.loc);
      if (!s.locTooLong && !loc.empty()) s.pending.emplace_back(loc, s.entryKind);
    } else if (s.depth == s.entryDepth) {
      s.entryDepth = 0;
    }
    --s.depth;
  }

  static void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto& s = *static_cast<State*>(data);
    // Only text directly inside loc counts.
    if (!s.inLoc || s.depth != s.entryDepth + 1 || s.locTooLong) return;
    if (s.loc.size() + static_cast<size_t>(length) > kSitemapMostLocBytes) {
      s.locTooLong = true;
      s.loc.clear();
      return;
    }
    s.loc.append(text, static_cast<size_t>(length));
  }

  static void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
    auto& s = *static_cast<State*>(data);
    s.declaresEntities = true;
    XML_StopParser(s.parser, XML_FALSE);
  }

  // Text layer.
  void splitLines(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t end = bytes.find_first_of("\r\n");
      const std::string_view part = bytes.substr(0, end);
      if (!lineTooLong) {
        if (line.size() + part.size() > kSitemapMostLocBytes) {
          lineTooLong = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (end == std::string_view::npos) return;
      endLine();
      bytes.remove_prefix(end + 1);
    }
  }

  void endLine() {
    const std::string_view url = trimmed(line);
    if (!lineTooLong && !url.empty()) sink(url, SitemapEntryKind::page);
    line.clear();
    lineTooLong = false;
  }

  void end() {
    if (!gzipDecided && !magicBytes.empty()) {
      gzipDecided = true;
      const std::string first = std::move(magicBytes);
      magicBytes.clear();
      takeDecoded(first);
    }
    if (gzipped && !memberEnded) fail("corrupt gzip stream: cut short");
    if (!bomChecked && !bomBytes.empty()) {
      bomChecked = true;
      const std::string first = std::move(bomBytes);
      bomBytes.clear();
      decide(first);
    }
    if (format == Format::xml) {
      parseXml({}, true);
    } else if (format == Format::text) {
      endLine();
    }
  }
};

SitemapReader::SitemapReader(SitemapSink sink) : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
}

SitemapReader::~SitemapReader() = default;

void SitemapReader::feed(std::string_view bytes) {
  if (state_->failed) return;
  while (bytes.size() > kMostPerCall) {
    state_->take(bytes.substr(0, kMostPerCall));
    bytes.remove_prefix(kMostPerCall);
  }
  state_->take(bytes);
}

void SitemapReader::finish() {
  if (state_->failed) return;
  state_->end();
}

}  // namespace http
