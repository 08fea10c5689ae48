// The command-line mode: the options read, the selector compiled, then every
// source in turn (or in worker processes with -j), each processed by a
// SourceRun; the exit status says how it went.
#include "app/cli.h"

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/cache_pages.h"
#include "app/cli_options.h"
#include "app/crawl_run.h"
#include "app/messages.h"
#include "app/output.h"
#include "app/run_state.h"
#include "app/worker_runs.h"
#include "http/cache.h"
#include "http/cookies.h"
#include "app/record_output.h"
#include "app/source_run.h"
#include "app/sources.h"
#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "select/selector.h"

namespace app {
namespace {

void writeStandardOutput(const std::string& text) {
  writeOut(text);
  flushOut();
}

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
void runInOrder(const CommandLine& line, SourceRun& run) {
  SourceFeed feed(line);
  std::vector<std::string> failed;
  while (std::optional<std::string> source = feed.next()) {
    const bool goOn = run.process(*source);
    if (run.lastFailed()) failed.push_back(*source);
    if (!goOn) break;
  }
  if (!line.failuresPath.empty()) writeFailuresFile(line.failuresPath, failed);
}

// Standard output becomes FILE, appended to.
void appendOutputTo(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) throw base::newFileError(path, errno);
  ::close(fd);
}

// The sources through the run's state: those given join its frontier, the
// ones still to take are taken in order, and each outcome is recorded with
// the output's length once the source's results are written out. True when
// a source of the state failed, in this run or before.
bool runWithState(const CommandLine& line, RunState& state, SourceRun& run) {
  SourceFeed feed(line);
  std::vector<std::string> given;
  while (std::optional<std::string> source = feed.next()) given.push_back(std::move(*source));
  addToFrontier(state, givenSources(given));
  const RetryFailed retry = line.retryFailed ? RetryFailed::Yes : RetryFailed::No;
  for (const FrontierSource& entry : sourcesToTake(state, retry)) {
    const bool goOn = run.process(entry.source);
    flushOut();
    if (outputState() != OutputState::open) break;
    recordOutcome(state, entry.source, run.lastFailed() ? SourceState::failed : SourceState::done,
                  run.lastFailure());
    if (!goOn) break;
  }
  const std::vector<std::string> failed = failedSources(state);
  if (!line.failuresPath.empty()) writeFailuresFile(line.failuresPath, failed);
  closeRunState(state);
  return !failed.empty();
}

// The state of a run given --state, its output opened (and cut back) when
// there is -o; without --state, -o only sends standard output to FILE.
std::optional<RunState> openStateAndOutput(const CommandLine& line) {
  std::optional<RunState> state;
  if (!line.statePath.empty()) {
    state = openRunState(line.statePath);
    claimRunState(*state, crawlShape(line.crawl));  // before the output is cut back
    if (!line.outputPath.empty()) {
      const int fd = openStateOutput(*state, line.outputPath);
      if (::dup2(fd, STDOUT_FILENO) < 0) {
        throw base::newFileError(line.outputPath, errno);
      }
    }
  } else if (!line.outputPath.empty()) {
    appendOutputTo(line.outputPath);
  }
  return state;
}

// The run's cookies: read from -b, sent with each request, kept from each
// response.
void useCookieJar(const CommandLine& line, http::CookieJar& jar) {
  if (!line.cookieFile.empty()) {
    const http::CookieFileRead read = http::readCookieFile(jar, line.cookieFile, std::time(nullptr));
    if (!read.malformedLines.empty()) {
      std::string numbers;
      for (const int64_t number : read.malformedLines) {
        numbers += numbers.empty() ? "" : ", ";
        numbers += std::to_string(number);
      }
      writeError("scraper: " + line.cookieFile + ": not a cookie, skipped: line " + numbers + "\n");
    }
  }
}

// Every request, redirect hops included, gets the cookies of its own URL,
// and every response head's Set-Cookie is kept for the URL it answered.
void attachCookieJar(http::FetchOptions& fetch, http::CookieJar& jar) {
  fetch.hooks.cookieFor = [&jar](const http::Uri& url) {
    return http::cookieHeader(jar, url, std::time(nullptr));
  };
  fetch.hooks.afterResponseHead = [&jar](const http::Uri& url, const http::HttpHeadersObj& headers) {
    if (!http::hasKey(headers, "set-cookie")) return;
    for (const std::string& value : http::get(headers, "set-cookie")) {
      http::storeSetCookie(jar, value, url, std::time(nullptr));
    }
  };
}

// --cache and --offline: pages answered from the cache, revalidated with the
// validators their server sent, and kept. Error statuses are kept too, so
// that an offline run fails as the run that fetched them failed; online
// they are asked for again. A body is kept decoded (its content coding
// gone), which leaves the fetcher's own bytes as they are without a cache,
// and a streamed one is kept, and given back, in pieces. The hooks go with
// the options into every fetcher: the workers' and the side's.
//   beforeFetch, beforeStreamedFetch  offline: the kept answer, or its failure
//   addRequestHeaders                 the validators of a kept page
//   copyStreamedBody                  a streamed body, written as it passes
//   afterFetch                        a page kept whole; after a 304, the
//                                     kept page (refreshed) in its place
//   afterErrorStatus                  an error answer, kept for offline
//                                     runs alone
// An entry that can't be written fails its source: a run that goes on
// without keeping what it fetched would leave an offline run short of it
// without a word.
void attachCache(http::FetchOptions& fetch, const http::ResponseCache& cache, bool offline) {
  fetch.hooks.beforeFetch = [&cache, offline](const http::Uri& url) -> std::optional<http::Page> {
    if (!offline) return std::nullopt;
    return pageOf(offlineAnswer(cache, http::toString(url)));
  };
  fetch.hooks.beforeStreamedFetch = [&cache, offline](const http::Uri& url,
                                                      const http::BodyPieces& out) -> std::optional<http::Page> {
    if (!offline) return std::nullopt;
    return offlineStreamedAnswer(cache, http::toString(url), out);
  };
  fetch.hooks.addRequestHeaders = [&cache, before = fetch.hooks.addRequestHeaders](
                                      const http::Uri& url, http::HttpHeadersObj& headers) {
    if (before) before(url, headers);
    const std::optional<http::CachedResponse> kept = http::handOnCached(cache, http::toString(url), {}, 0);
    if (!kept || kept->status != 200) return;
    for (const auto& [name, value] : http::revalidationHeaders(*kept)) http::add(headers, name, value);
  };
  fetch.hooks.copyStreamedBody = [&cache](const http::Uri& url,
                                          const http::Page& head) -> std::optional<http::BodyCopy> {
    if (head.status == 304) return std::nullopt;  // the kept body stays
    const auto entry =
        std::make_shared<http::StreamedEntry>(cache, keptHeadOf(http::toString(url), head, KeptBody::decoded));
    return http::BodyCopy{[entry](std::string_view piece) { entry->add(piece); }, [entry] { entry->finish(); }};
  };
  fetch.hooks.afterFetch = [&cache, before = fetch.hooks.afterFetch](const http::Uri& url,
                                                                     http::Page& page) {
    if (before) before(url, page);
    const std::string key = http::toString(url);
    if (page.status == 304) {
      if (std::optional<http::Page> kept = keptForNotModified(cache, key, page)) page = std::move(*kept);
      return;
    }
    if (page.bodyStreamed) return;  // copyStreamedBody kept it
    http::CachedResponse response = keptHeadOf(key, page, KeptBody::decoded);
    response.body = std::string(page.body.view());
    http::storeCached(cache, response);
  };
  fetch.hooks.afterErrorStatus = [&cache](const http::Uri& url, const http::Page& page) {
    http::CachedResponse response = keptHeadOf(http::toString(url), page, KeptBody::asReceived);
    response.body = std::string(page.body.view());
    http::storeCached(cache, response);
  };
}

// The sources in `line.jobs` worker processes, each with a run of its own:
// a crawl or a batch, with the state when there is one. This process
// hands them out, keeps what is kept once per run, and prints the results
// in order.
bool runOverWorkers(const CommandLine& line, const css::Selector& selector, RunState* state,
                    http::CookieJar& jar) {
  SourceFeed feed(line);
  const NextSource next = [&feed] { return feed.next(); };
  if (isCrawl(line.crawl)) return runCrawlInWorkers(line, selector, next, state, jar);
  return runBatchInWorkers(line, selector, next, state, jar);
}

// -c: the run's cookies are written to the jar's file at the end. False,
// with the failure on standard error, when they can't be.
bool keepCookieJar(const CommandLine& line, const http::CookieJar& jar) {
  if (line.cookieJarPath.empty()) return true;
  try {
    http::writeCookieFile(jar, line.cookieJarPath, std::time(nullptr));
  } catch (const base::Failure& failure) {
    writeError(failureLine("", failure.message(), failure.typeName()));
    return false;
  }
  return true;
}

// CSV and TSV have one header line for the whole run, written before any
// source (and before any worker process is made, which would inherit it).
void writeRecordHeader(const CommandLine& line) {
  if ((line.format != OutputFormat::csv && line.format != OutputFormat::tsv) || line.table) return;
  RecordPrinter printer;
  printer.format = line.format == OutputFormat::csv ? RecordFormat::csv : RecordFormat::tsv;
  printer.fields = line.fields;
  std::string header;
  appendRecordHeader(header, printer);
  writeOut(header);
  flushOut();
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

}  // namespace

int runCommandLine(int argc, const char* const* argv) {
  // Pages nest deeply (a mismatched end tag leaves its ancestors open). The
  // reader, the matcher and the renderer follow nesting with stacks of their
  // own, so no depth is too deep here.
  base::setCallDepthLimit(base::kNoCallDepthLimit);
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
  CommandLine& line = std::get<CommandLine>(parsed);
  http::CookieJar jar = http::newCookieJar();
  try {
    useCookieJar(line, jar);
  } catch (const base::Failure& failure) {
    writeError(failureLine("", failure.message(), failure.typeName()));
    return 1;
  }
  attachCookieJar(line.fetch, jar);
  std::optional<http::ResponseCache> cache;
  if (!line.cacheDirectory.empty()) {
    try {
      cache = http::openResponseCache(line.cacheDirectory);
    } catch (const base::Failure& failure) {
      writeError(failureLine("", failure.message(), failure.typeName()));
      return 1;
    }
    attachCache(line.fetch, *cache, line.offline);
  }

  css::Selector selector;
  try {
    selector = css::compileSelector(line.selector);
    if (!line.crawl.follow.empty()) css::compileSelector(line.crawl.follow);
  } catch (const css::SelectorError& e) {
    writeError("scraper: bad selector at column " + std::to_string(e.column) + ": " + e.expected + "\n");
    return 2;
  }

  // A person at a terminal sees each line as it comes; a pipe or a file
  // gets full buffers.
  std::optional<RunState> state;
  try {
    state = openStateAndOutput(line);
  } catch (const base::Failure& failure) {
    writeError(failureLine("", failure.message(), failure.typeName()));
    return 1;
  }
  followTerminal();
  // A resumed run's output already holds the header.
  if (!state || line.outputPath.empty() || recordedOutputLength(*state) == 0) writeRecordHeader(line);
  if (line.jobs > 1) {
    bool anyFailed = false;
    try {
      anyFailed = runOverWorkers(line, selector, state ? &*state : nullptr, jar);
    } catch (const base::Failure& failure) {
      writeError(failureLine("", failure.message(), failure.typeName()));
      finish(true);
      return 1;
    }
    const bool jarFailed = !keepCookieJar(line, jar);
    return finish(anyFailed || jarFailed);
  }
  const bool crawling = isCrawl(line.crawl);
  SourceRun run(line, std::move(selector));
  bool stateFailed = false;
  try {
    if (crawling) {
      SourceFeed feed(line);
      stateFailed = runCrawlInOrder(line, run, [&feed] { return feed.next(); }, state ? &*state : nullptr);
    } else if (state) {
      stateFailed = runWithState(line, *state, run);
    } else {
      runInOrder(line, run);
    }
  } catch (const base::Failure& failure) {
    // A list of sources that can't be read ends the run.
    writeError(failureLine("", failure.message(), failure.typeName()));
    run.close();
    run.leaveLastTreeToExit();
    finish(true);
    return 1;
  }
  run.close();
  const bool jarFailed = !keepCookieJar(line, jar);
  run.leaveLastTreeToExit();
  return finish(run.anyFailed() || stateFailed || jarFailed);
}

}  // namespace app
