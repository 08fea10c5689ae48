// The failure family. Every failure the program raises is a Failure carrying
// the type name the report prints, its message and its trace: the chain of
// active calls copied when the failure was made. Raising an already raised
// failure again (`reraise`) appends the current chain between two markers.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <vector>

namespace base {

struct TraceEntry {
  enum class Kind : uint8_t { call, reraiseBegin, reraiseEnd };
  Kind kind;
  int32_t line;
  const char* procName;  // static strings: procedure names and file names
  const char* fileName;
};

class Failure : public std::exception {
 public:
  Failure(const char* typeName, std::string message,
          std::source_location raisedAt = std::source_location::current());

  const char* typeName() const noexcept { return typeName_; }
  const std::string& message() const noexcept { return message_; }
  const std::vector<TraceEntry>& trace() const noexcept { return trace_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // Called before throwing the same object again: appends the reraise markers
  // around the current chain.
  void recordReraise();

 private:
  void appendActiveChain(const std::source_location& at);

  const char* typeName_;
  std::string message_;
  std::vector<TraceEntry> trace_;
};

// Every failure type, listed once. Errors are expected failures of the outside
// world; defects are failed internal checks.
#define BASE_FAILURE_TYPES(X) \
  X(EOFError)                 \
  X(IOError)                  \
  X(ValueError)               \
  X(KeyError)                 \
  X(ProtocolError)            \
  X(HttpRequestError)         \
  X(SslError)                 \
  X(TimeoutError)             \
  X(LibraryError)             \
  X(AssertionDefect)          \
  X(IndexDefect)              \
  X(FieldDefect)              \
  X(RangeDefect)

#define BASE_DECLARE_FAILURE(Name)                                                  \
  struct Name : Failure {                                                           \
    explicit Name(std::string message,                                              \
                  std::source_location at = std::source_location::current())        \
        : Failure(#Name, std::move(message), at) {}                                 \
  };
BASE_FAILURE_TYPES(BASE_DECLARE_FAILURE)
#undef BASE_DECLARE_FAILURE

// An operating-system failure: carries the OS error code beside the message.
struct OSError : Failure {
  OSError(int32_t errorCode, std::string message,
          std::source_location at = std::source_location::current())
      : Failure("OSError", std::move(message), at), code(errorCode) {}
  int32_t code;
};

// The message of an OSError: the OS text for `code` (none for 0), then on a
// line of its own "Additional info: " and `additionalInfo` when that is not
// empty; "unknown OS error" when both are empty.
std::string osErrorMessage(int32_t code, const std::string& additionalInfo);
OSError newOSError(int32_t code, const std::string& additionalInfo = {},
                   std::source_location at = std::source_location::current());

// A file that could not be read or written: "PATH: " and the OS text for
// `code`, as an IOError.
IOError newFileError(const std::string& path, int32_t code,
                     std::source_location at = std::source_location::current());

// Rethrows the failure being handled after recording the reraise in its trace.
// Use inside a catch block only.
[[noreturn]] void reraise(Failure& failure);

}  // namespace base
