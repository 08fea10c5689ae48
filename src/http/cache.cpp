#include "http/cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/ascii.h"
#include "base/atomicfile.h"
#include "base/failure.h"

// An entry is text framing around the raw bytes:
//   scraper-cache 1\n
//   url LENGTH\n URL \n
//   final LENGTH\n FINAL-URL \n
//   status CODE\n
//   headers COUNT\n  then per field: NAME-LENGTH VALUE-LENGTH\n NAME VALUE \n
//   body LENGTH\n BODY \n
//   check HEX\n      (FNV-1a of every byte before this line)
// Every length is checked against what is left of the file before it is used.

namespace http {
namespace {

constexpr std::string_view kEntryMagic = "scraper-cache 1\n";
constexpr mode_t kEntryMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

uint64_t fnv1a(std::string_view bytes, uint64_t h = 0xcbf29ce484222325ULL) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string hex64(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[value & 15];
    value >>= 4;
  }
  return text;
}

void makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), kDirectoryMode) != 0 && errno != EEXIST)
    throw base::newFileError(path, errno);
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) throw base::newFileError(path, errno);
  if (!S_ISDIR(info.st_mode)) throw base::newFileError(path, ENOTDIR);
}

void appendCounted(std::string& out, std::string_view label, std::string_view bytes) {
  out += label;
  out += ' ';
  out += std::to_string(bytes.size());
  out += '\n';
  out += bytes;
  out += '\n';
}

// Reads an entry front to back; any step that does not find what it expects
// makes the whole entry unreadable.
class EntryReader {
 public:
  explicit EntryReader(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (!text_.substr(pos_).starts_with(expected)) return false;
    pos_ += expected.size();
    return true;
  }
  // Decimal as the writer puts it: no sign, no leading zero.
  bool number(uint64_t& value) {
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + text_.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first || (*first == '0' && end - first > 1)) return false;
    pos_ += static_cast<size_t>(end - first);
    return true;
  }
  bool bytes(uint64_t count, std::string& into) {
    if (count > text_.size() - pos_) return false;
    into.assign(text_.substr(pos_, count));
    pos_ += count;
    return true;
  }
  bool counted(std::string_view label, std::string& into) {
    uint64_t length = 0;
    return literal(label) && literal(" ") && number(length) && literal("\n") &&
           bytes(length, into) && literal("\n");
  }
  size_t position() const { return pos_; }
  bool atEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Fields that belong to the body as kept, not to the 304 that confirmed it.
bool isKeptBodyField(std::string_view name) {
  for (const std::string_view kept : {"content-length", "content-encoding", "transfer-encoding",
                                      "content-range", "connection", "keep-alive"}) {
    if (base::equalsIgnoreCaseAscii(name, kept)) return true;
  }
  return false;
}

}  // namespace

std::string cacheEntryText(const CachedResponse& response) {
  std::string out(kEntryMagic);
  appendCounted(out, "url", response.url);
  appendCounted(out, "final", response.finalUrl);
  out += "status " + std::to_string(response.status) + "\n";
  out += "headers " + std::to_string(response.headers.size()) + "\n";
  for (const auto& [name, value] : response.headers) {
    out += std::to_string(name.size()) + " " + std::to_string(value.size()) + "\n";
    out += name;
    out += value;
    out += '\n';
  }
  appendCounted(out, "body", response.body);
  out += "check " + hex64(fnv1a(out)) + "\n";
  return out;
}

std::optional<CachedResponse> parseCacheEntry(std::string_view text) {
  EntryReader reader(text);
  CachedResponse response;
  uint64_t status = 0;
  uint64_t count = 0;
  if (!reader.literal(kEntryMagic) || !reader.counted("url", response.url) ||
      !reader.counted("final", response.finalUrl) || !reader.literal("status ") ||
      !reader.number(status) || !reader.literal("\n") || !reader.literal("headers ") ||
      !reader.number(count) || !reader.literal("\n")) {
    return std::nullopt;
  }
  response.status = static_cast<int64_t>(status);
  // Each field takes at least four bytes: no count can claim more fields
  // than the file could hold.
  if (count > text.size() / 4) return std::nullopt;
  response.headers.resize(count);
  for (auto& [name, value] : response.headers) {
    uint64_t nameLength = 0;
    uint64_t valueLength = 0;
    if (!reader.number(nameLength) || !reader.literal(" ") || !reader.number(valueLength) ||
        !reader.literal("\n") || !reader.bytes(nameLength, name) ||
        !reader.bytes(valueLength, value) || !reader.literal("\n")) {
      return std::nullopt;
    }
  }
  if (!reader.counted("body", response.body)) return std::nullopt;
  const size_t checked = reader.position();
  if (!reader.literal("check ") || !reader.literal(hex64(fnv1a(text.substr(0, checked)))) ||
      !reader.literal("\n") || !reader.atEnd()) {
    return std::nullopt;
  }
  return response;
}

ResponseCache openResponseCache(const std::string& directory) {
  makeDirectory(directory);
  return ResponseCache{directory};
}

std::string cacheEntryPath(const ResponseCache& cache, std::string_view url) {
  // Two independent 64-bit hashes: collisions are guarded against by the URL
  // kept inside, this only keeps them rare.
  const std::string name = hex64(fnv1a(url)) + hex64(base::oneAtATimeHash(url));
  // A level of subdirectories keeps any one directory small over a long crawl.
  return cache.directory + "/" + name.substr(0, 2) + "/" + name;
}

std::optional<CachedResponse> findCached(const ResponseCache& cache, std::string_view url) {
  std::ifstream in(cacheEntryPath(cache, url), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::optional<CachedResponse> response = parseCacheEntry(text);
  if (response && response->url != url) return std::nullopt;
  return response;
}

void storeCached(const ResponseCache& cache, const CachedResponse& response) {
  const std::string path = cacheEntryPath(cache, response.url);
  makeDirectory(path.substr(0, path.rfind('/')));
  base::writeFileAtomically(path, cacheEntryText(response), kEntryMode);
}

std::string_view cachedHeader(const CachedHeaders& headers, std::string_view name) {
  for (const auto& [fieldName, value] : headers) {
    if (base::equalsIgnoreCaseAscii(fieldName, name)) return value;
  }
  return {};
}

CachedHeaders revalidationHeaders(const CachedResponse& kept) {
  CachedHeaders conditions;
  if (const std::string_view etag = cachedHeader(kept.headers, "ETag"); !etag.empty()) {
    conditions.emplace_back("If-None-Match", std::string(etag));
  }
  if (const std::string_view modified = cachedHeader(kept.headers, "Last-Modified");
      !modified.empty()) {
    conditions.emplace_back("If-Modified-Since", std::string(modified));
  }
  return conditions;
}

CachedResponse refreshedByNotModified(CachedResponse kept, const CachedHeaders& notModified) {
  for (const auto& [name, value] : notModified) {
    if (isKeptBodyField(name)) continue;
    std::erase_if(kept.headers, [&](const auto& field) {
      return base::equalsIgnoreCaseAscii(field.first, name);
    });
  }
  for (const auto& field : notModified) {
    if (!isKeptBodyField(field.first)) kept.headers.push_back(field);
  }
  return kept;
}

CachedResponse offlineResponse(const ResponseCache& cache, std::string_view url) {
  std::optional<CachedResponse> kept = findCached(cache, url);
  if (!kept) throw base::KeyError(std::string(kNotInCacheMessage));
  return std::move(*kept);
}

}  // namespace http
