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
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "http/politeness.h"

namespace app {

struct ParallelRun {
  int jobs = 2;
  // The next source, or nothing at the end. Called in this process only.
  std::function<std::optional<std::string>()> nextSource;
  // Processes one source in a worker, printing as the one-process run does;
  // returns false when it failed.
  std::function<bool(const std::string&)> process;
  // The least time between handing out two sources of one host.
  http::Seconds hostSpacing = http::Seconds(0);
  bool failFast = false;
  // Each block a worker prints begins with an empty line, which the first
  // of the run loses here.
  bool separatedBlocks = false;
};

// Runs every source; returns whether any failed. Stops early when the output
// can take no more or, with failFast, after the first failure in source
// order. IOError when no worker process can be made.
bool runInParallel(const ParallelRun& run);

}  // namespace app
