#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/bytebuffer.h"
#include "base/failure.h"
#include "base/filemapguard.h"
#include "base/freshmemory.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

char patternByte(size_t i) { return static_cast<char>('a' + (i * 131) % 26); }

// Appends `total` pattern bytes in pieces of `piece`, received the way a
// socket read fills the tail: room for a whole piece, part of it committed
// when the piece is the last.
void fillThroughTail(base::ByteBuffer& buffer, size_t piece, size_t total) {
  size_t written = buffer.size();
  while (written < total) {
    const size_t count = std::min(piece, total - written);
    char* room = buffer.tail(piece);
    for (size_t i = 0; i < count; ++i) room[i] = patternByte(written + i);
    buffer.commit(count);
    written += count;
  }
}

bool holdsPattern(const base::ByteBuffer& buffer) {
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer.data()[i] != patternByte(i)) {
      ADD_FAILURE() << "byte " << i << " differs";
      return false;
    }
  }
  return true;
}

TEST(ByteBuffer, GrowthKeepsEveryByteAndStaysNearTheSizeWritten) {
  struct Row {
    const char* name;
    size_t piece;
    size_t total;
  };
  const Row rows[] = {
      {"small pieces on the heap", 7, 1000},
      {"socket reads across the move from the heap to a mapping", 4000, 3 * kMiB},
      {"socket reads through many remaps", 4000, 21 * kMiB + 123},
      {"one piece larger than a doubling", 5 * kMiB + 1, 5 * kMiB + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    base::ByteBuffer buffer;
    fillThroughTail(buffer, row.piece, row.total);
    ASSERT_EQ(buffer.size(), row.total);
    EXPECT_TRUE(holdsPattern(buffer));
    // Room follows the bytes received: at most a doubling, rounded up to
    // whole huge pages once the buffer is a mapping.
    EXPECT_GE(buffer.capacity(), buffer.size());
    EXPECT_LE(buffer.capacity(), 2 * (row.total + row.piece) + base::kMappingAlignment);
  }
}

TEST(ByteBuffer, GrowthKeepsTheBytesWhenTheMappingMustMove) {
  base::ByteBuffer buffer;
  fillThroughTail(buffer, 4000, 3 * kMiB);
  const char* before = buffer.data();
  // Occupy the address space right after the mapping, so that it cannot grow
  // where it is (when something is mapped there already, so much the better).
  const long page = ::sysconf(_SC_PAGESIZE);
  void* blocker = ::mmap(const_cast<char*>(before) + buffer.capacity(), static_cast<size_t>(page),
                         PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (blocker == MAP_FAILED) {
    ASSERT_EQ(errno, EEXIST);
  }
  fillThroughTail(buffer, 4000, 3 * buffer.capacity() / 2);
  EXPECT_NE(buffer.data(), before);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % base::kMappingAlignment, 0u);
  EXPECT_TRUE(holdsPattern(buffer));
  if (blocker != MAP_FAILED) ::munmap(blocker, static_cast<size_t>(page));
}

TEST(ByteBuffer, AppendedBytesFollowTailBytes) {
  base::ByteBuffer buffer("head ");
  std::memcpy(buffer.tail(4), "tail", 4);
  buffer.commit(4);
  buffer.append(std::string(2 * kMiB, 'x'));
  buffer.append("");
  EXPECT_EQ(buffer.size(), 9 + 2 * kMiB);
  EXPECT_EQ(buffer.view().substr(0, 10), "head tailx");
  EXPECT_EQ(buffer.view().back(), 'x');
}

TEST(ByteBuffer, OnlyCommittedTailBytesCount) {
  base::ByteBuffer buffer;
  char* room = buffer.tail(10);
  std::memcpy(room, "abcdefghij", 10);
  buffer.commit(3);
  EXPECT_EQ(buffer, "abc");
  // The next room starts right after the committed bytes.
  EXPECT_EQ(buffer.tail(2), buffer.data() + 3);
  buffer.commit(0);
  EXPECT_EQ(buffer, "abc");
  EXPECT_THROW(buffer.commit(buffer.capacity()), base::AssertionDefect);
  EXPECT_EQ(buffer, "abc");
}

TEST(ByteBuffer, UnwrittenRoomOfAMappingIsNeverTouched) {
  base::ByteBuffer buffer;
  fillThroughTail(buffer, 4000, 5 * kMiB);
  ASSERT_GE(buffer.capacity(), 8 * kMiB);
  // Pages past the huge page holding the last byte must not be resident.
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t from = (buffer.size() + base::kMappingAlignment - 1) / base::kMappingAlignment *
                      base::kMappingAlignment;
  const auto start = reinterpret_cast<uintptr_t>(buffer.data());
  ASSERT_EQ(start % page, 0u);
  std::vector<unsigned char> resident((buffer.capacity() - from) / page);
  ASSERT_EQ(::mincore(reinterpret_cast<void*>(start + from), buffer.capacity() - from,
                      resident.data()),
            0);
  size_t touched = 0;
  for (unsigned char r : resident) touched += r & 1;
  EXPECT_EQ(touched, 0u);
}

// Forgotten whole pages of a mapping go back to the system (and read as
// zeros); the bytes around them, and every byte of a heap buffer, stay.
TEST(ByteBuffer, ForgottenPagesGoBackAndTheRestStays) {
  base::ByteBuffer buffer;
  fillThroughTail(buffer, 4000, 6 * kMiB);
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t from = kMiB + 100;  // not on a page boundary
  const size_t to = 5 * kMiB + 7;
  buffer.forget(from, to);
  const size_t first = (from + page - 1) / page * page;
  const size_t last = to / page * page;
  std::vector<unsigned char> resident((last - first) / page);
  ASSERT_EQ(::mincore(const_cast<char*>(buffer.data()) + first, last - first, resident.data()), 0);
  size_t stillThere = 0;
  for (unsigned char r : resident) stillThere += r & 1;
  EXPECT_EQ(stillThere, 0u);
  EXPECT_EQ(buffer.size(), 6 * kMiB);
  for (size_t i = 0; i < buffer.size(); ++i) {
    const bool forgotten = i >= first && i < last;
    ASSERT_EQ(buffer.data()[i], forgotten ? '\0' : patternByte(i)) << "byte " << i;
  }

  base::ByteBuffer small("small buffers keep their bytes");
  small.forget(0, small.size());
  EXPECT_EQ(small, "small buffers keep their bytes");
}

TEST(ByteBuffer, MovesHandOverTheSameBytes) {
  base::ByteBuffer first;
  fillThroughTail(first, 4000, 2 * kMiB);
  const char* bytes = first.data();

  base::ByteBuffer second(std::move(first));
  EXPECT_EQ(second.data(), bytes);
  EXPECT_TRUE(first.empty());  // NOLINT: a moved-from buffer is empty by contract
  EXPECT_EQ(first.capacity(), 0u);
  EXPECT_EQ(first, "");

  base::ByteBuffer third("replaced");
  third = std::move(second);  // the old bytes are given back (checked by the leak checker)
  EXPECT_EQ(third.data(), bytes);
  EXPECT_EQ(third.size(), 2 * kMiB);
  EXPECT_TRUE(holdsPattern(third));

  third.clear();
  EXPECT_EQ(third.capacity(), 0u);
  EXPECT_EQ(third, "");
}

// A file of `size` pattern bytes in the test's temporary directory, open
// for reading; closed and removed with the fixture.
class MappedFile : public ::testing::Test {
 protected:
  int make(size_t size) {
    path_ = ::testing::TempDir() + "mapped-" + std::to_string(::getpid());
    const int out = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(out, 0);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = patternByte(i);
    EXPECT_EQ(::write(out, bytes.data(), size), static_cast<ssize_t>(size));
    ::close(out);
    fd_ = ::open(path_.c_str(), O_RDONLY);
    EXPECT_GE(fd_, 0);
    return fd_;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  std::string path_;
  int fd_ = -1;
};

TEST_F(MappedFile, HoldsTheFilesBytesAndGrowsIntoItsOwnMemory) {
  const size_t size = 3 * kMiB + 5;
  base::ByteBuffer mapped = base::ByteBuffer::mapFile(make(size), size);
  ASSERT_EQ(mapped.size(), size);
  EXPECT_TRUE(holdsPattern(mapped));
  mapped.forget(0, kMiB);  // a file's pages read its bytes again
  EXPECT_EQ(mapped.data()[10], patternByte(10));
  // Writing at the tail must not reach the file's read-only pages.
  fillThroughTail(mapped, 4000, size + 10000);
  EXPECT_EQ(mapped.size(), size + 10000);
  EXPECT_TRUE(holdsPattern(mapped));
  base::ByteBuffer moved = std::move(mapped);
  EXPECT_TRUE(holdsPattern(moved));
}

TEST_F(MappedFile, SmallFilesAreLeftToBeRead) {
  EXPECT_TRUE(base::ByteBuffer::mapFile(make(1000), 1000).empty());
}

// Another program cutting the file short must not end this one: the bytes
// it took away read as zeros, and the count says so.
TEST_F(MappedFile, AFileCutShortReadsZerosWhereItsBytesWere) {
  const size_t size = 2 * kMiB;
  const base::ByteBuffer mapped = base::ByteBuffer::mapFile(make(size), size);
  ASSERT_EQ(mapped.size(), size);
  const uint64_t before = base::shrunkMappings();
  ASSERT_EQ(::truncate(path_.c_str(), 4096), 0);
  EXPECT_EQ(mapped.data()[100], patternByte(100));
  size_t zeros = 0;
  for (size_t i = 4096; i < size; ++i) zeros += mapped.data()[i] == '\0';
  EXPECT_EQ(zeros, size - 4096);
  EXPECT_EQ(base::shrunkMappings(), before + 1);
}

TEST(ByteBuffer, ComparesAndPrintsAsItsBytes) {
  const base::ByteBuffer buffer(std::string_view("a\0b", 3));
  EXPECT_EQ(buffer, std::string_view("a\0b", 3));
  EXPECT_FALSE(buffer == "a");
  std::ostringstream out;
  out << buffer << '|' << base::ByteBuffer();
  EXPECT_EQ(out.str(), std::string("a\0b|", 4));
}

}  // namespace
