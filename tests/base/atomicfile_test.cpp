/*
 * Checks that replacing a file is all or nothing, both through the single call writeFileAtomically
 * and through AtomicFileWriter, whose writes take effect at commit. After success, abandonment or
 * a full disk, the tests look at the file's contents and, through namesIn, at what else is in its
 * directory. The full-disk case runs in a child process with its own mounts and passes its
 * findings back in files.
 */
#include "base/atomicfile.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"
#include "child_process.h"
#include "failure_assertions.h"
#include "mount_namespace.h"
#include "temp_dir.h"

namespace {

// Names come in readdir's order, unsorted, and a directory that cannot be opened gives an empty
// list.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

TEST(AtomicFile, ReplacesTheWholeFileWithTheModeGivenAndLeavesNothingBeside) {
  testsupport::TempDir dir;
  // The old text is longer than the new, so overwriting in place without truncation would leave a
  // visible tail.
  const std::string path = dir.write("jar", "old contents, longer than the new\n");
  ::chmod(path.c_str(), 0644);
  base::writeFileAtomically(path, "new\n", 0600);
  EXPECT_EQ(testsupport::readFile(path), "new\n");
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits. The file started as 0644, so 0600 must come from the
  // argument.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"jar"});
}

// Written in pieces, the file changes only at the commit; a writer dropped
// uncommitted leaves the old file and nothing beside it.
TEST(AtomicFile, AWriterInPiecesReplacesTheFileOnlyWhenCommitted) {
  testsupport::TempDir dir;
  const std::string path = dir.write("entry", "old\n");
  {
    base::AtomicFileWriter writer(path, 0600);
    writer.write("new ");
    EXPECT_EQ(testsupport::readFile(path), "old\n");
    // The second name is the temporary file, which lies in the target's own directory until the
    // writer commits or is destroyed.
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
  }
  EXPECT_EQ(testsupport::readFile(path), "old\n");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"entry"});
  base::AtomicFileWriter writer(path, 0600);
  writer.write("new ");
  writer.write("contents\n");
  writer.commit();
  EXPECT_EQ(testsupport::readFile(path), "new contents\n");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"entry"});
  EXPECT_FAILURE(writer.write("more"), "IOError", path + ": written after it was closed");
}

// A write that cannot finish leaves the old file as it was, and no
// temporary file behind.
TEST(AtomicFile, AFullDiskLeavesTheOldFile) {
  if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  testsupport::TempDir disk;
  // The child's tmpfs hides `disk` in the child alone, so the parent cannot read what is written
  // there. Findings go to this second directory, which both see.
  testsupport::TempDir report;
  const std::string messagePath = report.file("message");
  const std::string namesPath = report.file("names");
  const std::string keptPath = report.file("kept");
  enum Outcome { ok = 0, noNamespace = 10, wrote };
  const int outcome = testsupport::runInChild([&]() -> int {
    if (::unshare(CLONE_NEWNS) != 0) return noNamespace;
    // Makes all mounts private first; with shared propagation, the tmpfs mounted next could also
    // appear outside the child.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return noNamespace;
    if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k") != 0) return noNamespace;
    // Written after the mount, so the old file lies on the small disk.
    const std::string path = disk.write("jar", "old\n");
    try {
      // 256 KiB cannot fit in the 64 KiB tmpfs, so the write runs out of space.
      base::writeFileAtomically(path, std::string(256 * 1024, 'x'), 0600);
      return wrote;
    } catch (const base::Failure& failure) {
      testsupport::writeFile(messagePath, failure.message());
    }
    std::string names;
    for (const std::string& name : namesIn(disk.path())) names += name + "\n";
    testsupport::writeFile(namesPath, names);
    testsupport::writeFile(keptPath, testsupport::readFile(path));
    return ok;
  });
  // Even root may be refused a mount, for example in a container, so this skips instead of
  // failing.
  if (outcome == noNamespace) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(outcome, ok);
  EXPECT_EQ(testsupport::readFile(messagePath), disk.file("jar") + ": No space left on device");
  EXPECT_EQ(testsupport::readFile(namesPath), "jar\n");
  EXPECT_EQ(testsupport::readFile(keptPath), "old\n");
}

TEST(AtomicFile, FailuresNameThePath) {
  testsupport::TempDir dir;
  EXPECT_FAILURE(base::writeFileAtomically(dir.file("none/jar"), "x", 0600), "IOError",
                 dir.file("none/jar") + ": No such file or directory");
  // Replacing by name would put a plain file where the device is, so the refusal matters when the
  // tests run as root.
  EXPECT_FAILURE(base::writeFileAtomically("/dev/null", "x", 0600), "IOError",
                 "/dev/null: not a regular file");
  EXPECT_FAILURE(base::writeFileAtomically(dir.path(), "x", 0600), "IOError",
                 dir.path() + ": not a regular file");
}

}  // namespace
