// The command-line mode: every source in turn, fetched or read, matched
// against the selector and printed in the chosen format. A source that fails
// is reported on one line and the run goes on with the next.
#include "app/cli.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <variant>
#include <vector>

#include "app/cli_options.h"
#include "app/emit.h"
#include "app/output.h"
#include "app/sources.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "html/htmlparser.h"
#include "http/httpclient.h"
#include "http/resolve.h"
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

// How a source is named in messages and in JSON: a URL's password masked.
std::string shownSource(const std::string& source) {
  return sourceKind(source) == SourceKind::url ? http::redactPassword(source) : source;
}

class Run {
 public:
  Run(const CommandLine& line, css::Selector selector)
      : line_(line), selector_(std::move(selector)) {
    printer_.format = line.format;
    printer_.attributeName = line.attributeName;
    printer_.resolveLinks = line.links;
    if (line.links) baseSelector_ = css::compileSelector("base[href]");
  }

  // Processes one source; false when the run must stop (fail-fast after a
  // failure, or the output is gone).
  bool process(const std::string& source) {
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
    switch (sourceKind(source)) {
      case SourceKind::url: {
        http::FetchedPage fetched = http::fetchPage(client(), source);
        page = std::move(fetched.body);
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
      // when the first https connection needs them.
      client_ = http::newHttpClient(http::kDefaultUserAgent, http::kDefaultMaxRedirects, nullptr,
                                    std::nullopt, -1, http::newHttpHeaders());
      client_->retryStale = http::RetryStaleConnection::Yes;
    }
    return *client_;
  }

  bool failed(const std::string& source, const std::string& message, const char* type) {
    anyFailed_ = true;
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
  MatchPrinter printer_;
  http::HttpClient client_;
  bool anyFailed_ = false;
};

// Every source, in order: those given as arguments, then those of each list.
// Stops when `process` says so.
template <class Process>
void forEachSource(const CommandLine& line, Process process) {
  for (const std::string& source : line.sources) {
    if (!process(source)) return;
  }
  for (const std::string& path : line.inputLists) {
    SourceList list(path);
    while (std::optional<std::string> source = list.next()) {
      if (!process(*source)) return;
    }
  }
}

int finish(const Run& run) {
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
  return run.anyFailed() ? 1 : 0;
}

}  // namespace

int runCommandLine(int argc, const char* const* argv) {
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
  setFlushEachLine(isatty(STDOUT_FILENO) ? FlushEachLine::Yes : FlushEachLine::No);
  Run run(line, std::move(selector));
  try {
    forEachSource(line, [&](const std::string& source) { return run.process(source); });
  } catch (const base::Failure& failure) {
    // A list of sources that can't be read ends the run.
    writeError("scraper: " + failure.message() + " [" + failure.typeName() + "]\n");
    run.close();
    finish(run);
    return 1;
  }
  run.close();
  return finish(run);
}

}  // namespace app
