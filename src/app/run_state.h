// The record of a run that may be killed and started again: an SQLite
// database in WAL mode holding the frontier of sources still to take, in the
// order they were added, each source taken with its outcome, and the length
// of the output file. A crawl also records the sitemaps it has read, and
// what it is (crawlShape), so that it is taken up only by the same crawl. A source's outcome and the output length after its
// results are committed in one transaction, after the output has reached the
// disk, so a resumed run that cuts the output back to the recorded length
// holds every finished source's results exactly once.
//
// One run uses a state at a time (it is opened exclusively). A forked child
// must not use the parent's state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace app {

// A source passed over (robots.txt refused it) is neither taken nor failed.
#define APP_SOURCE_STATES(X) \
  X(pending)                 \
  X(done)                    \
  X(failed)                  \
  X(skipped)

enum class SourceState : uint8_t {
#define APP_SOURCE_STATE_ENUM(name) name,
  APP_SOURCE_STATES(APP_SOURCE_STATE_ENUM)
#undef APP_SOURCE_STATE_ENUM
};

std::string_view sourceStateName(SourceState state);

class RunState {
 public:
  RunState() = default;
  ~RunState();  // closes quietly; use closeRunState to hear of failures
  RunState(RunState&& other) noexcept;
  RunState& operator=(RunState&& other) noexcept;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  std::string path;
  std::string outputPath;  // as given to openStateOutput
  sqlite3* db = nullptr;
  int outputFd = -1;  // the output file when one was opened, appending
};

// Opens the state at `path`, making it when absent. Every failure here and
// below is an IOError whose message starts with the state's path and names
// the cause (a full disk, a file that is not a state, a state in use by
// another run).
RunState openRunState(const std::string& path);
// Closes the output file and the database; a failure to close is reported.
void closeRunState(RunState& state);

// Records what kind of run the state is for (crawlShape: "" for sources
// taken one after the other), or, when it holds another run, fails naming
// both, before anything of it changes.
void claimRunState(RunState& state, std::string_view shape);

// A source waiting in the frontier, with what a crawl needs to go on from
// it: how many links led to it, and the scope anchor of the source it came
// from ("" for a source given by hand).
struct FrontierSource {
  std::string source;
  int64_t depth = 0;
  std::string anchor;
};

// The sources given by hand, as frontier entries at depth 0.
std::vector<FrontierSource> givenSources(const std::vector<std::string>& sources);

// Appends the sources not yet known to the frontier, in order; a source the
// state knows keeps its place, depth and outcome.
void addToFrontier(RunState& state, const std::vector<FrontierSource>& sources);

enum class RetryFailed : bool { No, Yes };

// The sources to take, in the order they were added: the pending ones, and
// with RetryFailed::Yes the failed ones too.
std::vector<FrontierSource> sourcesToTake(RunState& state, RetryFailed retry);

struct StateSource {
  std::string source;
  SourceState state = SourceState::pending;
  std::string message;  // why it failed
};

// Every source the state knows, in the order they were added.
std::vector<StateSource> stateSources(RunState& state);
// Every source the state knows, in the order they were added, handed to
// `take` one at a time (a crawl's state may hold millions). `take` must not
// use the state.
void forEachStateSource(RunState& state,
                        const std::function<void(const FrontierSource& source, SourceState outcome)>& take);
// The failed sources, in the order they were added.
std::vector<std::string> failedSources(RunState& state);

// A crawl's sitemaps: each given one (a root), and the sitemaps that root's
// indexes name, with whether each has been read to its end.
struct StateSitemap {
  std::string url;
  int64_t root = 0;  // the root it was reached from
};

// Appends the roots not yet known, in order.
void addSitemaps(RunState& state, const std::vector<std::string>& urls);
// Every sitemap the state knows, read or not.
std::vector<std::string> knownSitemaps(RunState& state);
// The next sitemap to read: the first root still to read through, and
// within it the sitemaps in the order they were named; nothing when every
// sitemap is read or failed.
std::optional<StateSitemap> nextSitemap(RunState& state);
// Records, in one transaction, that `sitemap` was read to its end (done)
// or failed (with `message`), with the pages it listed that are not
// recorded yet joining the frontier, and the sitemaps it names (at most
// `mostPerRoot` for its root) appended after the others of its root.
void recordSitemap(RunState& state, const StateSitemap& sitemap, SourceState outcome,
                   std::string_view message, const std::vector<FrontierSource>& pages,
                   const std::vector<std::string>& named, size_t mostPerRoot);
// Makes the failed sitemaps to read again.
void retryFailedSitemaps(RunState& state);
// The sitemaps that failed.
std::vector<std::string> failedSitemaps(RunState& state);

// Opens `path` for appending as the run's output, made when absent. A new
// state records the file and its present length; a resumed one first cuts
// the file back to the length last recorded, so that results written after
// the last recorded source go. Fails when the state was recorded with another
// output file, or when the file is shorter than recorded (results were lost).
// Returns the descriptor, also kept in `state.outputFd`.
int openStateOutput(RunState& state, const std::string& path);

// The output length last recorded; 0 without an output file.
int64_t recordedOutputLength(RunState& state);

// Records the outcome of `source` (added to the state when it was unknown),
// with the sources it led to appended to the frontier, and the output file's
// length, in one transaction. The output must hold the source's results,
// written through to the file (nothing still buffered); they are flushed to
// the disk before the transaction. `message` says why a failed source failed.
void recordOutcome(RunState& state, const std::string& source, SourceState outcome,
                   std::string_view message = {},
                   const std::vector<FrontierSource>& discovered = {});

// Writes `sources`, one per line, to `path` (replaced atomically).
void writeFailuresFile(const std::string& path, const std::vector<std::string>& sources);

}  // namespace app
