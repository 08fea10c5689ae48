// Reads arbitrary bytes as a sitemap, whole and in pieces whose size the
// first byte picks, and checks that both give the same entries and the same
// failure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "http/sitemap.h"

namespace {

struct Read {
  std::vector<std::string> entries;
  std::string failure;
};

Read readInPieces(std::string_view bytes, size_t pieceSize) {
  Read read;
  http::SitemapReader reader([&](std::string_view loc, http::SitemapEntryKind kind) {
    read.entries.push_back((kind == http::SitemapEntryKind::page ? "p " : "s ") + std::string(loc));
  });
  try {
    for (size_t at = 0; at < bytes.size(); at += pieceSize) reader.feed(bytes.substr(at, pieceSize));
    reader.finish();
  } catch (const base::Failure& failure) {
    read.failure = failure.message();
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const size_t pieceSize = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Read whole = readInPieces(bytes, bytes.size() + 1);
  const Read pieces = readInPieces(bytes, pieceSize);
  // Expat names the line of a fault by what it has seen, so only the kind
  // of failure must agree.
  if (whole.entries != pieces.entries || whole.failure.empty() != pieces.failure.empty()) __builtin_trap();
  return 0;
}
