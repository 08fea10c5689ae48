/*
 * Advances the release mark, forgetting the page bytes it passes unless they are kept.
 */
#include "base/pagerelease.h"

namespace base {

void releaseBytes(PageRelease& release, int64_t to) {
  release.page->bytes.forget(static_cast<size_t>(release.releasedTo), static_cast<size_t>(to));
  release.releasedTo = to;
}

void keepBytes(PageRelease& release, int64_t from, int64_t to) {
  if (from > release.releasedTo) releaseBytes(release, from);
  // Jumps over the kept range, so later releases begin after it.
  release.releasedTo = to;
}

}  // namespace base
