/*
 * Builds the traces of failures and the texts of system errors. A new failure copies the chain of
 * active calls while their records are still on the stack. Raising it again appends another copy
 * between two markers and throws the same object on.
 */
#include "failure.h"

#include <cstring>

#include "callchain.h"

namespace base {

Failure::Failure(const char* typeName, std::string message, std::source_location raisedAt)
    : typeName_(typeName), message_(std::move(message)) {
  appendActiveChain(raisedAt);
}

void Failure::appendActiveChain(const std::source_location& at) {
  const size_t first = trace_.size();
  trace_.resize(first + static_cast<size_t>(activeCallCount()));
  size_t i = trace_.size();
  // The walk goes outwards but fills from the back, so the outermost call comes first: with 2
  // entries present and 3 calls active, indexes 4, 3 and 2 are written.
  for (const ActiveCall* c = innermostCall(); c != nullptr; c = c->caller) {
    trace_[--i] = TraceEntry{TraceEntry::Kind::call, c->line, c->procName, c->fileName};
  }
  // The innermost recorded call is usually the raising procedure: show the
  // line of the raise rather than the line where the procedure began.
  if (trace_.size() > first) {
    TraceEntry& last = trace_.back();
    const char* raisedIn = at.file_name();
    if (const char* slash = std::strrchr(raisedIn, '/')) raisedIn = slash + 1;
    if (std::strcmp(raisedIn, last.fileName) == 0 && at.line() > 0) {
      last.line = static_cast<int32_t>(at.line());
    }
  }
}

void Failure::recordReraise() {
  trace_.push_back(TraceEntry{TraceEntry::Kind::reraiseBegin, 0, "", ""});
  appendActiveChain(std::source_location{});
  trace_.push_back(TraceEntry{TraceEntry::Kind::reraiseEnd, 0, "", ""});
}

std::string osErrorMessage(int32_t code, const std::string& additionalInfo) {
  std::string text;
  if (code != 0) text = std::strerror(code);
  if (!additionalInfo.empty()) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "Additional info: ";
    text += additionalInfo;
  }
  if (text.empty()) text = "unknown OS error";
  return text;
}

OSError newOSError(int32_t code, const std::string& additionalInfo, std::source_location at) {
  return OSError(code, osErrorMessage(code, additionalInfo), at);
}

IOError newFileError(const std::string& path, int32_t code, std::source_location at) {
  return IOError(path + ": " + std::strerror(code), at);
}

void reraise(Failure& failure) {
  failure.recordReraise();
  // Throws the exception being handled, so `failure` must refer to that object for the added
  // entries to travel along.
  throw;
}

}  // namespace base
