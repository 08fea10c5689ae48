// One source of the command-line mode at a time: fetched or read, decoded
// to UTF-8, read as HTML, matched and printed. A source that fails is
// reported on one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cli_options.h"
#include "app/emit.h"
#include "app/progress.h"
#include "app/row_fields.h"
#include "dom/table_grid.h"
#include "http/fetcher.h"
#include "select/selector.h"

namespace app {

class SourceRun {
 public:
  SourceRun(const CommandLine& line, css::Selector selector);

  // Processes one source; false when the run must stop (fail-fast after a
  // failure, or the output is gone).
  bool process(const std::string& source);

  bool anyFailed() const { return anyFailed_; }
  // Whether the source processed last failed.
  bool lastFailed() const { return lastFailed_; }
  // Why it failed ("" when it did not).
  const std::string& lastFailure() const { return lastFailure_; }

  // For a crawl: whether the next sources' links are wanted (the href of
  // each element --follow matches, resolved as --links resolves it), and
  // those of the source processed last.
  void collectLinks(bool collect) { collectLinks_ = collect; }
  const std::vector<std::string>& lastLinks() const { return links_; }
  // What the links of the source processed last were resolved against: its
  // URL after redirects (or --base), then its <base href>; "" for none.
  const std::string& lastAddress() const { return base_; }
  // The status the last source was answered with: that of the page, that
  // of an error answer, or 0 (no answer, or no fetch).
  int64_t lastStatus() const { return lastStatus_; }
  // Reports a failure of something fetched for the run (a sitemap) as a
  // source's failure is reported; false when the run must stop.
  bool reportFailure(const std::string& what, const std::string& message, const char* type) {
    return failed(what, message, type);
  }

  // Closes the fetcher's connection, quietly.
  void close();

  // For the end of the run: the tree of the last source is never released.
  // The process ends next and gives all its memory back at once, which
  // costs nothing, while releasing a tree visits each of its nodes.
  void leaveLastTreeToExit();

 private:
  // Returns the number of matches taken.
  int64_t processOrRaise(const std::string& source);
  void take(const dom::XmlNode& element);
  void useBaseElement(const dom::XmlNode& root, css::RootIsWrapper wrapper);
  void printLink(const dom::XmlNode& element);
  void collectFollowedLinks(const dom::XmlNode& root, css::RootIsWrapper wrapper);
  bool failed(const std::string& source, const std::string& message, const char* type);

  const CommandLine& line_;
  css::Selector selector_;
  ProgressLine progress_;
  int64_t sourcesDone_ = 0;
  MatchPrinter printer_;
  std::optional<RowsReader> rowsReader_;  // with fields
  dom::TableReader table_;                 // with --table
  std::string base_;  // what links are resolved against; "" leaves them as written
  http::Fetcher fetcher_;
  // The tree of the source processed last, released when the next begins.
  dom::XmlNode lastTree_;
  bool anyFailed_ = false;
  bool lastFailed_ = false;
  std::optional<css::Selector> follow_;  // with --follow
  bool collectLinks_ = false;
  bool baseElementUsed_ = false;  // base_ holds the page's <base href>
  std::vector<std::string> links_;
  int64_t lastStatus_ = 0;
  std::string lastFailure_;
};

}  // namespace app
