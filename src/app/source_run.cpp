#include "app/source_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>

#include "app/charset.h"
#include "app/output.h"
#include "app/sources.h"
#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "base/filemapguard.h"
#include "dom/sanitized.h"
#include "html/htmlparser.h"
#include "http/codings.h"
#include "http/proxy.h"
#include "http/resolve.h"
#include "net/net.h"

namespace app {
namespace {

// Thrown from inside a walk when the output can take no more, to leave it.
struct OutputStopped {};

// A time limit of the command line (seconds, 0 for none) as the client
// takes it (milliseconds, -1 for none).
int64_t milliseconds(double seconds) {
  if (seconds <= 0) return -1;
  return std::max<int64_t>(1, static_cast<int64_t>(seconds * 1000 + 0.5));
}

}  // namespace

SourceRun::SourceRun(const CommandLine& line, css::Selector selector)
    : line_(line),
      selector_(std::move(selector)),
      spacing_(line.delay),
      progress_(!line.quiet && isatty(STDERR_FILENO), line.inputLists.empty()
                                                          ? static_cast<int64_t>(line.sources.size())
                                                          : 0) {
  printer_.format = line.format;
  printer_.attributeName = line.attributeName;
  printer_.resolveLinks = line.links;
  if (line.links) baseSelector_ = css::compileSelector("base[href]");
}

bool SourceRun::process(const std::string& source) {
  progress_.startSource(sourcesDone_++);
  lastFailed_ = false;
  try {
    processOrRaise(source);
  } catch (const OutputStopped&) {
    return false;
  } catch (const base::Failure& failure) {
    return failed(source, failure.message(), failure.typeName());
  } catch (const std::bad_alloc&) {
    return failed(source, "out of memory", "OutOfMemDefect");
  }
  return outputState() == OutputState::open;
}

void SourceRun::leaveLastTreeToExit() {
  if constexpr (dom::kUseGeneralAllocator) {
    // Under the address checker the tree's blocks come from the general
    // heap, some reached through pointers it cannot follow (children blocks
    // carry their count in the top bits): kept, they would pass for leaks.
    lastTree_ = nullptr;
    return;
  }
  static dom::XmlNode* const kept = new dom::XmlNode();
  *kept = std::move(lastTree_);
}

void SourceRun::close() {
  if (!client_) return;
  try {
    http::close(*client_);
  } catch (const base::Failure&) {  // the results are out; a failed goodbye changes nothing
  }
}

void SourceRun::processOrRaise(const std::string& source) {
  RECORD_CALL();
  printer_.texts.clear();  // before the tree it points into goes
  lastTree_ = nullptr;
  printer_.source = shownSource(source);
  printer_.base = line_.base;
  base::ByteBuffer page;
  std::string contentType;
  const uint64_t shrunkBefore = base::shrunkMappings();
  switch (sourceKind(source)) {
    case SourceKind::url: {
      http::FetchedPage fetched = fetchWithRetries(source);
      progress_.clear();
      page = http::decodeBody(std::move(fetched.body), fetched.contentEncoding,
                              http::DecodeLimits{static_cast<size_t>(line_.maxSize)});
      contentType = std::move(fetched.contentType);
      printer_.base = fetched.finalUrl;
      break;
    }
    case SourceKind::standardInput:
      page = readStandardInput();
      break;
    case SourceKind::file:
      page = readWholeFile(source);
      break;
  }
  // Every page is read as UTF-8.
  const std::string charset = line_.charset.empty() ? detectCharset(contentType, page) : line_.charset;
  page = toUtf8(std::move(page), charset);
  const size_t pageBytes = page.size();
  const html::ParsedPage parsed = html::parseHtmlPage(std::move(page));
  const dom::XmlNode& root = parsed.root;
  lastTree_ = root;
  // The reader's nodes each come from at least one byte of the page (and
  // the element it may add around them).
  printer_.texts.reset(root, css::TreeTexts::Indexing::whenWorthIt, pageBytes + 1);
  const css::RootIsWrapper wrapper =
      parsed.addedRoot == html::AddedRoot::Yes ? css::RootIsWrapper::Yes : css::RootIsWrapper::No;
  if (line_.links) useBaseElement(root, wrapper);
  css::forEachMatch(selector_, root, wrapper, [this](const dom::XmlNode& element) {
    printMatch(printer_, element);
    if (outputState() != OutputState::open) throw OutputStopped{};
  });
  // A mapped file that lost bytes meanwhile was read partly as zeros.
  if (base::shrunkMappings() != shrunkBefore) throw base::IOError("the file shrank while it was read");
}

// One try at a URL: after the host's turn has come, within the time limit
// of the whole source.
http::FetchedPage SourceRun::fetchOnce(const std::string& source) {
  http::HttpClientObj& c = client();
  if (line_.delay > 0) spacing_.waitTurn(base::lowerAscii(http::parseUri(source).hostname));
  c.deadlineNs = c.maxTime < 0 ? 0 : net::monotonicNs() + c.maxTime * 1000000;
  return http::fetchPage(c, source, requestHeaders());
}

// Fetches a URL, trying again after a connection failure, a time limit or
// a status that says "later", up to --retry more times; an error status
// that remains fails the source.
http::FetchedPage SourceRun::fetchWithRetries(const std::string& source) {
  for (int attempt = 1;; ++attempt) {
    const bool mayRetry = attempt <= line_.retries;
    double retryAfter = -1;
    try {
      http::FetchedPage fetched = fetchOnce(source);
      const int64_t status = http::code(fetched.status);
      if (!http::is4xx(status) && !http::is5xx(status)) return fetched;
      if (!mayRetry || !isRetryableStatus(status)) throw base::HttpRequestError(fetched.status);
      retryAfter = retryAfterSeconds(fetched.retryAfter, std::time(nullptr));
    } catch (const base::OSError&) {
      if (!mayRetry) throw;
      close();
    } catch (const base::TimeoutError&) {
      if (!mayRetry) throw;
      close();
    }
    sleepSeconds(retryWaitSeconds(line_.retryDelay, attempt, retryAfter));
  }
}

// A page's own <base href> decides what its links are relative to.
void SourceRun::useBaseElement(const dom::XmlNode& root, css::RootIsWrapper wrapper) {
  std::optional<std::string> found;
  css::forEachMatch(baseSelector_, root, wrapper, [&](const dom::XmlNode& element) {
    if (!found) found = std::string(*attributeValue(element, "href"));
  });
  if (!found) return;
  // Without an address of its own, the page's base is taken as written.
  printer_.base = printer_.base.empty() ? *found : http::resolveReference(printer_.base, *found);
}

http::HttpClientObj& SourceRun::client() {
  if (!client_) {
    // A null TLS context: the library and the CA search are set up only
    // when the first https connection needs them. The user agent goes
    // with the request headers, so that it comes before those given.
    client_ = http::newHttpClient("", line_.maxRedirects, nullptr, std::nullopt, -1,
                                  http::newHttpHeaders(/*titleCase=*/true));
    client_->retryStale = http::RetryStaleConnection::Yes;
    client_->downgrades = line_.allowDowngrade ? http::Downgrades::follow : http::Downgrades::refuse;
    client_->caBundle = line_.caBundle;
    client_->caDirectory = line_.caDirectory;
    client_->connectTimeout = milliseconds(line_.connectTimeout);
    client_->timeout = milliseconds(line_.readTimeout);
    client_->timeoutCounts = net::SocketObj::TimeoutCounts::eachWait;
    client_->timeoutMessages = http::HttpClientObj::TimeoutMessages::namingTheLimit;
    client_->maxTime = milliseconds(line_.maxTime);
    client_->maxBodyBytes = line_.maxSize;
    client_->proxyRules = http::initProxyRules(line_.proxy, line_.noProxy);
    if (progress_.enabled()) {
      client_->progressInterval = std::chrono::milliseconds(100);
      client_->progressCallback = [this](int64_t total, int64_t received, int64_t) {
        progress_.update(total, received);
      };
    }
  }
  return *client_;
}

// The headers of one source's requests, made afresh for each source: the
// redirect loop drops credentials from them when it leaves the host.
http::HttpHeaders SourceRun::requestHeaders() const {
  const http::HttpHeaders headers = http::newHttpHeaders(/*titleCase=*/true);
  // A header given with -H replaces the client's own of that name.
  const auto given = [this](std::string_view name) {
    return std::any_of(line_.headers.begin(), line_.headers.end(),
                       [&](const auto& header) { return base::equalsIgnoreCaseAscii(header.first, name); });
  };
  if (!given("User-Agent")) {
    http::add(*headers, "User-Agent",
              line_.userAgent.empty() ? std::string(http::kDefaultUserAgent) : line_.userAgent);
  }
  if (line_.compressed && !given("Accept-Encoding")) {
    http::add(*headers, "Accept-Encoding", http::acceptEncodingValue());
  }
  if (!line_.referer.empty() && !given("Referer")) http::add(*headers, "Referer", line_.referer);
  for (const auto& [name, value] : line_.headers) http::add(*headers, name, value);
  return headers;
}

bool SourceRun::failed(const std::string& source, const std::string& message, const char* type) {
  anyFailed_ = true;
  lastFailed_ = true;
  progress_.clear();
  // A failure may leave a response half read on the connection.
  close();
  std::string oneLine = message;
  for (char& c : oneLine) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  writeError("scraper: " + shownSource(source) + ": " + oneLine + " [" + type + "]\n");
  return !line_.failFast;
}

}  // namespace app
