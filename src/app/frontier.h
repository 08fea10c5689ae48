// The crawl's frontier: the URLs still to take, breadth first, each taken
// once per run, kept within the scope of the source it came from, within
// the run's depth and page bounds and within this process's shard.
//
// URLs enter in normal form (http/url_normalize.h); only http and https are
// crawled. Files (and standard input) given by hand wait among them, to be
// read in their turn. The queue keeps only its two ends in memory, so the
// seen set is the one thing that grows with the number of URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/frontier_queue.h"

namespace app {

// How far links may lead from the source a page came from, listed once.
//   host    the same scheme, host and port
//   domain  the same registrable domain (any scheme and port); a host that
//           has none (an IP address, "localhost") must match exactly
//   prefix  the same scheme, host and port, and a path in the source's
//           directory (the source's path up to its last "/")
//   any     everywhere
#define APP_CRAWL_SCOPES(X) X(host) X(domain) X(prefix) X(any)

enum class CrawlScope : uint8_t {
#define APP_CRAWL_SCOPE_ENUM(name) name,
  APP_CRAWL_SCOPES(APP_CRAWL_SCOPE_ENUM)
#undef APP_CRAWL_SCOPE_ENUM
};

std::string_view crawlScopeName(CrawlScope scope);
// The scope of a name as the option takes it; nothing for an unknown name.
std::optional<CrawlScope> crawlScopeNamed(std::string_view name);
// The names, ", "-separated, for help and usage messages.
std::string crawlScopeNames();

// What a URL in normal form is compared with under `scope`: for host its
// "scheme://host[:port]", for domain its registrable domain (or its host),
// for prefix its origin and directory, for any "".
std::string scopeAnchor(CrawlScope scope, std::string_view normalUrl);
// Whether `normalUrl` is within the scope whose anchor is `anchor`.
bool isInScope(CrawlScope scope, std::string_view anchor, std::string_view normalUrl);

// One of N processes sharing a crawl takes the URLs whose host hashes to its
// number K: FNV-1a 64 of the host name (lower case, an IPv6 literal without
// brackets, no port) modulo N equals K - 1. K counts from 1, as GNU
// parallel's job slots do.
struct CrawlShard {
  uint64_t index = 1;  // K, 1 <= K <= N
  uint64_t count = 1;  // N
};

// "K/N" with 1 <= K <= N, both decimal; nothing for any other text.
std::optional<CrawlShard> parseCrawlShard(std::string_view text);
uint64_t shardHash(std::string_view host);
bool isInShard(const CrawlShard& shard, std::string_view normalUrl);

// The normal forms of the URLs met in a run, kept as 64-bit keyed hashes in
// one open-addressed table (8 bytes a slot, at most half full): about 16
// bytes a URL, whatever its length. Two URLs sharing a hash count as one;
// with a random key per process, the chance of any such pair among ten
// million URLs is below 1 in 300,000.
class SeenUrls {
 public:
  // True when `normalUrl` had not been met, which it now has.
  bool insert(std::string_view normalUrl);
  bool contains(std::string_view normalUrl) const;
  size_t size() const { return size_; }

 private:
  void grow();
  std::vector<uint64_t> slots_;  // 0 marks a free slot; a power of two in size
  size_t size_ = 0;
};

struct CrawlSettings {
  CrawlScope scope = CrawlScope::host;
  int64_t maxDepth = 1;  // links followed from a source: 0 takes the sources only
  int64_t maxPages = 0;  // pages taken in the whole run; 0 for no bound
  CrawlShard shard;
};

// What became of a URL offered to the frontier, listed once.
#define APP_CRAWL_ADMISSIONS(X) \
  X(queued)                     \
  X(seen)                       \
  X(notHttp)                    \
  X(outOfScope)                 \
  X(tooDeep)                    \
  X(otherShard)

enum class Admission : uint8_t {
#define APP_CRAWL_ADMISSION_ENUM(name) name,
  APP_CRAWL_ADMISSIONS(APP_CRAWL_ADMISSION_ENUM)
#undef APP_CRAWL_ADMISSION_ENUM
};

std::string_view admissionName(Admission admission);

class Frontier {
 public:
  explicit Frontier(CrawlSettings settings);

  // A source given by hand or read from a sitemap: depth 0, its own scope.
  // When it is queued, `queued` (if given) gets a copy of its entry.
  Admission addSource(std::string_view url, CrawlEntry* queued = nullptr);
  // A file (or "-", standard input) given by hand: depth 0, taken once.
  Admission addFile(std::string_view path, CrawlEntry* queued = nullptr);
  // A link (absolute, any form) found on the page of `from`.
  Admission addLink(const CrawlEntry& from, std::string_view url, CrawlEntry* queued = nullptr);
  // The links found on the page of a file (or standard input) `from`. They
  // are followed in the scope of `address`, the page's own (its <base href>,
  // or --base); a page with no http(s) address has no scope to keep them
  // in, so each starts one of its own, as a source would. Those queued are
  // appended to `queued`.
  void addFileLinks(const CrawlEntry& from, std::string_view address, const std::vector<std::string>& links,
                    std::vector<CrawlEntry>& queued);

  // A crawl taken up again from its record: `source` (a URL in normal form,
  // or a file's path) was met before, `depth` links from a source, within
  // the scope whose anchor is `anchor`. It waits to be taken, or was taken
  // (it counts towards the page bound), or was passed over (robots.txt
  // refused it); either way it is not queued again.
  enum class Restored : uint8_t { waiting, taken, passedOver };
  void restore(std::string_view source, int64_t depth, std::string_view anchor, Restored as);
  // Whether the links of `entry`'s page can lead anywhere (its depth is
  // below the bound), so a caller may skip looking for them.
  bool followsLinksOf(const CrawlEntry& entry) const { return entry.depth < settings_.maxDepth; }

  // The next URL in breadth-first order, removed from the frontier. With
  // `isReady`, the first of the next kLookahead URLs it accepts (one whose
  // host may be asked now), so one slow host does not hold up the others.
  // Nothing when no URL is waiting (or none is ready), or the page bound is
  // reached.
  std::optional<CrawlEntry> popNext(const std::function<bool(const CrawlEntry&)>& isReady = {});
  // A URL popped was taken (fetched): it counts towards the page bound. A URL
  // popped and then refused (robots.txt) is not counted.
  void recordTaken() { ++taken_; }

  bool hasPageBudget() const { return settings_.maxPages == 0 || taken_ < settings_.maxPages; }
  size_t waiting() const { return queue_.size(); }
  int64_t taken() const { return taken_; }
  const std::string& anchor(uint32_t index) const { return anchors_[index]; }
  const CrawlSettings& settings() const { return settings_; }

  static constexpr size_t kLookahead = 64;

 private:
  Admission offer(std::string_view url, int64_t depth, const uint32_t* fromAnchor, CrawlEntry* queued);
  uint32_t anchorIndex(std::string anchor);

  CrawlSettings settings_;
  FrontierQueue queue_;
  SeenUrls seen_;
  // Scope anchors, each kept once: a sitemap of a million pages on one host
  // holds one.
  std::vector<std::string> anchors_;
  std::unordered_map<std::string, uint32_t> anchorIndexes_;
  int64_t taken_ = 0;
};

}  // namespace app
