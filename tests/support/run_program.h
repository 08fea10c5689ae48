// Runs a program as a child process with a given standard input and collects
// what it writes, how it ended, and whether it had to be stopped.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  std::string out;
  std::string err;
  int exitCode = -1;    // -1 when ended by a signal
  int termSignal = 0;   // the signal that ended it, 0 when it exited
  bool timedOut = false;
};

struct ProgramOptions {
  std::string input;              // written to standard input, which is then closed
  bool closeInput = true;         // false: keep standard input open (the child waits)
  int timeoutMs = 30000;          // the child is killed after this long
  std::string signalAfterOutput;  // once stdout holds this text, send `signal`
  int signal = 0;
  std::vector<std::string> extraEnv;  // NAME=value settings, replacing inherited ones
};

ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramOptions& options);

// build/scraper of the tree these tests were built in.
std::string scraperPath();

ProgramResult runScraper(const std::string& input, int timeoutMs = 30000);

// The last line of a text (without its line feed).
std::string lastLine(const std::string& text);

}  // namespace testsupport
