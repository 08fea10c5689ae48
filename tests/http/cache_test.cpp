/*
 * Checks the on-disk response cache by storing entries in a temporary directory and reading them
 * back, whole or in pieces. Several tests go behind the cache's back: they ask cacheEntryPath for
 * an entry's file, then damage, move or inspect it, and expect a bad entry to count as absent.
 * Others write an entry as a stream and compare it with the one stored whole. The last tests need
 * no stored entry and cover the revalidation headers, the merge of a 304 answer and the failures
 * on opening a directory.
 */
#include "http/cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "failure_assertions.h"
#include "temp_dir.h"

namespace {

using http::CachedHeaders;
using http::CachedResponse;

CachedResponse samplePage() {
  CachedResponse page;
  page.url = "http://127.0.0.1:8080/a/page.html?q=1";
  page.finalUrl = "http://127.0.0.1:8080/b/page.html";
  page.status = 200;
  page.statusText = "200 OK";
  // The repeated Set-Cookie and the empty value show whether fields survive as an ordered list; a
  // map would lose a cookie.
  page.headers = {{"Content-Type", "text/html"},
                  {"ETag", "\"v1\""},
                  {"Set-Cookie", "a=1"},
                  {"Set-Cookie", "b=2"},
                  {"Content-Encoding", "gzip"},
                  {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
                  {"X-Empty", ""}};
  // The length is given because the body holds a zero byte, where a plain C string would end after
  // two bytes. The 17 bytes also mix line endings, which a cache reading its entry by lines could
  // spoil.
  page.body = std::string("\x1f\x8b\0binary\n\r\nbody\n", 17);
  return page;
}

// Uses EXPECT rather than ASSERT, so that one run reports every field that differs. Headers must
// agree in order and in the case of their names too.
void expectSameResponse(const CachedResponse& a, const CachedResponse& b) {
  EXPECT_EQ(a.url, b.url);
  EXPECT_EQ(a.finalUrl, b.finalUrl);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.statusText, b.statusText);
  EXPECT_EQ(a.headers, b.headers);
  EXPECT_EQ(a.body, b.body);
}

// `dir` is declared before `cache` because members are built in that order, and the cache's path
// comes from it. They are destroyed in reverse, so the directory outlives the cache.
class ResponseCacheTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  http::ResponseCache cache = http::openResponseCache(dir.file("cache"));
};

TEST_F(ResponseCacheTest, KeepsAResponseByteForByteAndReplacesIt) {
  EXPECT_FALSE(http::findCached(cache, samplePage().url));
  http::storeCached(cache, samplePage());
  const auto kept = http::findCached(cache, samplePage().url);
  ASSERT_TRUE(kept);
  expectSameResponse(*kept, samplePage());

  // The replacement has no headers and no body, so anything left over from the longer first entry
  // would show.
  CachedResponse newer = samplePage();
  newer.status = 404;
  newer.statusText = "404 Not Found";
  newer.headers.clear();
  newer.body.clear();
  http::storeCached(cache, newer);
  const auto replaced = http::findCached(cache, newer.url);
  ASSERT_TRUE(replaced);
  expectSameResponse(*replaced, newer);
  // Another URL, even one that differs only in its query, is another entry.
  EXPECT_FALSE(http::findCached(cache, "http://127.0.0.1:8080/a/page.html?q=2"));

  struct stat info{};
  ASSERT_EQ(::stat(http::cacheEntryPath(cache, newer.url).c_str(), &info), 0);
  // Entries may hold cookies, so the file is for its owner alone, and so is the directory below.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(cache.directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ResponseCacheTest, DamagedEntriesAreAbsent) {
  const CachedResponse page = samplePage();
  http::storeCached(cache, page);
  const std::string path = http::cacheEntryPath(cache, page.url);
  const std::string whole = testsupport::readFile(path);
  ASSERT_FALSE(whole.empty());
  // Cut short anywhere.
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length));
    testsupport::writeFile(path, whole.substr(0, length));
    EXPECT_FALSE(http::findCached(cache, page.url));
  }
  // Any one byte changed, or one byte more.
  for (size_t at = 0; at < whole.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at));
    std::string changed = whole;
    // Flipping one bit makes the byte differ whatever it was; "u" becomes "U", for instance. The
    // loop covers the head as well as the body, so every byte of the entry has to be under some
    // check.
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    testsupport::writeFile(path, changed);
    EXPECT_FALSE(http::findCached(cache, page.url));
    // Read in pieces, a damaged entry is as absent, and none of it goes.
    std::string handed;
    // With pieces of at most 4 bytes, a damaged 17-byte body could leak out in part before the
    // damage is found. An empty `handed` shows that the entry is checked before the first piece
    // goes to the sink.
    EXPECT_FALSE(http::handOnCached(cache, page.url, [&](std::string_view piece) { handed += piece; }, 4));
    EXPECT_EQ(handed, "");
  }
  testsupport::writeFile(path, whole + "x");
  EXPECT_FALSE(http::findCached(cache, page.url));
  // Lengths that claim more than the file holds.
  testsupport::writeFile(path, "scraper-cache 1\nurl 18446744073709551615\n");
  // The length claimed is 2^64 - 1, so adding an offset to it in 64 bits would wrap round to a
  // small number and could pass a careless bounds check.
  EXPECT_FALSE(http::findCached(cache, page.url));
  // With the original bytes back the entry is found again, so the misses above came from the
  // damage and not from the rewriting.
  testsupport::writeFile(path, whole);
  EXPECT_TRUE(http::findCached(cache, page.url));
}

// Every file in `dir` and below it.
std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> files;
  // opendir gives null for a path that is missing or not a directory, and the list then stays
  // empty.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Called for plain files as well, where it returns an empty list. The inner call reads a
      // directory stream of its own, so `entry` is still valid when its type is looked at below.
      const std::vector<std::string> below = filesUnder(dir + "/" + name);
      if (entry->d_type == DT_DIR) {
        files.insert(files.end(), below.begin(), below.end());
      } else {
        files.push_back(dir + "/" + name);
      }
    }
    ::closedir(d);
  }
  return files;
}

// A body kept as it streams makes the entry storeCached makes of it whole,
// and is handed back in pieces: small, past the blocks an entry is read
// in, and behind a head longer than those blocks.
TEST_F(ResponseCacheTest, AStreamedEntryIsTheWholeOneAndComesBackInPieces) {
  // An empty `longField` means that no extra header is added.
  struct Row {
    const char* name;
    std::string body;
    std::string longField;
  };
  const Row rows[] = {
      {"small", samplePage().body, ""},
      {"past a block", std::string(300000, 'b') + "end", ""},
      {"a long head", "body", std::string(200000, 'h')},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CachedResponse whole = samplePage();
    whole.body = row.body;
    if (!row.longField.empty()) whole.headers.emplace_back("X-Long", row.longField);
    CachedResponse head = whole;
    head.body.clear();
    {
      http::StreamedEntry entry(cache, head);
      // The 300003 bytes of the second row go in as five pieces, the last of 20003. An empty body
      // makes no call to add at all, so finish alone has to complete that entry.
      for (size_t at = 0; at < row.body.size(); at += 70000) entry.add(std::string_view(row.body).substr(at, 70000));
      entry.finish();
    }
    EXPECT_EQ(testsupport::readFile(http::cacheEntryPath(cache, whole.url)), http::cacheEntryText(whole));

    std::string handed;
    size_t largest = 0;
    const auto kept = http::handOnCached(cache, whole.url, [&](std::string_view piece) {
      handed += piece;
      // The largest piece is recorded to show that the limit of 65536 holds for the 300003-byte
      // body, which therefore has to arrive in several pieces.
      largest = std::max(largest, piece.size());
    }, 65536);
    ASSERT_TRUE(kept);
    expectSameResponse(*kept, head);
    EXPECT_EQ(handed, row.body);
    EXPECT_LE(largest, 65536u);
    // Without a sink, the head alone.
    const auto headOnly = http::handOnCached(cache, whole.url, {}, 0);
    ASSERT_TRUE(headOnly);
    expectSameResponse(*headOnly, head);
  }
  EXPECT_FALSE(http::handOnCached(cache, "http://127.0.0.1:8080/never", {}, 0));
  // Nothing but the entry is left beside it.
  EXPECT_EQ(filesUnder(cache.directory), std::vector<std::string>{http::cacheEntryPath(cache, samplePage().url)});
}

// A stream cut short keeps nothing, leaves the entry kept before, and no
// file behind.
TEST_F(ResponseCacheTest, AStreamedEntryDroppedUnfinishedKeepsNothing) {
  http::storeCached(cache, samplePage());
  {
    CachedResponse head = samplePage();
    head.body.clear();
    // Left without a call to finish, so the destructor at the end of the block has to discard what
    // was written.
    http::StreamedEntry entry(cache, head);
    entry.add("half of a new bod");
  }
  const auto kept = http::findCached(cache, samplePage().url);
  ASSERT_TRUE(kept);
  expectSameResponse(*kept, samplePage());
  // The listing also goes into subdirectories, so a temporary file left anywhere under the cache
  // would show up here.
  EXPECT_EQ(filesUnder(cache.directory), std::vector<std::string>{http::cacheEntryPath(cache, samplePage().url)});
}

TEST_F(ResponseCacheTest, AnEntryOfAnotherUrlDoesNotAnswer) {
  // As if two URLs had the same hash: the entry of one at the other's place.
  CachedResponse other = samplePage();
  other.url = "http://127.0.0.1:8080/other";
  http::storeCached(cache, other);
  const std::string wanted = samplePage().url;
  const std::string wantedPath = http::cacheEntryPath(cache, wanted);
  ::mkdir(wantedPath.substr(0, wantedPath.rfind('/')).c_str(), 0700);
  // rename needs the target's directory, which storing the other URL may not have made; that it
  // may exist already is why the mkdir result goes unchecked. The moved file is intact, so the URL
  // recorded inside it is all that gives it away.
  ASSERT_EQ(::rename(http::cacheEntryPath(cache, other.url).c_str(), wantedPath.c_str()), 0);
  EXPECT_FALSE(http::findCached(cache, wanted));
  EXPECT_FALSE(http::handOnCached(cache, wanted, {}, 0));
  EXPECT_FAILURE(http::offlineResponse(cache, wanted), "KeyError", "not in the cache (offline)");
}

// The validators are found whatever the case of their names, and their values are passed on
// unchanged, with the weak mark W/ and the quotes. An entry without validators gives no
// conditions.
TEST(ResponseCacheRevalidation, ConditionsFromTheValidatorsKept) {
  struct Row {
    const char* name;
    CachedHeaders kept;
    CachedHeaders conditions;
  };
  const Row rows[] = {
      {"both",
       {{"etag", "W/\"x\""}, {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}},
       {{"If-None-Match", "W/\"x\""}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}},
      {"ETag only", {{"ETag", "\"1\""}}, {{"If-None-Match", "\"1\""}}},
      {"neither", {{"Content-Type", "text/html"}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CachedResponse kept;
    kept.headers = row.kept;
    EXPECT_EQ(http::revalidationHeaders(kept), row.conditions);
  }
}

// A field in the 304 replaces the kept one of the same name in any case: "ETag" goes and "etag" is
// appended at the end. Content-Length and Content-Encoding are left out of the merge because they
// would misdescribe the kept body, which is still gzip. The status stays 200.
TEST(ResponseCacheRevalidation, A304KeepsTheBodyAndUpdatesTheFields) {
  const CachedResponse refreshed =
      http::refreshedByNotModified(samplePage(), {{"etag", "\"v2\""},
                                                  {"Date", "Mon, 04 Jan 2027 00:00:00 GMT"},
                                                  {"Content-Length", "0"},
                                                  {"Content-Encoding", "identity"}});
  EXPECT_EQ(refreshed.status, 200);
  EXPECT_EQ(refreshed.body, samplePage().body);
  EXPECT_EQ(refreshed.headers, (CachedHeaders{{"Content-Type", "text/html"},
                                              {"Set-Cookie", "a=1"},
                                              {"Set-Cookie", "b=2"},
                                              {"Content-Encoding", "gzip"},
                                              {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
                                              {"X-Empty", ""},
                                              {"etag", "\"v2\""},
                                              {"Date", "Mon, 04 Jan 2027 00:00:00 GMT"}}));
}

TEST(ResponseCacheDirectory, FailuresNameThePath) {
  testsupport::TempDir dir;
  const std::string file = dir.write("file", "x");
  EXPECT_FAILURE(http::openResponseCache(file), "IOError", file + ": Not a directory");
  // Opening does not create missing parents: "a" does not exist, so making "a/b" fails and the
  // message names the full path.
  EXPECT_FAILURE(http::openResponseCache(dir.file("a/b")), "IOError",
                 dir.file("a/b") + ": No such file or directory");
}

}  // namespace
