/*
 * Checks that the memory behind the already read part of a page of text is given back while the
 * rest stays, by asking the kernel through mincore which memory pages are resident. Two tests fill
 * a page so that it starts out resident, release or keep ranges of it, and compare residentPages
 * with 0 or with wholePages for the same range. The last one covers a null page.
 */
#include "base/pagerelease.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

int64_t pageSize() { return ::sysconf(_SC_PAGESIZE); }

// A shared page of `size` bytes, every one of them written (so resident).
base::SharedBytes writtenPage(int64_t size) {
  base::ByteBuffer buffer;
  buffer.append(std::string(static_cast<size_t>(size), 'x'));
  return base::shareBytes(std::move(buffer));
}

// How many of the whole memory pages within [from, to) of `page` are resident.
int64_t residentPages(const base::SharedBytes& page, int64_t from, int64_t to) {
  // Rounds inward, so memory pages partly outside the range are not counted: with 4096-byte pages,
  // 1 to 10000 becomes 4096 to 8192, one page. mincore needs an aligned address, so the bytes must
  // themselves begin on a page boundary; otherwise it fails, and -1 matches no expected count.
  const int64_t first = (from + pageSize() - 1) / pageSize() * pageSize();
  const int64_t last = to / pageSize() * pageSize();
  if (last <= first) return 0;
  std::vector<unsigned char> resident(static_cast<size_t>((last - first) / pageSize()));
  char* const start = const_cast<char*>(page->bytes.data()) + first;
  if (::mincore(start, static_cast<size_t>(last - first), resident.data()) != 0) return -1;
  int64_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count;
}

// The most that residentPages can report for the same range, so equality means that every whole
// memory page in it is resident.
int64_t wholePages(int64_t from, int64_t to) {
  const int64_t first = (from + pageSize() - 1) / pageSize();
  const int64_t last = to / pageSize();
  return last > first ? last - first : 0;
}

TEST(PageRelease, ReadBytesGoBackAStepAtATime) {
  const int64_t size = 6 * kMiB;
  base::PageRelease release = base::initPageRelease(writtenPage(size));
  const base::SharedBytes page = release.page;

  base::releaseReadBytes(release, base::kReleaseStep - 1);
  EXPECT_EQ(residentPages(page, 0, size), wholePages(0, size)) << "less than a step read";

  // The extra 123 bytes end the reading inside a memory page that also holds unread bytes; the
  // check of the byte at readTo shows that these survive.
  const int64_t readTo = 3 * kMiB + 123;
  base::releaseReadBytes(release, readTo);
  EXPECT_EQ(residentPages(page, 0, readTo), 0) << "what was read";
  EXPECT_EQ(residentPages(page, readTo, size), wholePages(readTo, size)) << "what was not";
  EXPECT_EQ(page->bytes.data()[readTo], 'x');
  EXPECT_EQ(page->bytes.size(), static_cast<size_t>(size));
}

TEST(PageRelease, KeptBytesStayAndWhatLiesBeforeThemGoesBackAtOnce) {
  const int64_t size = 6 * kMiB;
  base::PageRelease release = base::initPageRelease(writtenPage(size));
  const base::SharedBytes page = release.page;
  const int64_t keptFrom = kMiB / 2, keptTo = 2 * kMiB + 5;

  base::keepBytes(release, keptFrom, keptTo);
  EXPECT_EQ(residentPages(page, 0, keptFrom), 0) << "before the kept text, less than a step";
  EXPECT_EQ(residentPages(page, keptFrom, keptTo), wholePages(keptFrom, keptTo));
  EXPECT_EQ(std::string_view(page->bytes.data() + keptFrom, 3), "xxx");

  // Later releases start after the kept text.
  base::releaseReadBytes(release, keptTo + base::kReleaseStep);
  EXPECT_EQ(residentPages(page, keptFrom, keptTo), wholePages(keptFrom, keptTo));
  // Starting a page later leaves out the memory page that holds the last kept bytes as well as
  // text after them.
  EXPECT_EQ(residentPages(page, keptTo + pageSize(), keptTo + base::kReleaseStep), 0);
  EXPECT_EQ(residentPages(page, keptTo + base::kReleaseStep + pageSize(), size),
            wholePages(keptTo + base::kReleaseStep + pageSize(), size));
}

TEST(PageRelease, WithoutAPageNothingHappens) {
  base::PageRelease release = base::initPageRelease(nullptr);
  base::releaseReadBytes(release, 10 * kMiB);
  EXPECT_EQ(release.releasedTo, 0);
}

}  // namespace
