// What the crawl in one process (app/crawl_run.h) and the crawl over
// workers (app/worker_runs.h) share around the crawl's decisions: seeding it
// from the sources and the sitemaps, and, with a run state, its record
// there. Both record the same things at the same points of the crawl, so a
// crawl killed under one is taken up by either.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli_options.h"
#include "app/crawl.h"
#include "app/run_state.h"

namespace http {
class Fetcher;
}

namespace app {

// Hears of a sitemap that could not be fetched or read; false stops the
// crawl there (--fail-fast).
using SitemapFailure = std::function<bool(const std::string& url, const std::exception& failure)>;

// Seeds `crawl` for `line`. With `state`, first the crawl it records: every
// URL it met is seen, the pages taken count towards --max-pages, and those
// still to take (the failed ones too, with --retry-failed) wait in the order
// they were met. Then the sources `nextSource` gives (URLs, files and
// standard input), then the pages of the sitemaps (those a state records as
// read to their end are not read again), fetched through `side`; with a
// state, each entry queued joins its frontier too. `onFailure` hears of a
// sitemap that failed, once `side` is closed. False when it said to stop.
bool seedCrawl(const CommandLine& line, Crawl& crawl, http::Fetcher& side,
               const std::function<std::optional<std::string>()>& nextSource, RunState* state,
               const SitemapFailure& onFailure);

// Records the outcome of the page `page`, whose results have been written,
// with the entries its links were queued as (Crawl::finished), in one
// transaction with the output's length. The results are flushed first;
// false, with nothing recorded, when the output is gone.
bool recordPage(RunState& state, const Frontier& frontier, const std::string& page, SourceState outcome,
                std::string_view failure, const std::vector<CrawlEntry>& queued);

// The end of a crawl recorded in `state`: --failures gets the pages the
// state holds as failed, and the state is closed. True when a page or a
// sitemap failed, in this run or in an earlier one and not taken again.
bool closeCrawlRecord(const CommandLine& line, RunState& state);

}  // namespace app
