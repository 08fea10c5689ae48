// Run-time loading of shared libraries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace net {

// dlopen(name, RTLD_NOW); null when it fails.
void* loadLib(const std::string& name);
// The running program itself; null when it cannot be opened.
void* loadLibSelf();
// dlsym; null when the handle is null or the name is not found.
void* symAddr(void* handle, const char* name);

// The file names a pattern stands for: the first "(...)" group (with a ")"
// after its "(") is split at every "|", empty alternatives included, and each
// prefix + alternative + suffix is expanded again. A text without a group is
// its own only candidate.
std::vector<std::string> libCandidates(std::string_view pattern);

// Opens the first candidate of `pattern` that loads; null when none does.
void* loadLibPattern(std::string_view pattern);

// The loader's message for the last failed open or lookup ("" when none).
std::string lastLoaderMessage();

}  // namespace net
