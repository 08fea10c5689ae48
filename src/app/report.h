// Process-wide failure reporting: the unhandled-failure report and the
// fatal-signal report.
#pragma once

#include <string>

#include "base/failure.h"

namespace app {

// Installs the report for SIGINT, SIGSEGV, SIGABRT, SIGFPE and SIGILL, and
// ignores SIGPIPE. The report first writes the completed lines standard
// output still holds.
void installFatalSignalHandlers();

// The text of the unhandled-failure report: the failure's trace (or the
// current chain when it has none), then the "Error: unhandled exception: "
// line.
std::string unhandledFailureReport(const base::Failure& failure);
// Same, for a failure that is not one of the program's own.
std::string unhandledFailureReport(const char* typeName, const std::string& message);

// Writes what standard output holds, then the report to standard error in
// one write.
void writeReport(const std::string& report);

}  // namespace app
