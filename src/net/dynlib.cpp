/*
 * Opens shared libraries and looks up symbols through the dynamic loader, reporting failure as
 * null instead of throwing. A pattern is first expanded into plain file names, which are then
 * tried in order until one loads. Failed calls leave their text in one shared string, which a
 * later failure replaces and a success does not clear.
 */
#include "net/dynlib.h"

#include <dlfcn.h>

#include <cstdio>

#include "base/callchain.h"

namespace net {

namespace {

// The loader's text of the most recent failure. dlerror() clears itself when
// read, so it is kept here for the start-up report.
std::string lastMessage;

void noteLoaderFailure(const char* what) {
  const char* reason = dlerror();
  // A std::string must not be assigned a null pointer, so a missing message becomes empty text.
  lastMessage = reason != nullptr ? reason : "";
#ifdef SCRAPER_DEBUG_DLOPEN
  std::fprintf(stderr, "%s failed: %s\n", what, lastMessage.c_str());
#else
  (void)what;
#endif
}

}  // namespace

void* loadLib(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW);
  if (handle == nullptr) noteLoaderFailure(name.c_str());
  return handle;
}

void* loadLibSelf() {
  void* handle = dlopen(nullptr, RTLD_NOW);
  if (handle == nullptr) noteLoaderFailure("the program itself");
  return handle;
}

void* symAddr(void* handle, const char* name) {
  if (handle == nullptr) return nullptr;
  void* address = dlsym(handle, name);
  if (address == nullptr) noteLoaderFailure(name);
  return address;
}

std::vector<std::string> libCandidates(std::string_view pattern) {
  RECORD_CALL();
  std::vector<std::string> result;
  const size_t open = pattern.find('(');
  // Without a "(" this is npos too, so the one test below covers both missing brackets.
  const size_t close = open == std::string_view::npos ? open : pattern.find(')', open + 1);
  if (close == std::string_view::npos) {
    result.emplace_back(pattern);
    return result;
  }
  const std::string_view prefix = pattern.substr(0, open);
  const std::string_view suffix = pattern.substr(close + 1);
  std::string_view choices = pattern.substr(open + 1, close - open - 1);
  while (true) {
    const size_t bar = choices.find('|');
    std::string expanded(prefix);
    expanded += choices.substr(0, bar);
    expanded += suffix;
    // Expanding again handles later groups, with the leftmost varying slowest: "a(1|2)(x|y)" gives
    // a1x, a1y, a2x, a2y. Each level removes one bracket pair, so the recursion ends.
    for (std::string& name : libCandidates(expanded)) result.push_back(std::move(name));
    if (bar == std::string_view::npos) break;
    choices.remove_prefix(bar + 1);
  }
  return result;
}

void* loadLibPattern(std::string_view pattern) {
  RECORD_CALL();
  for (const std::string& name : libCandidates(pattern)) {
    if (void* handle = loadLib(name)) return handle;
  }
  return nullptr;
}

std::string lastLoaderMessage() { return lastMessage; }

}  // namespace net
