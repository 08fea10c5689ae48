// The command line's crawl in one process: the sources, the sitemaps' pages
// and the links followed, each page processed by the source run as a source
// of its own, robots.txt read through a fetcher of its own; with a run
// state, recorded there as it goes, so that a crawl killed at any moment is
// taken up again where it stopped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli_options.h"
#include "app/crawl.h"
#include "app/run_state.h"
#include "app/source_run.h"

namespace app {

// Why a page robots.txt refuses is skipped.
inline constexpr std::string_view kRobotsRefusal = "robots.txt disallows it";

// robots.txt as the crawl takes it: a status and a body, or nothing when no
// answer came. A failure closes the fetcher's connection.
std::optional<RobotsAnswer> readRobots(http::Fetcher& fetcher, const std::string& url);

// Runs the crawl over the sources `nextSource` gives: URLs, files and
// standard input, all followed from. With `state`, a crawl it records is
// resumed: its frontier and seen set come from there, the sitemaps it had
// read are not read again, and each page's outcome is recorded with the
// links it led to and the output's length in one transaction; the state is
// closed at the end. True when a page or sitemap failed: in this run, or,
// with a state, in an earlier one and not taken again.
bool runCrawlInOrder(const CommandLine& line, SourceRun& run,
                     const std::function<std::optional<std::string>()>& nextSource, RunState* state);

}  // namespace app
