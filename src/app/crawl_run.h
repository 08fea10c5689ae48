// The command line's crawl in one process: the sources, the sitemaps' pages
// and the links followed, each page processed by the source run as a source
// of its own, robots.txt read through a fetcher of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli_options.h"
#include "app/crawl.h"
#include "app/source_run.h"

namespace app {

// Why a page robots.txt refuses is skipped.
inline constexpr std::string_view kRobotsRefusal = "robots.txt disallows it";

// robots.txt as the crawl takes it: a status and a body, or nothing when no
// answer came. A failure closes the fetcher's connection.
std::optional<RobotsAnswer> readRobots(http::Fetcher& fetcher, const std::string& url);

// Runs the crawl over the sources `nextSource` gives (files and standard
// input are processed as they come, never crawled from); false when the run
// had to stop (fail-fast, or the output is gone).
bool runCrawlInOrder(const CommandLine& line, SourceRun& run,
                     const std::function<std::optional<std::string>()>& nextSource);

}  // namespace app
