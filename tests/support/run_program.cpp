/*
 * Runs a program with its standard streams on pipes and returns its output, its errors and how it
 * ended. One poll loop feeds the input and drains both outputs in turn, so that a full pipe on one
 * stream does not hold up the others. The loop ends when both outputs are closed or the deadline
 * passes, and only then is the child reaped. The scraper runs take the same path with the options
 * filled in.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "child_process.h"
#include "waiting.h"

namespace testsupport {
namespace {

// Close-on-exec keeps this process's ends out of the started program, which would otherwise hold
// the write end of its own input and never see it end.
void makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + strerror(errno));
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  // A program that ends before reading all its input must not end the test
  // with SIGPIPE: the write fails with EPIPE instead, taken below as the end
  // of the input. (Children get the default action back before exec.)
  static const bool brokenPipesIgnored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)brokenPipesIgnored;
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  const pid_t pid = spawnProgram(argv, in[0], out[1], err[1], options.extraEnv);
  // The child has its own copies by now. While a write end stayed open here, reading the outputs
  // would never report their end.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  ProgramResult result;
  size_t written = 0;
  int inFd = in[1];
  // A write then takes only what the pipe has room for, and the loop gets back to draining the
  // outputs.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (options.input.empty() && options.closeInput) {
    close(inFd);
    inFd = -1;
  }
  bool signalled = false;
  const int64_t deadline = nowMs() + options.timeoutMs;
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    const int64_t left = deadline - nowMs();
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outFd >= 0) { outIdx = n; fds[n++] = {outFd, POLLIN, 0}; }
    if (errFd >= 0) { errIdx = n; fds[n++] = {errFd, POLLIN, 0}; }
    if (inFd >= 0) { inIdx = n; fds[n++] = {inFd, POLLOUT, 0}; }
    // The time left is at least 1 here, so the timeout cannot turn negative, which would mean
    // waiting forever.
    const int r = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left > 200 ? 200 : left));
    if (r < 0 && errno != EINTR) break;
    char buffer[65536];
    auto drain = [&](int idx, int& fd, std::string& sink) {
      // A hang-up sets revents too, so the end of a stream is noticed as a read of 0 bytes.
      if (idx < 0 || fds[idx].revents == 0) return;
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
      }
    };
    drain(outIdx, outFd, result.out);
    drain(errIdx, errFd, result.err);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      const ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
      if (written == options.input.size() && options.closeInput) {
        close(inFd);
        inFd = -1;
      }
    }
    // The search covers all output gathered so far, so the awaited text may arrive split over
    // several reads. The flag keeps the signal to one sending.
    if (!signalled && options.signal != 0 && !options.signalAfterOutput.empty() &&
        result.out.find(options.signalAfterOutput) != std::string::npos) {
      // Give the child a moment to block in its read.
      usleep(100 * 1000);
      kill(pid, options.signal);
      signalled = true;
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

std::string scraperPath() { return SCRAPER_BINARY; }

ProgramResult runScraper(const std::string& input, int timeoutMs) {
  ProgramOptions options;
  options.input = input;
  options.timeoutMs = timeoutMs;
  return runProgram({scraperPath()}, options);
}

// Only one closing line feed is dropped: "a\nb\n" gives "b", while "a\n\n" gives an empty string.
std::string lastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace testsupport
