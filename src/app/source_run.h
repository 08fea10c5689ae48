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
  std::string lastFailure_;
};

}  // namespace app
