#include "app/parallel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "app/messages.h"
#include "app/output.h"
#include "app/sources.h"
#include "base/check.h"
#include "base/failure.h"

namespace app {
namespace {

using Clock = http::HostSpacing::Clock;

// What one source printed, once its worker is done with it, or a note.
struct SourceResult {
  bool done = false;
  bool ok = true;
  bool isNote = false;
  std::string out;
  std::string err;
  SourceReport report;
};

// Sources a worker may have in hand at once: the one it works on and the
// next, already in its pipe, so that it never waits for this process
// between two sources.
constexpr size_t kInFlight = 2;

// A source handed to a worker, by number in source order.
struct HandedOut {
  int64_t number;
  std::string text;
  std::string shown;  // "" when the text is the source
};

// A worker process. Its standard output and error are memory files this
// process also holds, one pair per source in flight, taken in turn: the
// worker prints into a pair as a one-process run prints, and this process
// reads that pair once the worker says the source is done, before the pair
// comes round again. So the files' shared offsets never race. A run that
// describes its sources has a third file beside each pair, for the report.
struct Worker {
  pid_t pid = -1;
  int sources = -1;  // this process writes source texts here, one per line
  int reports = -1;  // the worker answers "1\n" (succeeded) or "0\n" per source
  int out[kInFlight] = {-1, -1};
  int err[kInFlight] = {-1, -1};
  int details[kInFlight] = {-1, -1};  // encoded SourceReports
  std::deque<HandedOut> inFlight;  // oldest first
  int64_t reportsTaken = 0;        // picks the pair of the next report
};

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(w));
  }
}

// Why a source failed whose worker ended without a word on it (killed, say,
// by the system for want of memory).
std::string endedWithoutReport(int status) {
  std::string how = "the worker ended before finishing it";
  if (WIFSIGNALED(status)) {
    how += " (killed by signal " + std::to_string(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status)) {
    how += " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  }
  return how;
}

// A report's fields, each as its length in decimal, ':' and its bytes.
void appendField(std::string& bytes, std::string_view field) {
  bytes += std::to_string(field.size());
  bytes += ':';
  bytes += field;
}

// Takes the next field off `bytes`; false when there is none.
bool takeField(std::string_view& bytes, std::string_view& field) {
  const size_t colon = bytes.find(':');
  size_t size = 0;
  if (colon == std::string_view::npos ||
      std::from_chars(bytes.data(), bytes.data() + colon, size).ptr != bytes.data() + colon ||
      size > bytes.size() - colon - 1) {
    return false;
  }
  field = bytes.substr(colon + 1, size);
  bytes.remove_prefix(colon + 1 + size);
  return true;
}

bool takeNumber(std::string_view& bytes, int64_t& number) {
  std::string_view field;
  if (!takeField(bytes, field)) return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  return error == std::errc() && end == field.data() + field.size();
}

bool takeText(std::string_view& bytes, std::string& text) {
  std::string_view field;
  if (!takeField(bytes, field)) return false;
  text.assign(field);
  return true;
}

// Everything written to a memory file so far; then empties it (a file
// nothing was written to costs one call).
std::string takeFile(int fd) {
  std::string bytes;
  char piece[1 << 16];
  off_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, piece, sizeof piece, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(piece, static_cast<size_t>(got));
    at += got;
  }
  if (at > 0) {
    (void)::ftruncate(fd, 0);
    ::lseek(fd, 0, SEEK_SET);
  }
  return bytes;
}

// The worker's side: sources come one per line, each is processed with the
// standard streams on the memory files, and the verdict goes back (after
// the report, when the run asks for one).
[[noreturn]] void workerLoop(const Worker& self, const ParallelRun& run) {
  setFlushEachLine(FlushEachLine::No);
  std::string pending;
  int64_t taken = 0;
  char piece[4096];
  for (;;) {
    const size_t end = pending.find('\n');
    if (end == std::string::npos) {
      const ssize_t got = ::read(self.sources, piece, sizeof piece);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) _exit(0);  // no more sources
      pending.append(piece, static_cast<size_t>(got));
      continue;
    }
    const std::string source = pending.substr(0, end);
    pending.erase(0, end + 1);
    const size_t pair = static_cast<size_t>(taken++ % kInFlight);
    ::dup2(self.out[pair], STDOUT_FILENO);
    ::dup2(self.err[pair], STDERR_FILENO);
    const bool ok = run.process(source);
    flushOut();
    if (run.describe) {
      SourceReport report;
      report.ok = ok;
      run.describe(source, report);
      writeAll(self.details[pair], encodeSourceReport(report));
    }
    writeAll(self.reports, ok ? "1\n" : "0\n");
  }
}

class Scheduler {
 public:
  explicit Scheduler(const ParallelRun& run)
      : run_(run), workers_(static_cast<size_t>(run.jobs)), spacing_(run.hostSpacing) {}
  ~Scheduler() { stopWorkers(); }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  bool runAll() {
    for (Worker& w : workers_) start(w);
    for (;;) {
      handOut();
      // Results written may let more sources go out (a crawl's links, room
      // among the results held) before the next report.
      const bool wrote = deliver();
      if (stopping_ || (sourcesEnded_ && !waiting_ && again_.empty() && inOrder_.empty())) break;
      if (!wrote) waitForReports();
    }
    return anyFailed_;
  }

 private:
  void start(Worker& w) {
    int sources[2], reports[2];
    if (::pipe2(sources, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC) != 0) {
      throw base::IOError(std::string("can't start a worker: ") + std::strerror(errno));
    }
    for (size_t pair = 0; pair < kInFlight; ++pair) {
      if (w.out[pair] < 0) w.out[pair] = ::memfd_create("scraper-out", MFD_CLOEXEC);
      if (w.err[pair] < 0) w.err[pair] = ::memfd_create("scraper-err", MFD_CLOEXEC);
      if (run_.describe && w.details[pair] < 0) w.details[pair] = ::memfd_create("scraper-report", MFD_CLOEXEC);
      if (w.out[pair] < 0 || w.err[pair] < 0 || (run_.describe && w.details[pair] < 0)) {
        throw base::IOError(std::string("can't start a worker: ") + std::strerror(errno));
      }
      // A fresh worker starts on the first pair: nothing of a dead one's
      // turns may be left in either.
      takeFile(w.out[pair]);
      takeFile(w.err[pair]);
      if (run_.describe) takeFile(w.details[pair]);
    }
    // Whatever is still buffered here must not be printed by the worker too.
    flushOut();
    const pid_t pid = ::fork();
    if (pid < 0) throw base::IOError(std::string("can't start a worker: ") + std::strerror(errno));
    if (pid == 0) {
      Worker self = w;
      self.sources = sources[0];
      self.reports = reports[1];
      ::close(sources[1]);
      ::close(reports[0]);
      for (const Worker& other : workers_) {
        if (&other != &w && other.sources >= 0) ::close(other.sources);
      }
      workerLoop(self, run_);
    }
    ::close(sources[0]);
    ::close(reports[1]);
    w.pid = pid;
    w.sources = sources[1];
    w.reports = reports[0];
    w.reportsTaken = 0;
  }

  // Hands `source` to `w`.
  void give(Worker& w, HandedOut source) {
    writeAll(w.sources, source.text + "\n");
    w.inFlight.push_back(std::move(source));
  }

  // The next step of the feed.
  FeedStep ask() {
    if (run_.nextStep) return run_.nextStep(nextNumber_);
    FeedStep step;
    if (std::optional<std::string> source = run_.nextSource()) {
      step.kind = FeedStepKind::source;
      step.text = std::move(*source);
    }
    return step;
  }

  // Hands sources to the least busy workers while fewer than `jobs`
  // finished results wait for their turn, keeping each host's spacing.
  void handOut() {
    feedWakeAt_.reset();
    const size_t most = run_.oneSourcePerWorker ? 1 : kInFlight;
    while (!stopping_) {
      Worker* least = nullptr;
      for (Worker& w : workers_) {
        if (w.inFlight.size() < most && (!least || w.inFlight.size() < least->inFlight.size())) {
          least = &w;
        }
      }
      if (least == nullptr) return;
      // Sources a dead worker had not begun go first, under their numbers:
      // the results waiting for their turn may be waiting for them.
      if (!again_.empty()) {
        give(*least, std::move(again_.front()));
        again_.pop_front();
        continue;
      }
      if (held_ >= run_.jobs) return;
      if (!waiting_) {
        if (sourcesEnded_) return;
        FeedStep step = ask();
        switch (step.kind) {
          case FeedStepKind::source:
            waiting_ = std::move(step.text);
            waitingShown_ = std::move(step.shown);
            break;
          case FeedStepKind::note: addNote(std::move(step)); continue;
          case FeedStepKind::wait: feedWakeAt_ = step.until; return;
          case FeedStepKind::waitForResults: return;
          case FeedStepKind::end: sourcesEnded_ = true; return;
        }
      }
      if (!hostsTurnHasCome(*waiting_)) return;
      inOrder_.emplace_back();
      give(*least, HandedOut{nextNumber_++, std::move(*waiting_), std::move(waitingShown_)});
      waiting_.reset();
    }
  }

  // A note takes its place in order, done at once.
  void addNote(FeedStep step) {
    SourceResult& note = inOrder_.emplace_back();
    note.done = true;
    note.isNote = true;
    note.err = std::move(step.text);
    ++held_;
    ++nextNumber_;
  }

  bool hostsTurnHasCome(const std::string& source) {
    if (!spacing_.isOn() || sourceKind(source) != SourceKind::url) return true;
    const std::optional<Clock::time_point> when =
        spacing_.takeTurn(http::spacingHost(source), Clock::now());
    if (when) wakeAt_ = *when;
    return !when;
  }

  void waitForReports() {
    // Kept from one wait to the next, so that waiting allocates nothing.
    std::vector<pollfd>& fds = pollSet_;
    std::vector<Worker*>& owners = pollOwners_;
    fds.clear();
    owners.clear();
    for (Worker& w : workers_) {
      if (w.inFlight.empty()) continue;
      fds.push_back({w.reports, POLLIN, 0});
      owners.push_back(&w);
    }
    std::optional<Clock::time_point> wake = feedWakeAt_;
    if (waiting_ && wakeAt_ > Clock::now()) wake = wakeAt_;
    int timeoutMs = -1;
    if (wake) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - Clock::now()).count();
      timeoutMs = static_cast<int>(std::max<int64_t>(left, 0) + 1);
    }
    if (fds.empty() && timeoutMs < 0) {
      // Nothing is in flight and nothing is due: only a feed that waits for
      // results it never handed out gets here.
      if (!waiting_ && !sourcesEnded_) base::failCheck("fds.empty()", "a feed waits for no result");
      return;
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) collect(*owners[i]);
    }
  }

  // Takes a worker's report and what its oldest source printed.
  void collect(Worker& w) {
    char verdict[2];
    const ssize_t got = ::read(w.reports, verdict, sizeof verdict);
    if (got < 0 && errno == EINTR) return;
    const size_t pair = static_cast<size_t>(w.reportsTaken++ % kInFlight);
    const int64_t number = w.inFlight.front().number;
    SourceResult& result = inOrder_[static_cast<size_t>(number - firstInOrder_)];
    result.done = true;
    ++held_;
    result.ok = got == 2 && verdict[0] == '1';
    result.out = takeFile(w.out[pair]);
    result.err = takeFile(w.err[pair]);
    if (run_.describe) {
      const std::string details = takeFile(w.details[pair]);
      if (std::optional<SourceReport> report = decodeSourceReport(details); report && got == 2) {
        result.report = std::move(*report);
      }
    }
    result.report.ok = result.ok;
    if (got != 2) {
      // The worker ended in the middle of a source (its own report, if it
      // wrote one, is in `err`); the source after it goes to a fresh one.
      ::close(w.sources);
      ::close(w.reports);
      int status = 0;
      ::waitpid(w.pid, &status, 0);
      result.report.failure = endedWithoutReport(status);
      if (result.err.empty()) {
        const HandedOut& source = w.inFlight.front();
        result.err = failureLine(shownSource(source.shown.empty() ? source.text : source.shown),
                                 result.report.failure, "OSError");
      }
      w.inFlight.pop_front();
      for (HandedOut& next : w.inFlight) again_.push_back(std::move(next));
      w.inFlight.clear();
      start(w);
    } else {
      w.inFlight.pop_front();
    }
    if (run_.reported) run_.reported(number, result.report);
  }

  // Writes the results whose turn has come; true when it wrote any.
  bool deliver() {
    bool wrote = false;
    while (!inOrder_.empty() && inOrder_.front().done) {
      const SourceResult result = std::move(inOrder_.front());
      const int64_t number = firstInOrder_;
      inOrder_.pop_front();
      ++firstInOrder_;
      --held_;
      wrote = true;
      // Whole results follow one another in the buffer; the error lines
      // flush what comes before them.
      std::string_view out = result.out;
      if (run_.separatedBlocks && !out.empty() && !anyBlock_) {
        if (out.front() == '\n') out.remove_prefix(1);
        anyBlock_ = true;
      }
      writeOut(out);
      if (!result.err.empty()) writeError(result.err);
      if (result.isNote) {
        if (run_.noted) run_.noted(number);
      } else if (run_.written && !run_.written(number, result.report)) {
        stopping_ = true;
      }
      if (!result.ok) {
        anyFailed_ = true;
        if (run_.failFast) stopping_ = true;
      }
      if (outputState() != OutputState::open) stopping_ = true;
      if (stopping_) return wrote;
    }
    return wrote;
  }

  void stopWorkers() {
    for (Worker& w : workers_) {
      if (w.pid < 0) continue;
      ::close(w.sources);
      ::close(w.reports);
      if (!w.inFlight.empty() || stopping_) ::kill(w.pid, SIGKILL);
      int status = 0;
      ::waitpid(w.pid, &status, 0);
      for (size_t pair = 0; pair < kInFlight; ++pair) {
        ::close(w.out[pair]);
        ::close(w.err[pair]);
        if (w.details[pair] >= 0) ::close(w.details[pair]);
      }
      w.pid = -1;
    }
  }

  const ParallelRun& run_;
  std::vector<Worker> workers_;
  std::deque<SourceResult> inOrder_;  // sources handed out and not yet written, in order
  int64_t firstInOrder_ = 0;          // the number of inOrder_.front()
  int held_ = 0;                      // results in inOrder_ done and not yet written
  int64_t nextNumber_ = 0;
  std::optional<std::string> waiting_;  // read from the feed, not yet handed out
  std::string waitingShown_;            // its FeedStep::shown
  bool anyBlock_ = false;  // a block was written: the next keeps its empty line
  std::deque<HandedOut> again_;         // handed to a worker that died before it began them
  bool sourcesEnded_ = false;
  bool stopping_ = false;
  bool anyFailed_ = false;
  http::HostSpacing spacing_;
  Clock::time_point wakeAt_{};
  std::optional<Clock::time_point> feedWakeAt_;  // the feed's last `wait`, until it is asked again
  std::vector<pollfd> pollSet_;      // the busy workers' report pipes
  std::vector<Worker*> pollOwners_;  // their workers, in the same order
};

}  // namespace

std::string encodeSourceReport(const SourceReport& report) {
  std::string bytes;
  appendField(bytes, std::to_string(report.status));
  appendField(bytes, report.failure);
  appendField(bytes, std::to_string(report.links.size()));
  for (const std::string& link : report.links) appendField(bytes, link);
  appendField(bytes, report.address);
  appendField(bytes, std::to_string(report.cookies.size()));
  for (const ReceivedCookie& cookie : report.cookies) {
    appendField(bytes, cookie.url);
    appendField(bytes, cookie.value);
    appendField(bytes, std::to_string(cookie.at));
  }
  return bytes;
}

std::optional<SourceReport> decodeSourceReport(std::string_view bytes) {
  SourceReport report;
  int64_t count = 0;
  if (!takeNumber(bytes, report.status) || !takeText(bytes, report.failure) || !takeNumber(bytes, count)) {
    return std::nullopt;
  }
  // Each field takes two bytes at least: a count beyond that is no count.
  if (count < 0 || static_cast<uint64_t>(count) > bytes.size() / 2) return std::nullopt;
  report.links.resize(static_cast<size_t>(count));
  for (std::string& link : report.links) {
    if (!takeText(bytes, link)) return std::nullopt;
  }
  if (!takeText(bytes, report.address)) return std::nullopt;
  if (!takeNumber(bytes, count) || count < 0 || static_cast<uint64_t>(count) > bytes.size() / 6) {
    return std::nullopt;
  }
  report.cookies.resize(static_cast<size_t>(count));
  for (ReceivedCookie& cookie : report.cookies) {
    if (!takeText(bytes, cookie.url) || !takeText(bytes, cookie.value) || !takeNumber(bytes, cookie.at)) {
      return std::nullopt;
    }
  }
  if (!bytes.empty()) return std::nullopt;
  return report;
}

bool runInParallel(const ParallelRun& run) {
  Scheduler scheduler(run);
  return scheduler.runAll();
}

}  // namespace app
