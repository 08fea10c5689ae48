/*
 * Decides which URLs a crawl admits and hands them out. An offered URL is normalized and tested
 * for http, depth, scope and shard before it enters the seen set, so one refused by these tests is
 * not marked seen and may still be admitted from another page. A queued entry carries the index of
 * its scope anchor, which its links inherit, while a source URL gets an anchor of its own. restore
 * puts back recorded entries without the tests, and popNext takes the next one that is ready.
 */
#include "app/frontier.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "base/ascii.h"
#include "base/keyedhash.h"
#include "http/publicsuffix.h"
#include "http/uri.h"
#include "http/url_normalize.h"

namespace app {
namespace {

constexpr std::string_view kScopeNames[] = {
#define APP_CRAWL_SCOPE_NAME(name) #name,
    APP_CRAWL_SCOPES(APP_CRAWL_SCOPE_NAME)
#undef APP_CRAWL_SCOPE_NAME
};
constexpr std::string_view kAdmissionNames[] = {
#define APP_CRAWL_ADMISSION_NAME(name) #name,
    APP_CRAWL_ADMISSIONS(APP_CRAWL_ADMISSION_NAME)
#undef APP_CRAWL_ADMISSION_NAME
};
// The names are looked up by enumerator value, so each table must have exactly one more entry than
// the value of the enumerator given here.
static_assert(std::size(kScopeNames) == static_cast<size_t>(CrawlScope::any) + 1);
static_assert(std::size(kAdmissionNames) == static_cast<size_t>(Admission::otherShard) + 1);

// The starting value and multiplier of 64-bit FNV-1a. Shards are chosen with them, so changing
// either would move hosts to other shards.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// Compares the scheme in lower case, so it expects a URL in normal form. restore also uses it to
// tell a URL from a file path.
bool isHttpUrl(std::string_view normalUrl) {
  return normalUrl.starts_with("http://") || normalUrl.starts_with("https://");
}

// "scheme://host[:port]" without user info.
std::string originWithoutUserInfo(const http::Uri& u) {
  std::string origin = base::lowerAscii(u.scheme);
  origin += "://";
  http::appendHostAndPort(origin, u);
  return origin;
}

// The host a domain scope compares: the registrable domain, or the host when
// it has none.
std::string domainKey(const http::Uri& u) {
  std::string domain = http::registrableDomain(u.hostname);
  return domain.empty() ? u.hostname : domain;
}

// The origin and the path up to and including its last "/".
std::string directoryOf(const http::Uri& u) {
  std::string prefix = originWithoutUserInfo(u);
  const size_t slash = u.path.rfind('/');
  // The closing slash is kept so that the prefix ends at a whole path segment: /docs/a.html gives
  // /docs/, which covers /docs/b?x=1 but not /docs-old/b.
  prefix += slash == std::string::npos ? std::string_view("/") : std::string_view(u.path).substr(0, slash + 1);
  return prefix;
}

// The origin and the whole path and query, to compare with a directory.
std::string locationOf(const http::Uri& u) {
  std::string location = originWithoutUserInfo(u);
  // An empty path counts as "/", as in directoryOf, so a bare origin lies within its own
  // directory.
  location += u.path.empty() ? "/" : u.path;
  if (!u.query.empty()) {
    location += '?';
    location += u.query;
  }
  return location;
}

bool parseDecimal(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be digits: 3x stops short of the end, while a sign or a number too large
  // for 64 bits gives an error.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string_view crawlScopeName(CrawlScope scope) { return kScopeNames[static_cast<size_t>(scope)]; }

std::optional<CrawlScope> crawlScopeNamed(std::string_view name) {
  for (size_t i = 0; i < std::size(kScopeNames); ++i) {
    if (kScopeNames[i] == name) return static_cast<CrawlScope>(i);
  }
  return std::nullopt;
}

std::string crawlScopeNames() {
  std::string names;
  for (std::string_view name : kScopeNames) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

std::string_view admissionName(Admission admission) {
  return kAdmissionNames[static_cast<size_t>(admission)];
}

std::string scopeAnchor(CrawlScope scope, std::string_view normalUrl) {
  const http::Uri u = http::parseUri(normalUrl);
  switch (scope) {
    case CrawlScope::host: return originWithoutUserInfo(u);
    case CrawlScope::domain: return domainKey(u);
    case CrawlScope::prefix: return directoryOf(u);
    // Sources of an unlimited crawl all get this empty anchor and so share one index.
    case CrawlScope::any: return {};
  }
  return {};
}

bool isInScope(CrawlScope scope, std::string_view anchor, std::string_view normalUrl) {
  if (scope == CrawlScope::any) return true;
  const http::Uri u = http::parseUri(normalUrl);
  switch (scope) {
    case CrawlScope::host: return originWithoutUserInfo(u) == anchor;
    case CrawlScope::domain: return domainKey(u) == anchor;
    case CrawlScope::prefix: return std::string_view(locationOf(u)).starts_with(anchor);
    case CrawlScope::any: return true;
  }
  return true;
}

std::optional<CrawlShard> parseCrawlShard(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  CrawlShard shard;
  // 2/4 is read as index 2 of 4, while 0/4, 5/4 and 1/0 are refused.
  if (!parseDecimal(text.substr(0, slash), shard.index) || !parseDecimal(text.substr(slash + 1), shard.count) ||
      shard.index < 1 || shard.index > shard.count) {
    return std::nullopt;
  }
  return shard;
}

// Depends on nothing but the host, in any ASCII case, so separate processes agree on which shard a
// host belongs to.
uint64_t shardHash(std::string_view host) {
  uint64_t h = kFnvOffset;
  for (char c : host) {
    h ^= static_cast<unsigned char>(base::toLowerAscii(c));
    h *= kFnvPrime;
  }
  return h;
}

bool isInShard(const CrawlShard& shard, std::string_view normalUrl) {
  if (shard.count <= 1) return true;
  // The index counts from 1 and the remainder from 0: with 4 shards a hash of 10 leaves 2, which
  // is shard 3. A host's pages all fall to one shard.
  return shardHash(http::parseUri(normalUrl).hostname) % shard.count == shard.index - 1;
}

// Open addressing with linear probing. Only the hashes are stored, not the URLs, so two URLs with
// equal hashes count as one.
bool SeenUrls::insert(std::string_view normalUrl) {
  // Keeps the table at most half full, so probing always meets a free slot: with 64 slots the 33rd
  // entry makes it grow first. It also allocates the first table.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  uint64_t key = base::keyedHash(normalUrl);
  // 0 marks a free slot, so a hash of 0 is stored as 1. contains has to do the same.
  if (key == 0) key = 1;
  // The size is a power of two, 64 and then doubled, so the mask works as a modulo.
  const size_t mask = slots_.size() - 1;
  for (size_t i = key & mask;; i = (i + 1) & mask) {
    if (slots_[i] == key) return false;
    if (slots_[i] == 0) {
      slots_[i] = key;
      ++size_;
      return true;
    }
  }
}

bool SeenUrls::contains(std::string_view normalUrl) const {
  // An empty table has no free slot to end the search, and the mask would be computed from a size
  // of 0.
  if (slots_.empty()) return false;
  uint64_t key = base::keyedHash(normalUrl);
  if (key == 0) key = 1;
  const size_t mask = slots_.size() - 1;
  for (size_t i = key & mask;; i = (i + 1) & mask) {
    if (slots_[i] == key) return true;
    if (slots_[i] == 0) return false;
  }
}

void SeenUrls::grow() {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  // A slot depends on the table's size, so each hash is placed again. They are all distinct, so
  // looking for a free slot is enough.
  for (uint64_t key : old) {
    if (key == 0) continue;
    size_t i = key & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = key;
  }
}

Frontier::Frontier(CrawlSettings settings) : settings_(settings) {}

uint32_t Frontier::anchorIndex(std::string anchor) {
  const auto found = anchorIndexes_.find(anchor);
  if (found != anchorIndexes_.end()) return found->second;
  const auto index = static_cast<uint32_t>(anchors_.size());
  // Copied, because the map takes the string itself on the next line.
  anchors_.push_back(anchor);
  anchorIndexes_.emplace(std::move(anchor), index);
  return index;
}

Admission Frontier::offer(std::string_view url, int64_t depth, const uint32_t* fromAnchor, CrawlEntry* queued) {
  std::string normal = http::normalizeUrl(url);
  if (!isHttpUrl(normal)) return Admission::notHttp;
  if (depth > settings_.maxDepth) return Admission::tooDeep;
  // A null `fromAnchor` marks a URL that starts a scope of its own, so there is nothing to hold it
  // to.
  if (fromAnchor != nullptr && !isInScope(settings_.scope, anchors_[*fromAnchor], normal)) {
    return Admission::outOfScope;
  }
  if (!isInShard(settings_.shard, normal)) return Admission::otherShard;
  if (!seen_.insert(normal)) return Admission::seen;
  const uint32_t anchor =
      fromAnchor != nullptr ? *fromAnchor : anchorIndex(scopeAnchor(settings_.scope, normal));
  // Filled before the push below moves `normal` away.
  if (queued != nullptr) *queued = {normal, depth, anchor, false};
  queue_.push({std::move(normal), depth, anchor, false});
  return Admission::queued;
}

Admission Frontier::addSource(std::string_view url, CrawlEntry* queued) { return offer(url, 0, nullptr, queued); }

Admission Frontier::addFile(std::string_view path, CrawlEntry* queued) {
  // A path is never a URL in normal form, so the two can share the seen set.
  if (!seen_.insert(path)) return Admission::seen;
  // The anchor 0 is a mere filler: addFileLinks works out the anchor for a file's links from the
  // address and does not read this one.
  CrawlEntry entry{std::string(path), 0, 0, true};
  if (queued != nullptr) *queued = entry;
  queue_.push(std::move(entry));
  return Admission::queued;
}

Admission Frontier::addLink(const CrawlEntry& from, std::string_view url, CrawlEntry* queued) {
  return offer(url, from.depth + 1, &from.anchor, queued);
}

void Frontier::addFileLinks(const CrawlEntry& from, std::string_view address, const std::vector<std::string>& links,
                            std::vector<CrawlEntry>& queued) {
  // Stays empty when the file has no http address; each link then starts a scope of its own, like
  // a source, but one level deeper than the file.
  std::optional<uint32_t> anchor;
  if (!address.empty()) {
    if (const std::string normal = http::normalizeUrl(address); isHttpUrl(normal)) {
      anchor = anchorIndex(scopeAnchor(settings_.scope, normal));
    }
  }
  for (const std::string& link : links) {
    CrawlEntry entry;
    if (offer(link, from.depth + 1, anchor ? &*anchor : nullptr, &entry) == Admission::queued) {
      queued.push_back(std::move(entry));
    }
  }
}

// `source` goes into the seen set as it stands, so it must be in the form first recorded, or the
// same URL would be admitted again.
void Frontier::restore(std::string_view source, int64_t depth, std::string_view anchor, Restored as) {
  seen_.insert(source);
  switch (as) {
    case Restored::waiting: {
      const bool file = !isHttpUrl(source);
      queue_.push({std::string(source), depth, file ? 0 : anchorIndex(std::string(anchor)), file});
      break;
    }
    case Restored::taken: ++taken_; break;
    case Restored::passedOver: break;
  }
}

// An entry that is not ready is passed over but stays queued, so a later one within kLookahead may
// overtake it. Without `isReady` only the front is taken. Nothing returned can therefore mean a
// spent budget, an empty queue or no ready entry among those looked at.
std::optional<CrawlEntry> Frontier::popNext(const std::function<bool(const CrawlEntry&)>& isReady) {
  if (!hasPageBudget() || queue_.empty()) return std::nullopt;
  const size_t look = queue_.loadFront(isReady ? kLookahead : 1);
  for (size_t i = 0; i < look; ++i) {
    if (isReady && !isReady(queue_.at(i))) continue;
    return queue_.take(i);
  }
  return std::nullopt;
}

}  // namespace app
