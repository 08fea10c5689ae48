// Unnamed files: usable for writing and reading back, and nothing left in
// the directory, even while the file is open.
#include "base/unnamedfile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "temp_dir.h"

namespace {

// Returns -1 if the directory cannot be opened, so that a failure does not pass for an empty
// directory. The . and .. entries listed by readdir are not counted.
int entriesIn(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  ::closedir(dir);
  return count;
}

TEST(UnnamedFile, HoldsWhatIsWrittenAndLeavesNoName) {
  testsupport::TempDir dir;
  const int fd = base::openUnnamedFile(dir.path());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(entriesIn(dir.path()), 0);
  ASSERT_EQ(::write(fd, "kept bytes", 10), 10);
  char back[10];
  // The write left the file offset at 10, so the reading back names offset 0 itself.
  ASSERT_EQ(::pread(fd, back, sizeof back, 0), 10);
  EXPECT_EQ(std::string(back, sizeof back), "kept bytes");
  ::close(fd);
  EXPECT_EQ(entriesIn(dir.path()), 0);
}

TEST(UnnamedFile, AMissingDirectoryIsAnError) {
  testsupport::TempDir dir;
  // Cleared so that a value left over from an earlier call cannot pass for the expected ENOENT.
  errno = 0;
  EXPECT_EQ(base::openUnnamedFile(dir.path() + "/missing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
