// The command-line mode: every source in turn, fetched or read, matched
// against the selector and printed in the chosen format. A source that fails
// is reported on one line and the run goes on with the next.
#include "app/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <variant>
#include <vector>

#include "app/bigstack.h"
#include "app/charset.h"
#include "app/cli_options.h"
#include "app/emit.h"
#include "app/output.h"
#include "app/parallel.h"
#include "app/politeness.h"
#include "app/progress.h"
#include "app/sources.h"
#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "html/htmlparser.h"
#include "http/codings.h"
#include "http/httpclient.h"
#include "http/resolve.h"
#include "net/net.h"
#include "select/selector.h"

namespace app {
namespace {

// Thrown from inside a walk when the output can take no more, to leave it.
struct OutputStopped {};

// Messages go to standard error only after what standard output holds, so
// the two streams read in order when they are merged.
void writeError(const std::string& line) {
  flushOut();
  for (size_t done = 0; done < line.size();) {
    const ssize_t w = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

void writeStandardOutput(const std::string& text) {
  writeOut(text);
  flushOut();
}

// A time limit of the command line (seconds, 0 for none) as the client
// takes it (milliseconds, -1 for none).
int64_t milliseconds(double seconds) {
  if (seconds <= 0) return -1;
  return std::max<int64_t>(1, static_cast<int64_t>(seconds * 1000 + 0.5));
}

// How a source is named in messages and in JSON: a URL's password masked.
std::string shownSource(const std::string& source) {
  return sourceKind(source) == SourceKind::url ? http::redactPassword(source) : source;
}

class Run {
 public:
  Run(const CommandLine& line, css::Selector selector)
      : line_(line),
        selector_(std::move(selector)),
        progress_(!line.quiet && isatty(STDERR_FILENO), line.inputLists.empty()
                                                            ? static_cast<int64_t>(line.sources.size())
                                                            : 0) {
    printer_.format = line.format;
    printer_.attributeName = line.attributeName;
    printer_.resolveLinks = line.links;
    if (line.links) baseSelector_ = css::compileSelector("base[href]");
  }

  // Processes one source; false when the run must stop (fail-fast after a
  // failure, or the output is gone).
  bool process(const std::string& source) {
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

  bool anyFailed() const { return anyFailed_; }
  // Whether the source processed last failed.
  bool lastFailed() const { return lastFailed_; }

  void close() {
    if (!client_) return;
    try {
      http::close(*client_);
    } catch (const base::Failure&) {  // the results are out; a failed goodbye changes nothing
    }
  }

 private:
  void processOrRaise(const std::string& source) {
    RECORD_CALL();
    printer_.source = shownSource(source);
    printer_.base = line_.base;
    base::ByteBuffer page;
    std::string contentType;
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
    const html::ParsedPage parsed = html::parseHtmlPage(std::move(page));
    const dom::XmlNode& root = parsed.root;
    const css::RootIsWrapper wrapper =
        parsed.addedRoot == html::AddedRoot::Yes ? css::RootIsWrapper::Yes : css::RootIsWrapper::No;
    if (line_.links) useBaseElement(root, wrapper);
    css::forEachMatch(selector_, root, wrapper, [this](const dom::XmlNode& element) {
      printMatch(printer_, element);
      if (outputState() != OutputState::open) throw OutputStopped{};
    });
  }

  // One try at a URL: after the host's turn has come, within the time limit
  // of the whole source.
  http::FetchedPage fetchOnce(const std::string& source) {
    http::HttpClientObj& c = client();
    spacing_.waitTurn(base::lowerAscii(http::parseUri(source).hostname));
    c.deadlineNs = c.maxTime < 0 ? 0 : net::monotonicNs() + c.maxTime * 1000000;
    return http::fetchPage(c, source, requestHeaders());
  }

  // Fetches a URL, trying again after a connection failure, a time limit or
  // a status that says "later", up to --retry more times; an error status
  // that remains fails the source.
  http::FetchedPage fetchWithRetries(const std::string& source) {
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
  void useBaseElement(const dom::XmlNode& root, css::RootIsWrapper wrapper) {
    std::optional<std::string> found;
    css::forEachMatch(baseSelector_, root, wrapper, [&](const dom::XmlNode& element) {
      if (!found) found = std::string(*attributeValue(element, "href"));
    });
    if (!found) return;
    // Without an address of its own, the page's base is taken as written.
    printer_.base = printer_.base.empty() ? *found : http::resolveReference(printer_.base, *found);
  }

  http::HttpClientObj& client() {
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
  http::HttpHeaders requestHeaders() const {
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


  bool failed(const std::string& source, const std::string& message, const char* type) {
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

  const CommandLine& line_;
  css::Selector selector_;
  css::Selector baseSelector_;
  HostSpacing spacing_{line_.delay};
  ProgressLine progress_;
  int64_t sourcesDone_ = 0;
  MatchPrinter printer_;
  http::HttpClient client_;
  bool anyFailed_ = false;
  bool lastFailed_ = false;
};

// Every source, in order: those given as arguments, then those of each list,
// each list read as its sources are needed.
class SourceFeed {
 public:
  explicit SourceFeed(const CommandLine& line) : line_(line) {}

  // The next source, or nothing at the end. IOError when a list can't be
  // opened or read.
  std::optional<std::string> next() {
    if (nextArgument_ < line_.sources.size()) return line_.sources[nextArgument_++];
    for (;;) {
      if (!list_) {
        if (nextList_ == line_.inputLists.size()) return std::nullopt;
        list_ = std::make_unique<SourceList>(line_.inputLists[nextList_++]);
      }
      if (std::optional<std::string> source = list_->next()) return source;
      list_.reset();
    }
  }

 private:
  const CommandLine& line_;
  size_t nextArgument_ = 0;
  size_t nextList_ = 0;
  std::unique_ptr<SourceList> list_;
};

// The sources one after the other in this process.
void runInOrder(const CommandLine& line, Run& run) {
  SourceFeed feed(line);
  while (std::optional<std::string> source = feed.next()) {
    if (!run.process(*source)) return;
  }
}

// The sources in `line.jobs` worker processes, each with a run of its own;
// this process hands them out (keeping the host spacing itself) and prints
// the results in order.
bool runInWorkers(const CommandLine& line, const css::Selector& selector) {
  CommandLine workerLine = line;
  workerLine.delay = 0;
  workerLine.failFast = false;
  workerLine.quiet = true;
  Run run(workerLine, selector);
  SourceFeed feed(line);
  ParallelRun parallel;
  parallel.jobs = line.jobs;
  parallel.failFast = line.failFast;
  parallel.hostSpacing = line.delay;
  parallel.nextSource = [&feed] { return feed.next(); };
  parallel.process = [&run](const std::string& source) {
    run.process(source);
    return !run.lastFailed();
  };
  return runInParallel(parallel);
}

int finish(bool anyFailed) {
  flushOut();
  switch (outputState()) {
    case OutputState::readerGone:
      return 0;  // whoever reads stopped wanting more: nothing to report
    case OutputState::failed:
      writeError(std::string("scraper: error writing output: ") + std::strerror(outputErrorCode()) + "\n");
      return 1;
    case OutputState::open:
      break;
  }
  return anyFailed ? 1 : 0;
}

// Pages nest deeply (a mismatched end tag leaves its ancestors open), and
// the reader and the renderer recurse once or twice per level: the command
// line allows far more recorded calls than the interactive mode, on a stack
// sized for them (taken only as it is used).
constexpr int32_t kDeepCallLimit = 1000000;
constexpr size_t kDeepStackBytes = size_t{4} << 30;

int runHere(int argc, const char* const* argv) {
  RECORD_CALL();
  std::variant<CommandLine, EarlyExit> parsed = parseCommandLine(argc, argv);
  if (const EarlyExit* early = std::get_if<EarlyExit>(&parsed)) {
    if (early->toStandardError) {
      writeError(early->text);
    } else {
      writeStandardOutput(early->text);
    }
    return early->status;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);

  css::Selector selector;
  try {
    selector = css::compileSelector(line.selector);
  } catch (const css::SelectorError& e) {
    writeError("scraper: bad selector at column " + std::to_string(e.column) + ": " + e.expected + "\n");
    return 2;
  }

  // A person at a terminal sees each line as it comes; a pipe or a file
  // gets full buffers.
  followTerminal();
  if (line.jobs > 1) {
    bool anyFailed = false;
    try {
      anyFailed = runInWorkers(line, selector);
    } catch (const base::Failure& failure) {
      writeError("scraper: " + failure.message() + " [" + failure.typeName() + "]\n");
      finish(true);
      return 1;
    }
    return finish(anyFailed);
  }
  Run run(line, std::move(selector));
  try {
    runInOrder(line, run);
  } catch (const base::Failure& failure) {
    // A list of sources that can't be read ends the run.
    writeError("scraper: " + failure.message() + " [" + failure.typeName() + "]\n");
    run.close();
    finish(true);
    return 1;
  }
  run.close();
  return finish(run.anyFailed());
}

}  // namespace

int runCommandLine(int argc, const char* const* argv) {
  base::setCallDepthLimit(kDeepCallLimit);
  return runOnLargeStack(kDeepStackBytes, [&] { return runHere(argc, argv); });
}

}  // namespace app
