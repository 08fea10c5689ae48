// The command line's runs over `-j N` worker processes (app/parallel.h): a
// batch of sources, with or without a state, and a crawl. Each worker takes
// its sources with a source run of its own and prints as a run in one
// process does; this process hands the sources out, writes the results in
// order, and keeps what is kept once per run: the state, the failures, the
// cookie jar, the crawl's frontier.
//
// Cookies: each worker starts with the jar of this process (-b) and keeps
// what its own pages set, for its later requests; the Set-Cookie fields
// every page received come back with its results and go into this
// process's jar in source order, so -c writes what a run in one process
// would have kept.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cli_options.h"
#include "http/cookies.h"
#include "select/selector.h"

namespace app {

class RunState;

using NextSource = std::function<std::optional<std::string>()>;

// The sources `nextSource` gives, printed in source order. With `state`,
// they join its frontier and the ones still to take are taken, each outcome
// recorded with the output's length once the source's results are written
// (in source order, as a run in one process records them), and the state is
// closed at the end. Returns whether any source failed (with a state, any
// of the state's, in this run or before).
bool runBatchInWorkers(const CommandLine& line, const css::Selector& selector, const NextSource& nextSource,
                       RunState* state, http::CookieJar& jar);

// The crawl of the sources `nextSource` gives (URLs, files and standard
// input, all followed from) and of the sitemaps' pages: the workers fetch
// or read and print the pages, this process reads robots.txt and the
// sitemaps and makes every decision (app/crawl.h). Pages are taken in the
// order a crawl in one process takes them, and their results written in
// that order; within one host, --delay and --per-host hold at the server.
// With `state`, the crawl is recorded there as the crawl in one process
// records it (app/crawl_record.h), each page's outcome once its results are
// written, and the state is closed at the end. Returns whether any page or
// sitemap failed (with a state, in this run or before).
bool runCrawlInWorkers(const CommandLine& line, const css::Selector& selector, const NextSource& nextSource,
                       RunState* state, http::CookieJar& jar);

}  // namespace app
