/*
 * Keeps a first-in, first-out queue whose middle lives in a temporary file. New entries join the
 * front while nothing waits behind it; otherwise they gather at the back, which is written out as
 * one batch when it reaches the memory limit. Entries return through a read buffer when a caller
 * asks for more than the front holds, file first and then back, which preserves the order. Callers
 * must load the front before they look at or take an entry. Both file offsets return to zero once
 * the file's last entry has been decoded.
 */
#include "app/frontier_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/failure.h"
#include "base/unnamedfile.h"

namespace app {
namespace {

// An entry in the file: the URL's length, the anchor, the depth, whether it
// is a file, then the URL's bytes; numbers in this machine's byte order
// (the file lives as long as the process).
constexpr size_t kHeaderBytes = sizeof(uint32_t) + sizeof(uint32_t) + sizeof(int64_t) + 1;
// The least asked for in one read, so that many short entries share one system call.
constexpr size_t kReadPiece = 64 * 1024;

// An empty TMPDIR counts as unset.
std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The error code is a parameter because building the message could itself change errno.
[[noreturn]] void raiseFileError(const std::string& dir, int code) {
  throw base::IOError("a temporary file for the crawl's frontier in " + dir + ": " + std::strerror(code));
}

int openFrontierFile() {
  const std::string dir = temporaryDirectory();
  const int fd = base::openUnnamedFile(dir);
  if (fd < 0) raiseFileError(dir, errno);
  return fd;
}

template <typename T>
void appendValue(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Copies the bytes out, since entries have no padding and a number may start at any address.
template <typename T>
T valueAt(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

}  // namespace

// A limit of 0 becomes 1: with 0, readIntoFront would move nothing and loadFront would loop
// forever while the file held entries.
FrontierQueue::FrontierQueue(size_t memoryEntries) : memoryEntries_(memoryEntries == 0 ? 1 : memoryEntries) {}

FrontierQueue::~FrontierQueue() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor is exchanged for -1 so that just one of the two objects closes it. writeBuffer_
// stays behind because spillBack refills it from empty each time.
FrontierQueue::FrontierQueue(FrontierQueue&& other) noexcept
    : memoryEntries_(other.memoryEntries_),
      front_(std::move(other.front_)),
      back_(std::move(other.back_)),
      fd_(std::exchange(other.fd_, -1)),
      inFile_(std::exchange(other.inFile_, 0)),
      readOffset_(std::exchange(other.readOffset_, 0)),
      writeOffset_(std::exchange(other.writeOffset_, 0)),
      readBuffer_(std::move(other.readBuffer_)),
      readAt_(std::exchange(other.readAt_, 0)) {}

FrontierQueue& FrontierQueue::operator=(FrontierQueue&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    memoryEntries_ = other.memoryEntries_;
    front_ = std::move(other.front_);
    back_ = std::move(other.back_);
    fd_ = std::exchange(other.fd_, -1);
    inFile_ = std::exchange(other.inFile_, 0);
    readOffset_ = std::exchange(other.readOffset_, 0);
    writeOffset_ = std::exchange(other.writeOffset_, 0);
    readBuffer_ = std::move(other.readBuffer_);
    readAt_ = std::exchange(other.readAt_, 0);
  }
  return *this;
}

// Room in front_ is not enough: an entry put there while others wait in the file or back_ would
// overtake them. With a limit of 2, A and B go to front_, C and D fill back_ and are spilled, and
// E waits in back_ even if A has been taken by then.
void FrontierQueue::push(CrawlEntry entry) {
  if (inFile_ == 0 && back_.empty() && front_.size() < memoryEntries_) {
    front_.push_back(std::move(entry));
    return;
  }
  back_.push_back(std::move(entry));
  if (back_.size() >= memoryEntries_) spillBack();
}

// The file is drained before back_ is touched, as its entries are older. A batch can carry front_
// past the memory limit: with 63 entries there and 64 asked for, up to 4096 more are added by
// default.
size_t FrontierQueue::loadFront(size_t count) {
  while (front_.size() < count && (inFile_ > 0 || !back_.empty())) {
    if (inFile_ > 0) {
      readIntoFront();
    } else {
      for (CrawlEntry& entry : back_) front_.push_back(std::move(entry));
      back_.clear();
    }
  }
  return std::min(count, front_.size());
}

// Later entries move down by one, so an index found before this call may name another entry after
// it.
CrawlEntry FrontierQueue::take(size_t index) {
  CrawlEntry entry = std::move(front_[index]);
  front_.erase(front_.begin() + static_cast<std::ptrdiff_t>(index));
  return entry;
}

void FrontierQueue::spillBack() {
  if (fd_ < 0) fd_ = openFrontierFile();
  writeBuffer_.clear();
  for (const CrawlEntry& entry : back_) {
    appendValue(writeBuffer_, static_cast<uint32_t>(entry.url.size()));
    appendValue(writeBuffer_, entry.anchor);
    appendValue(writeBuffer_, entry.depth);
    writeBuffer_ += entry.file ? '\1' : '\0';
    writeBuffer_ += entry.url;
  }
  // A write may be cut short, so it goes on from the bytes done. The offset and the count change
  // only once the whole batch is written.
  for (size_t done = 0; done < writeBuffer_.size();) {
    const ssize_t n = ::pwrite(fd_, writeBuffer_.data() + done, writeBuffer_.size() - done,
                               writeOffset_ + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so it is reported as a full disk.
    if (n <= 0) raiseFileError(temporaryDirectory(), n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  writeOffset_ += static_cast<int64_t>(writeBuffer_.size());
  inFile_ += back_.size();
  back_.clear();
}

// Moves up to memoryEntries_ entries from the file to the front.
void FrontierQueue::readIntoFront() {
  for (size_t moved = 0; moved < memoryEntries_ && inFile_ > 0; ++moved) {
    // The length must be read before the size of the whole entry is known: the header takes 17
    // bytes, so a 20-byte URL makes 37.
    fillReadBuffer(kHeaderBytes);
    const char* header = readBuffer_.data() + readAt_;
    const auto urlBytes = valueAt<uint32_t>(header);
    fillReadBuffer(kHeaderBytes + urlBytes);
    // The second fill may have moved or reallocated the buffer, so the earlier pointer can't be
    // used.
    header = readBuffer_.data() + readAt_;
    CrawlEntry entry;
    entry.anchor = valueAt<uint32_t>(header + sizeof(uint32_t));
    entry.depth = valueAt<int64_t>(header + 2 * sizeof(uint32_t));
    entry.file = header[kHeaderBytes - 1] != '\0';
    entry.url.assign(header + kHeaderBytes, urlBytes);
    readAt_ += kHeaderBytes + urlBytes;
    front_.push_back(std::move(entry));
    --inFile_;
  }
  if (inFile_ == 0) {
    // All read back: the file starts again from nothing.
    readBuffer_.clear();
    readAt_ = 0;
    readOffset_ = writeOffset_ = 0;
    if (::ftruncate(fd_, 0) != 0) raiseFileError(temporaryDirectory(), errno);
  }
}

// Makes at least `atLeast` undecoded bytes wait in readBuffer_.
void FrontierQueue::fillReadBuffer(size_t atLeast) {
  if (readBuffer_.size() - readAt_ >= atLeast) return;
  // Decoded bytes are dropped only when more are needed, not after each entry. A partly read entry
  // moves to the start and is completed there.
  readBuffer_.erase(0, readAt_);
  readAt_ = 0;
  while (readBuffer_.size() < atLeast) {
    const size_t want = std::max(kReadPiece, atLeast - readBuffer_.size());
    const size_t had = readBuffer_.size();
    readBuffer_.resize(had + want);
    const ssize_t n = ::pread(fd_, readBuffer_.data() + had, want, readOffset_);
    if (n < 0 && errno == EINTR) {
      readBuffer_.resize(had);
      continue;
    }
    // The end of the file here means that a counted entry is incomplete, which is reported as EIO.
    if (n <= 0) raiseFileError(temporaryDirectory(), n < 0 ? errno : EIO);
    readBuffer_.resize(had + static_cast<size_t>(n));
    readOffset_ += n;
  }
}

}  // namespace app
