#include "app/source_run.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>

#include "app/crawl.h"
#include "app/messages.h"
#include "app/output.h"
#include "app/page_reader.h"
#include "app/record_output.h"
#include "app/sources.h"
#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "base/filemapguard.h"
#include "dom/sanitized.h"
#include "http/resolve.h"

namespace app {
namespace {

// Thrown from inside a walk when the output can take no more, to leave it.
struct OutputStopped {};
// Thrown from inside a walk once --limit matches are taken.
struct LimitReached {};

RecordFormat recordFormatOf(OutputFormat format) {
  return format == OutputFormat::csv ? RecordFormat::csv
         : format == OutputFormat::tsv ? RecordFormat::tsv
                                       : RecordFormat::json;
}


// The fetcher's options, with the progress line following each body.
http::FetchOptions fetchOptions(const CommandLine& line, ProgressLine& progress) {
  http::FetchOptions options = line.fetch;
  if (progress.enabled()) {
    options.progress = [&progress](int64_t total, int64_t received) {
      progress.update(total, received);
    };
  }
  return options;
}

}  // namespace

SourceRun::SourceRun(const CommandLine& line, css::Selector selector)
    : line_(line),
      selector_(std::move(selector)),
      progress_(!line.quiet && isatty(STDERR_FILENO) ? ProgressShown::Yes : ProgressShown::No,
                line.inputLists.empty() ? static_cast<int64_t>(line.sources.size()) : 0),
      fetcher_(fetchOptions(line, progress_)) {
  printer_.format = line.format;
  printer_.attributeName = line.attributeName;
  printer_.records.format = recordFormatOf(line.format);
  printer_.records.fields = line.fields;
  printer_.records.join = line.join;
  printer_.blocks.always = line.inWorker;
  if (!line.fields.empty()) rowsReader_.emplace(line.fields);
  // The caller has compiled it once already, to report a bad one.
  if (!line.crawl.follow.empty()) follow_ = css::compileSelector(line.crawl.follow);
}

bool SourceRun::process(const std::string& source) {
  progress_.startSource(sourcesDone_++);
  lastFailed_ = false;
  lastFailure_.clear();
  try {
    const int64_t matches = processOrRaise(source);
    if (line_.requireMatch && matches == 0) {
      return failed(source, "no element matches " + line_.selector, "NoMatch");
    }
  } catch (const OutputStopped&) {
    return false;
  } catch (const base::Failure& failure) {
    lastStatus_ = statusOfFailure(failure.typeName(), failure.message());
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

void SourceRun::close() { fetcher_.close(); }

int64_t SourceRun::processOrRaise(const std::string& source) {
  RECORD_CALL();
  printer_.texts.clear();  // before the tree it points into goes
  lastTree_ = nullptr;
  printer_.source = shownSource(source);
  printer_.records.source = printer_.source;
  base_ = line_.base;
  baseElementUsed_ = false;
  links_.clear();
  lastStatus_ = 0;
  base::ByteBuffer page;
  std::string contentType;
  const uint64_t shrunkBefore = base::shrunkMappings();
  switch (sourceKind(source)) {
    case SourceKind::url: {
      http::Page fetched = fetcher_.fetch(source);
      progress_.clear();
      page = std::move(fetched.body);
      contentType = std::move(fetched.contentType);
      base_ = std::move(fetched.finalUrl);
      lastStatus_ = fetched.status;
      break;
    }
    case SourceKind::standardInput:
      page = readStandardInput();
      break;
    case SourceKind::file:
      page = readWholeFile(source);
      break;
  }
  PageTree tree = readPageTree(std::move(page), line_.reader, line_.charset, contentType,
                               line_.jobs > 1 ? SpareProcessor::no : SpareProcessor::yes);
  const dom::XmlNode& root = tree.root;
  lastTree_ = root;
  printer_.syntax = tree.syntax;
  if (rowsReader_) rowsReader_->syntax = tree.syntax;
  printer_.texts.reset(root, tree.mostNodes);
  const css::RootIsWrapper wrapper = tree.wrapper;
  int64_t matches = 0;
  if (rowsReader_) {
    useBaseElement(root, wrapper);
    matches = rowsReader_->readMatching(root, wrapper, selector_, line_.limit, base_, printer_.texts,
                                        [this](const dom::XmlNode&, std::span<const FieldValue> values) {
                                          printer_.line.clear();
                                          appendFieldRow(printer_.line, printer_.records, values);
                                          writeOut(printer_.line);
                                          if (outputState() != OutputState::open) throw OutputStopped{};
                                        });
    if (base::shrunkMappings() != shrunkBefore) throw base::IOError("the file shrank while it was read");
    collectFollowedLinks(root, wrapper);
    return matches;
  }
  if (line_.links) useBaseElement(root, wrapper);
  try {
    css::forEachMatch(selector_, root, wrapper, [this, &matches](const dom::XmlNode& element) {
      // A match that is not a table is no row of --table.
      if (line_.table && !base::equalsIgnoreCaseAscii(dom::tag(element), "table")) return;
      take(element);
      ++matches;
      if (outputState() != OutputState::open) throw OutputStopped{};
      if (matches == line_.limit) throw LimitReached{};
    });
  } catch (const LimitReached&) {
  }
  // A mapped file that lost bytes meanwhile was read partly as zeros.
  if (base::shrunkMappings() != shrunkBefore) throw base::IOError("the file shrank while it was read");
  collectFollowedLinks(root, wrapper);
  return matches;
}

// The links a crawl follows from this page, after it is printed.
void SourceRun::collectFollowedLinks(const dom::XmlNode& root, css::RootIsWrapper wrapper) {
  if (!follow_ || !collectLinks_) return;
  if (!baseElementUsed_) useBaseElement(root, wrapper);
  css::forEachMatch(*follow_, root, wrapper, [this](const dom::XmlNode& element) {
    const std::optional<std::string_view> href = attributeValue(element, "href");
    if (!href) return;
    if (!base_.empty()) {
      links_.push_back(http::resolveReference(base_, *href));
      return;
    }
    // Nothing to resolve against (a file without <base href>): only a link
    // with an address of its own leads anywhere.
    const std::string_view written = base::trimAscii(*href, base::kAsciiWhitespace);
    if (sourceKind(written) == SourceKind::url) links_.emplace_back(written);
  });
}

// Prints one match as the options say: a record, a table, a link or as
// the format prints a match.
void SourceRun::take(const dom::XmlNode& element) {
  if (line_.table) {
    table_.read(element);
    if (table_.header().empty() && !table_.hasRows()) return;
    printer_.line.clear();
    if (printer_.records.format != RecordFormat::json) printer_.blocks.appendBefore(printer_.line);
    appendTableHeader(printer_.line, printer_.records, table_.header());
    writeOut(printer_.line);
    const std::vector<std::string> keys =
        printer_.records.format == RecordFormat::json ? tableKeys(table_.header()) : std::vector<std::string>();
    table_.forEachRow([&](std::span<const std::string_view> row) {
      printer_.line.clear();
      appendTableRow(printer_.line, printer_.records, keys, row);
      writeOut(printer_.line);
      if (outputState() != OutputState::open) throw OutputStopped{};
    });
  } else if (line_.links) {
    printLink(element);
  } else {
    printMatch(printer_, element);
  }
}

// A page's own <base href> decides what its links are relative to.
void SourceRun::useBaseElement(const dom::XmlNode& root, css::RootIsWrapper wrapper) {
  (void)wrapper;  // the root a reader adds is never a base element
  baseElementUsed_ = true;
  const std::optional<std::string_view> found = firstBaseHref(root);
  if (!found) return;
  // Without an address of its own, the page's base is taken as written.
  base_ = base_.empty() ? *found : http::resolveReference(base_, *found);
}

void SourceRun::printLink(const dom::XmlNode& element) {
  const std::optional<std::string_view> href = attributeValue(element, "href");
  if (!href) return;
  if (base_.empty()) {
    // Nothing to resolve against (a file without --base): the reference as
    // written, without the spaces HTML allows around it.
    printValue(base::trimAscii(*href, base::kAsciiWhitespace));
  } else {
    printValue(http::resolveReference(base_, *href));
  }
}

bool SourceRun::failed(const std::string& source, const std::string& message, const char* type) {
  anyFailed_ = true;
  lastFailed_ = true;
  lastFailure_ = message;
  progress_.clear();
  // A failure may leave a response half read on the connection.
  close();
  writeError(failureLine(shownSource(source), message, type));
  return !line_.failFast;
}

}  // namespace app
