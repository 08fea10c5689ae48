// The memory of a page being read, given back as reading proceeds. A reader
// that leaves long texts in the page (shared with the tree it builds) says
// which bytes it has read and which it keeps; the rest of what lies behind
// the read position goes back a step at a time, so that page and tree are
// never held in full at the same time.
#pragma once

#include <cstdint>
#include <utility>

#include "base/sharedbytes.h"

namespace base {

struct PageRelease {
  SharedBytes page;  // null: nothing is given back
  // The bytes before this have been given back, or are kept by a text.
  int64_t releasedTo = 0;
};

inline PageRelease initPageRelease(SharedBytes page) { return {std::move(page), 0}; }

// Gathering this much before giving back keeps the calls to the kernel few.
inline constexpr int64_t kReleaseStep = int64_t{1} << 20;

void releaseBytes(PageRelease& release, int64_t to);

// Nothing before `readTo` will be read again: it goes back once a step of it
// has gathered.
inline void releaseReadBytes(PageRelease& release, int64_t readTo) {
  if (release.page && readTo - release.releasedTo >= kReleaseStep) releaseBytes(release, readTo);
}

// The bytes [from, to) stay in use; what lies before them goes back now.
void keepBytes(PageRelease& release, int64_t from, int64_t to);

}  // namespace base
