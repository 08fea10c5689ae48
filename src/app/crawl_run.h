// The command line's crawl in one process: the sources, the sitemaps' pages
// and the links followed, each page processed by the source run as a source
// of its own, robots.txt read through a fetcher of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cli_options.h"
#include "app/source_run.h"

namespace app {

// Runs the crawl over the sources `nextSource` gives (files and standard
// input are processed as they come, never crawled from); false when the run
// had to stop (fail-fast, or the output is gone).
bool runCrawlInOrder(const CommandLine& line, SourceRun& run,
                     const std::function<std::optional<std::string>()>& nextSource);

}  // namespace app
