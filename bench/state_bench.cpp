// The cost of keeping a run's state: how many sources a second a run can
// record, each with its results appended to the output and flushed to the
// disk before the transaction that records it.
//
//   state_bench [DIRECTORY [SOURCES [RESULT-BYTES]]]
//
// Works in a fresh directory made inside DIRECTORY (default $TMPDIR or /tmp),
// removed at the end; the disk under it is what is measured.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "base/failure.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string parent = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
  const int sources = argc > 2 ? std::atoi(argv[2]) : 5000;
  const size_t resultBytes = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : 2000;
  std::string dir = parent + "/state-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  try {
    std::vector<std::string> names;
    for (int i = 0; i < sources; ++i)
      names.push_back("https://example.com/page/" + std::to_string(i));
    app::RunState state = app::openRunState(dir + "/run.state");
    auto start = std::chrono::steady_clock::now();
    app::addToFrontier(state, app::givenSources(names));
    const double addSeconds = secondsSince(start);
    const int fd = app::openStateOutput(state, dir + "/out.txt");
    const std::string results(resultBytes, 'r');
    start = std::chrono::steady_clock::now();
    for (const app::FrontierSource& entry : app::sourcesToTake(state, app::RetryFailed::No)) {
      if (::write(fd, results.data(), results.size()) != static_cast<ssize_t>(results.size())) {
        std::perror("write");
        return 1;
      }
      app::recordOutcome(state, entry.source, app::SourceState::done);
    }
    const double recordSeconds = secondsSince(start);
    start = std::chrono::steady_clock::now();
    app::closeRunState(state);
    app::RunState again = app::openRunState(dir + "/run.state");
    const size_t left = app::sourcesToTake(again, app::RetryFailed::No).size();
    const double reopenSeconds = secondsSince(start);
    app::closeRunState(again);
    std::printf("%d sources of %zu result bytes in %s\n", sources, resultBytes, parent.c_str());
    std::printf("  added to the frontier: %.3f s (%.0f a second)\n", addSeconds,
                sources / addSeconds);
    std::printf("  recorded one by one:   %.3f s (%.0f a second)\n", recordSeconds,
                sources / recordSeconds);
    std::printf("  closed, reopened, %zu left to take: %.3f s\n", left, reopenSeconds);
  } catch (const base::Failure& failure) {
    std::fprintf(stderr, "%s\n", failure.message().c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);
  return 0;
}
