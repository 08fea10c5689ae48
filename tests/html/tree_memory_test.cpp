// Pages built to make the tree large for their size, or deep: the peak
// memory of reading each one, and of releasing its tree, must stay within 32
// times the page and grow in proportion to it. Each reading runs in a child process of
// its own, whose peak resident set is reset just before it starts, so that
// neither this process nor earlier trees count.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "base/callchain.h"
#include "dom/sanitized.h"
#include "html/htmlparser.h"

namespace {

// The page repeats `unit` to about `bytes` bytes.
std::string repeated(const std::string& unit, size_t bytes) {
  std::string page = "<html>";
  while (page.size() + unit.size() <= bytes) page += unit;
  return page;
}

std::string attributesUnit(const char* form, int count) {
  std::string unit = "<a";
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, form, i);
    unit += ' ';
    unit += name;
  }
  return unit + "></a>";
}

// 85 names set, then set again with values of another length, over one
// value of 3 KB.
std::string resetUnit() {
  std::string unit = "<a t=\"" + std::string(3000, 'v') + "\"";
  for (const char* value : {"x", "yy"}) {
    for (int i = 0; i < 85; ++i) unit += " n" + std::to_string(i) + "=" + value;
  }
  return unit + "></a>";
}

int64_t statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  }
  return -1;
}

// Bytes by which the peak resident set of a child process rises while it
// reads `page` and releases the tree; -1 when the system cannot say.
int64_t peakOfReading(const std::string& page) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    int64_t rise = -1;
    // Writing 5 to clear_refs resets the peak to the current resident set.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      const bool reset = std::fputs("5", f) >= 0;
      if (std::fclose(f) == 0 && reset) {
        // Read as the command line reads, with no limit on nesting.
        base::setCallDepthLimit(base::kNoCallDepthLimit);
        const int64_t before = statusKilobytes("VmRSS:");
        {
          const dom::XmlNode root = html::parseHtml(page);
        }
        rise = (statusKilobytes("VmHWM:") - before) * 1024;
      }
    }
    const ssize_t ignored = write(fds[1], &rise, sizeof rise);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  int64_t rise = -1;
  if (read(fds[0], &rise, sizeof rise) != sizeof rise) rise = -1;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the reading ended its process (status " << status << ")";
  }
  return rise;
}

TEST(TreeMemory, HostilePagesStayWithin32TimesThePageAndGrowWithIt) {
  if (dom::kUseGeneralAllocator) {
    GTEST_SKIP() << "blocks come from the general heap, with room around each, in this build";
  }
  struct Row {
    const char* name;
    std::string unit;
  };
  const Row rows[] = {
      {"one-byte texts", "&<"},
      {"an empty paragraph with a bare attribute", "<p a>"},
      {"a paragraph holding one byte of text", "<p>a"},
      {"86 bare names of 5 bytes per element", attributesUnit("b%04d", 86)},
      {"85 names set twice over one 3 KB value", resetUnit()},
      {"300 names with values", attributesUnit("n%03d=xyz", 300)},
      {"empty elements", "<br>"},
      {"texts between comments", "a<!---->"},
      {"elements left open, each inside the last", "<b>"},
      {"links left open, each inside the last", "<a href=x>y"},
  };
  constexpr size_t kSmall = size_t{2} << 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string small = repeated(row.unit, kSmall);
    const std::string large = repeated(row.unit, 2 * kSmall);
    const int64_t smallPeak = peakOfReading(small);
    const int64_t largePeak = peakOfReading(large);
    if (smallPeak < 0 || largePeak < 0) GTEST_SKIP() << "the peak resident set cannot be reset";
    EXPECT_LE(smallPeak, 32 * static_cast<int64_t>(small.size())) << smallPeak;
    EXPECT_LE(largePeak, 32 * static_cast<int64_t>(large.size())) << largePeak;
    // In proportion: twice the page, about twice the memory. The lists of
    // children grow by doubling and the tree heap by chunks of 2 MiB, so the
    // figures step a little around the exact ratio.
    EXPECT_LE(largePeak, smallPeak * 22 / 10 + (int64_t{4} << 20))
        << smallPeak << " " << largePeak;
  }
}

}  // namespace
