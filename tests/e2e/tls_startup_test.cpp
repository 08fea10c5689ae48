// Start-up of the TLS layer as a user meets it: the library binding and the
// CA search happen before the prompt, and their failures end the run there.
// The program's view of the file system is changed in a private mount
// namespace, which needs root.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "net/dynlib.h"
#include "net/openssl.h"
#include "net/ssl_certs.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

using testsupport::lastLine;

// The files the loader would open for any candidate name of `pattern`.
std::set<std::string> libraryFiles(const char* pattern) {
  const char* directories[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                               "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"};
  std::set<std::string> files;
  for (const std::string& name : net::libCandidates(pattern)) {
    for (const char* directory : directories) {
      char resolved[PATH_MAX];
      const std::string path = std::string(directory) + "/" + name;
      if (realpath(path.c_str(), resolved) != nullptr) files.insert(resolved);
    }
  }
  return files;
}

TEST(TlsStartup, LoadingFailuresAreReportedBeforeThePrompt) {
  if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  testsupport::TempDir scratch;
  const std::string empty = scratch.write("empty.so", "");
  struct Row {
    const char* name;
    const char* hiddenPattern;  // every file of this library...
    std::string standIn;        // ...is replaced by this one
    std::string firstErrLine;   // "" when only the last line is checked
    std::string lastErrLine;
  } rows[] = {
      {"no libcrypto", net::kLibCryptoPattern, empty,
       std::string("could not load: ") + net::kLibCryptoPattern, ""},
      {"no libssl", net::kLibSslPattern, empty,
       std::string("could not load: ") + net::kLibSslPattern, ""},
      {"libssl without its entry points", net::kLibSslPattern, STUB_TLS_EMPTY,
       "could not import: SSL_CTX_new", "could not import: SSL_CTX_new"},
      {"libssl without an initialiser", net::kLibSslPattern, STUB_TLS_BINDABLE, "",
       "Error: unhandled exception: could not find symbol: SSL_library_init [LibraryError]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::set<std::string> files = libraryFiles(row.hiddenPattern);
    ASSERT_FALSE(files.empty()) << "no library file found for " << row.hiddenPattern;
    std::vector<testsupport::Mount> mounts;
    for (const std::string& file : files) mounts.push_back({row.standIn, file});
    const auto r = testsupport::runScraperWithMounts(mounts, "http://127.0.0.1:1/\n");
    if (r.exitCode == testsupport::kMountFailed) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.out, "");
    if (!row.firstErrLine.empty()) {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.firstErrLine) << r.err;
    }
    if (!row.lastErrLine.empty()) {
      EXPECT_EQ(lastLine(r.err), row.lastErrLine) << r.err;
    }
    EXPECT_EQ(r.exitCode, 1);
  }
}

TEST(TlsStartup, NoCaCertificatesEndsTheRunBeforeThePrompt) {
  if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  testsupport::TempDir scratch;
  const std::string emptyDir = scratch.dir("empty");
  std::vector<testsupport::Mount> mounts;
  for (const std::string& location : net::kCertificatePaths) {
    struct stat info {};
    if (stat(location.c_str(), &info) != 0) continue;
    // /dev/null is no regular file, and an empty directory holds none.
    mounts.push_back({S_ISDIR(info.st_mode) ? emptyDir : "/dev/null", location});
  }
  const auto r = testsupport::runScraperWithMounts(mounts, "http://127.0.0.1:1/\n");
  if (r.exitCode == testsupport::kMountFailed) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lastLine(r.err),
            "Error: unhandled exception: No SSL/TLS CA certificates found. [IOError]")
      << r.err;
  EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
