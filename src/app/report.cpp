/*
 * Reports failures that end the process, by two paths. A fatal signal enters a handler that writes
 * out completed lines, formats the active call chain into a static buffer, writes it and raises
 * the signal again. An unhandled exception becomes text, from its own trace or else from the
 * active chain, and a separate call writes that text after flushing standard output.
 */
#include "report.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "app/output.h"
#include "base/callchain.h"

namespace app {
namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL};

const char* signalLine(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT: Interrupted by Ctrl-C.\n";
    case SIGILL: return "SIGILL: Illegal operation.\n";
    case SIGABRT: return "SIGABRT: Abnormal termination.\n";
    case SIGFPE: return "SIGFPE: Arithmetic error.\n";
    case SIGSEGV: return "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n";
    default: return "unknown signal\n";
  }
}

// Room for the elided listing (at most 128 lines) and the signal's line;
// reserved up front because the handler may not allocate.
char signalReport[128 * 1024];

void onFatalSignal(int signal) {
  // The lines printed so far come first; a line still being written is left
  // out rather than cut.
  writeCompletedLinesNow();
  // The 128 bytes held back are for the signal's line, which the copy below adds without a check
  // of its own; a new text has to fit in them.
  size_t n = base::formatActiveChain(signalReport, sizeof signalReport - 128);
  const char* line = signalLine(signal);
  const size_t lineLength = std::strlen(line);
  std::memcpy(signalReport + n, line, lineLength);
  n += lineLength;
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(STDERR_FILENO, signalReport + done, n - done);
    // A write may take only part of the bytes, so the loop goes on from there; an error or no
    // progress ends it.
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  // With the default action back in place, the second raise ends the process by the signal itself,
  // and a parent sees that as the cause.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void appendTraceLine(std::string& out, const char* file, int32_t line, const char* proc) {
  char buffer[1024];
  out.append(buffer, base::formatTraceLine(buffer, sizeof buffer, file, line, proc));
}

std::string reportWithoutTrace() {
  if (base::activeCallCount() == 0) return "No stack traceback available\n";
  // Static to keep 128 KiB off the stack. The returned string is a copy, so a later call may
  // overwrite the buffer.
  static char chain[128 * 1024];
  return std::string(chain, base::formatActiveChain(chain, sizeof chain));
}

std::string closingLine(const char* typeName, const std::string& message) {
  return "Error: unhandled exception: " + message + " [" + typeName + "]\n";
}

}  // namespace

void installFatalSignalHandlers() {
  for (int s : kHandledSignals) std::signal(s, onFatalSignal);
  // Writing to a closed pipe then fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
}

std::string unhandledFailureReport(const base::Failure& failure) {
  if (failure.trace().empty()) return reportWithoutTrace() + closingLine(failure.typeName(), failure.message());
  std::string text;
  // Entries print in stored order, so the calls between a reraise's begin and end come out inside
  // the brackets.
  for (const base::TraceEntry& e : failure.trace()) {
    switch (e.kind) {
      case base::TraceEntry::Kind::reraiseBegin: text += "[[reraised from:\n"; break;
      case base::TraceEntry::Kind::reraiseEnd: text += "]]\n"; break;
      case base::TraceEntry::Kind::call: appendTraceLine(text, e.fileName, e.line, e.procName); break;
    }
  }
  return text + closingLine(failure.typeName(), failure.message());
}

std::string unhandledFailureReport(const char* typeName, const std::string& message) {
  return reportWithoutTrace() + closingLine(typeName, message);
}

void writeReport(const std::string& report) {
  // Flushed first, so that the results come before the report when both go to one terminal.
  flushOut();
  for (size_t done = 0; done < report.size();) {
    const ssize_t w = ::write(STDERR_FILENO, report.data() + done, report.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

}  // namespace app
