#include <gtest/gtest.h>

#include "app/report.h"
#include "base/callchain.h"
#include "base/failure.h"

namespace {

[[noreturn]] void failDeep() {
  RECORD_CALL();
  throw base::ProtocolError("invalid headers");
}

void failAndReraise() {
  RECORD_CALL();
  try {
    failDeep();
  } catch (base::Failure& f) {
    base::reraise(f);
  }
}

// Replace digits so the layout can be compared without fixing line numbers.
std::string withoutDigits(std::string s) {
  for (char& c : s)
    if (c >= '0' && c <= '9') c = '9';
  return s;
}

TEST(UnhandledFailureReport, TraceLinesThenTheErrorLine) {
  try {
    failAndReraise();
  } catch (const base::Failure& f) {
    EXPECT_EQ(withoutDigits(app::unhandledFailureReport(f)),
              "report_test.cpp(99)      failAndReraise\n"
              "report_test.cpp(99)      failDeep\n"
              "[[reraised from:\n"
              "report_test.cpp(99)      failAndReraise\n"
              "]]\n"
              "Error: unhandled exception: invalid headers [ProtocolError]\n");
  }
}

TEST(UnhandledFailureReport, WithoutTraceOrActiveCalls) {
  base::EOFError noTrace("EOF reached");  // made outside any recorded call
  EXPECT_EQ(app::unhandledFailureReport(noTrace),
            "No stack traceback available\nError: unhandled exception: EOF reached [EOFError]\n");
}

TEST(UnhandledFailureReport, ForeignFailureShowsTheCurrentChain) {
  RECORD_CALL();
  EXPECT_EQ(withoutDigits(app::unhandledFailureReport("OutOfMemDefect", "out of memory")),
            "Traceback (most recent call last)\n"
            "report_test.cpp(99)      TestBody\n"
            "Error: unhandled exception: out of memory [OutOfMemDefect]\n");
}

}  // namespace
