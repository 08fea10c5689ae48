// Sources processed by several worker processes at once, their results
// printed in the order of the sources.
//
// Each worker is a child process made at the start, with a client of its
// own, so connections are reused within a worker. A worker's standard output
// and error are memory files: after each source the worker sends what the
// source printed on each back to this process, which writes the results in
// source order, each whole. Each worker has up to two sources in hand (the
// next waits in its pipe, so it never idles between two), and new sources
// are handed out only while fewer than `jobs` finished results wait for
// their turn: at most that many are held beyond what is written.
//
// A run that wants more than what each source printed (a crawl wants the
// links found, a run with state the outcome) has the worker describe each
// source in a SourceReport, sent back beside the printed bytes, and hears
// of it in this process twice: when it comes, and in source order once the
// source's results are written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/politeness.h"

namespace app {

// A Set-Cookie a worker's page received: the value, the URL it answered
// and when (Unix time), so this process can keep it as the worker did.
struct ReceivedCookie {
  std::string url;
  std::string value;
  int64_t at = 0;
};

// What a worker tells this process about one source beside what it printed.
struct SourceReport {
  bool ok = true;                  // the verdict of `process`
  std::string failure;             // why it failed; "" when it did not
  int64_t status = 0;              // the status it was answered with; 0 for none
  std::vector<std::string> links;  // for a crawl: the links to follow from it, in order
  std::string address;             // for a crawl's file: PageResult::address
  std::vector<ReceivedCookie> cookies;
};

// The report's bytes as they go from a worker to this process, and back.
std::string encodeSourceReport(const SourceReport& report);
// Nothing when `bytes` is no report (cut short, say).
std::optional<SourceReport> decodeSourceReport(std::string_view bytes);

// What a feed of sources says when asked for the next, listed once.
#define APP_FEED_STEPS(X)                                                       \
  X(source)         /* hand `text` to a worker */                               \
  X(note)           /* write `text` on standard error in its turn (no worker) */ \
  X(wait)           /* nothing to hand out before `until` */                    \
  X(waitForResults) /* nothing to hand out until a report comes */              \
  X(end)

enum class FeedStepKind : uint8_t {
#define APP_FEED_STEP_ENUM(name) name,
  APP_FEED_STEPS(APP_FEED_STEP_ENUM)
#undef APP_FEED_STEP_ENUM
};

struct FeedStep {
  FeedStepKind kind = FeedStepKind::end;
  std::string text;  // source, note
  // source: the source as a failure line names it, when the text handed to
  // the worker says more than the source; "" for the text itself.
  std::string shown;
  std::chrono::steady_clock::time_point until;  // wait
};

struct ParallelRun {
  int jobs = 2;
  // The next source, or nothing at the end. Called in this process only.
  std::function<std::optional<std::string>()> nextSource;
  // A feed that may have nothing to hand out for a while, used instead of
  // nextSource when set. `number` is the one the source or note it gives
  // will have: sources and notes are numbered together from 0, in order.
  std::function<FeedStep(int64_t number)> nextStep;
  // Processes one source in a worker, printing as the one-process run does;
  // returns false when it failed.
  std::function<bool(const std::string&)> process;
  // In the worker, after `process`: fills in what is sent back about the
  // source beyond its verdict. When not set, a report holds the verdict only.
  std::function<void(const std::string& source, SourceReport& report)> describe;
  // In this process, as each source's report comes (in any order)...
  std::function<void(int64_t number, const SourceReport& report)> reported;
  // ...and in source order, once what the source printed is written. False
  // stops the run there. Notes are no sources: neither call hears of them.
  std::function<bool(int64_t number, const SourceReport& report)> written;
  // In this process, once a note is written, in its turn among the sources.
  std::function<void(int64_t number)> noted;
  // Hand a source only to a worker with nothing in hand, so that its request
  // starts when it is handed out: a crawl's host schedule then holds at the
  // server.
  bool oneSourcePerWorker = false;
  // The least time between handing out two sources of one host.
  http::Seconds hostSpacing = http::Seconds(0);
  bool failFast = false;
  // Each block a worker prints begins with an empty line, which the first
  // of the run loses here.
  bool separatedBlocks = false;
};

// Runs every source; returns whether any failed. Stops early when the output
// can take no more, when `written` says so or, with failFast, after the
// first failure in source order. IOError when no worker process can be made.
bool runInParallel(const ParallelRun& run);

}  // namespace app
