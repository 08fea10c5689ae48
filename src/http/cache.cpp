#include "http/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/ascii.h"
#include "base/atomicfile.h"
#include "base/failure.h"
#include "base/unnamedfile.h"

// An entry is text framing around the raw bytes:
//   scraper-cache 1\n
//   url LENGTH\n URL \n
//   final LENGTH\n FINAL-URL \n
//   status CODE\n
//   text LENGTH\n STATUS-TEXT \n
//   headers COUNT\n  then per field: NAME-LENGTH VALUE-LENGTH\n NAME VALUE \n
//   body LENGTH\n BODY \n
//   check HEX\n      (FNV-1a of every byte before this line)
// Every length is checked against what is left of the file before it is used.

namespace http {
namespace {

constexpr std::string_view kEntryMagic = "scraper-cache 2\n";
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr size_t kCheckLineSize = 6 + 16 + 1;  // "check " HEX "\n"
// The most of an entry read at once where it is not read whole.
constexpr size_t kReadBlockSize = size_t{64} << 10;
constexpr mode_t kEntryMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

uint64_t fnv1a(std::string_view bytes, uint64_t h = kFnvBasis) {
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

// An entry up to its body's bytes.
std::string entryHead(const CachedResponse& response, uint64_t bodyLength) {
  std::string out(kEntryMagic);
  appendCounted(out, "url", response.url);
  appendCounted(out, "final", response.finalUrl);
  out += "status " + std::to_string(response.status) + "\n";
  appendCounted(out, "text", response.statusText);
  out += "headers " + std::to_string(response.headers.size()) + "\n";
  for (const auto& [name, value] : response.headers) {
    out += std::to_string(name.size()) + " " + std::to_string(value.size()) + "\n";
    out += name;
    out += value;
    out += '\n';
  }
  out += "body " + std::to_string(bodyLength) + "\n";
  return out;
}

std::string checkLine(uint64_t hash) { return "check " + hex64(hash) + "\n"; }

// Reads an entry's head, up to its body's bytes, from the first bytes of an
// entry of `entrySize` bytes.
bool readHead(EntryReader& reader, uint64_t entrySize, CachedResponse& response, uint64_t& bodyLength) {
  uint64_t status = 0;
  uint64_t count = 0;
  if (!reader.literal(kEntryMagic) || !reader.counted("url", response.url) ||
      !reader.counted("final", response.finalUrl) || !reader.literal("status ") ||
      !reader.number(status) || !reader.literal("\n") || !reader.counted("text", response.statusText) ||
      !reader.literal("headers ") || !reader.number(count) || !reader.literal("\n")) {
    return false;
  }
  response.status = static_cast<int64_t>(status);
  // Each field takes at least four bytes: no count can claim more fields
  // than the file could hold.
  if (count > entrySize / 4) return false;
  response.headers.resize(count);
  for (auto& [name, value] : response.headers) {
    uint64_t nameLength = 0;
    uint64_t valueLength = 0;
    if (!reader.number(nameLength) || !reader.literal(" ") || !reader.number(valueLength) ||
        !reader.literal("\n") || !reader.bytes(nameLength, name) ||
        !reader.bytes(valueLength, value) || !reader.literal("\n")) {
      return false;
    }
  }
  return reader.literal("body ") && reader.number(bodyLength) && reader.literal("\n");
}

// `count` bytes of `fd` from `offset` into `into`: false when they are not
// all there (errno says why, or is 0 at the file's end).
bool readAt(int fd, uint64_t offset, size_t count, std::string& into) {
  into.resize(count);
  for (size_t done = 0; done < count;) {
    const ssize_t n = ::pread(fd, into.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// An entry's file, open for reading, closed when it goes.
struct EntryFile {
  int fd = -1;
  explicit EntryFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~EntryFile() {
    if (fd >= 0) ::close(fd);
  }
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;

  bool read(uint64_t offset, size_t count, std::string& into) const { return readAt(fd, offset, count, into); }
};

// Whether the entry file of `size` bytes ends with the checksum of what it holds.
bool isWhole(const EntryFile& file, uint64_t size) {
  if (size < kCheckLineSize) return false;
  std::string block;
  uint64_t hash = kFnvBasis;
  for (uint64_t at = 0; at < size - kCheckLineSize;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kReadBlockSize, size - kCheckLineSize - at));
    if (!file.read(at, count, block)) return false;
    hash = fnv1a(block, hash);
    at += count;
  }
  return file.read(size - kCheckLineSize, kCheckLineSize, block) && block == checkLine(hash);
}

}  // namespace

std::string cacheEntryText(const CachedResponse& response) {
  std::string out = entryHead(response, response.body.size());
  out += response.body;
  out += '\n';
  out += checkLine(fnv1a(out));
  return out;
}

std::optional<CachedResponse> parseCacheEntry(std::string_view text) {
  EntryReader reader(text);
  CachedResponse response;
  uint64_t bodyLength = 0;
  if (!readHead(reader, text.size(), response, bodyLength) || !reader.bytes(bodyLength, response.body) ||
      !reader.literal("\n")) {
    return std::nullopt;
  }
  const size_t checked = reader.position();
  if (!reader.literal(checkLine(fnv1a(text.substr(0, checked)))) || !reader.atEnd()) return std::nullopt;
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

std::optional<CachedResponse> handOnCached(const ResponseCache& cache, std::string_view url,
                                           const std::function<void(std::string_view)>& out,
                                           size_t pieceSize) {
  const std::string path = cacheEntryPath(cache, url);
  const EntryFile file(path);
  struct stat info{};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<uint64_t>(info.st_size);
  // The whole entry is checked before any of its body is handed on.
  if (!isWhole(file, size)) return std::nullopt;
  CachedResponse response;
  uint64_t bodyLength = 0;
  uint64_t bodyAt = 0;
  std::string text;
  for (uint64_t prefix = std::min<uint64_t>(size, kReadBlockSize);; prefix = std::min(size, 2 * prefix)) {
    if (!file.read(0, static_cast<size_t>(prefix), text)) return std::nullopt;
    EntryReader reader(text);
    response = CachedResponse();
    if (readHead(reader, size, response, bodyLength)) {
      bodyAt = reader.position();
      break;
    }
    if (prefix == size) return std::nullopt;
  }
  if (response.url != url || bodyLength > size || bodyAt + bodyLength + 1 + kCheckLineSize != size ||
      !file.read(bodyAt + bodyLength, 1, text) || text != "\n") {
    return std::nullopt;
  }
  if (!out) return response;
  for (uint64_t at = bodyAt; at < bodyAt + bodyLength;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(pieceSize, bodyAt + bodyLength - at));
    if (!file.read(at, count, text)) throw base::newFileError(path, errno == 0 ? EIO : errno);
    out(text);
    at += count;
  }
  return response;
}

StreamedEntry::StreamedEntry(const ResponseCache& cache, CachedResponse head)
    : cache_(cache), head_(std::move(head)) {
  // Unnamed: a run that dies leaves nothing behind.
  spool_ = base::openUnnamedFile(cache_.directory);
  if (spool_ < 0) throw base::newFileError(cache_.directory, errno);
}

StreamedEntry::~StreamedEntry() { ::close(spool_); }

void StreamedEntry::add(std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t n = ::write(spool_, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw base::newFileError(cacheEntryPath(cache_, head_.url), errno);
    piece.remove_prefix(static_cast<size_t>(n));
    length_ += static_cast<uint64_t>(n);
  }
}

void StreamedEntry::finish() {
  const std::string path = cacheEntryPath(cache_, head_.url);
  makeDirectory(path.substr(0, path.rfind('/')));
  base::AtomicFileWriter entry(path, kEntryMode);
  const std::string head = entryHead(head_, length_);
  entry.write(head);
  uint64_t hash = fnv1a(head);
  std::string block;
  for (uint64_t at = 0; at < length_;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kReadBlockSize, length_ - at));
    if (!readAt(spool_, at, count, block)) throw base::newFileError(path, errno == 0 ? EIO : errno);
    entry.write(block);
    hash = fnv1a(block, hash);
    at += count;
  }
  entry.write("\n");
  hash = fnv1a("\n", hash);
  entry.write(checkLine(hash));
  entry.commit();
}

CachedResponse offlineResponse(const ResponseCache& cache, std::string_view url) {
  std::optional<CachedResponse> kept = findCached(cache, url);
  if (!kept) throw base::KeyError(std::string(kNotInCacheMessage));
  return std::move(*kept);
}

}  // namespace http
