// The crawl's queue of URLs waiting to be taken, first in, first out. A
// sitemap of millions of pages puts millions in it at once, so only the
// entries near its two ends are held in memory: those between wait in a
// temporary file (made when first needed, gone when the queue goes) and are
// read back in order as the front needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace app {

// A URL waiting to be taken.
struct CrawlEntry {
  std::string url;      // normal form; a file's path as given
  int64_t depth = 0;    // links from a source: 0 for the source itself
  uint32_t anchor = 0;  // the scope anchor of its source (Frontier::anchor)
  bool file = false;    // a file or standard input given by hand: read, not fetched
};

class FrontierQueue {
 public:
  // Each end holds up to `memoryEntries` entries in memory.
  explicit FrontierQueue(size_t memoryEntries = kMemoryEntries);
  ~FrontierQueue();
  FrontierQueue(FrontierQueue&& other) noexcept;
  FrontierQueue& operator=(FrontierQueue&& other) noexcept;
  FrontierQueue(const FrontierQueue&) = delete;
  FrontierQueue& operator=(const FrontierQueue&) = delete;

  // IOError when the temporary file can't be made or written.
  void push(CrawlEntry entry);
  size_t size() const { return front_.size() + inFile_ + back_.size(); }
  bool empty() const { return size() == 0; }

  // Brings the first `count` entries (or all, when fewer wait) into memory
  // and returns how many are there: at(i) and take(i) hold for i below it.
  // IOError when the file can't be read.
  size_t loadFront(size_t count);
  const CrawlEntry& at(size_t index) const { return front_[index]; }
  // Removes and returns the entry at `index` of those in memory at the front.
  CrawlEntry take(size_t index);

  // How many entries are held in memory, at both ends.
  size_t inMemory() const { return front_.size() + back_.size(); }

  static constexpr size_t kMemoryEntries = 4096;

 private:
  void spillBack();
  void readIntoFront();
  void fillReadBuffer(size_t atLeast);

  size_t memoryEntries_;
  // The order: front_, then the entries in the file, then back_. Entries
  // go to back_ once the file holds any, or front_ is full.
  std::deque<CrawlEntry> front_;
  std::vector<CrawlEntry> back_;
  int fd_ = -1;  // the file, made at the first spill; -1 before
  size_t inFile_ = 0;
  int64_t readOffset_ = 0;   // where the next bytes for readBuffer_ are read from
  int64_t writeOffset_ = 0;  // the end of the entries written
  std::string readBuffer_;   // bytes read from the file; those from readAt_ on are not decoded yet
  size_t readAt_ = 0;
  std::string writeBuffer_;
};

}  // namespace app
