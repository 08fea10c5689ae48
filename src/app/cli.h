// The command-line mode: `scraper [OPTIONS] SOURCE...`.
#pragma once

namespace app {

// Runs the whole command-line mode and returns the exit status: 0 when every
// source succeeded, 1 when any failed (or the output could not be written),
// 2 for a usage error (a bad option or selector; nothing is fetched then).
int runCommandLine(int argc, const char* const* argv);

}  // namespace app
