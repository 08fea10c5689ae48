// The run-time binding of the TLS library.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure_assertions.h"
#include "net/dynlib.h"
#include "net/openssl.h"

namespace {

std::vector<std::string> expandSuffixes(const std::string& prefix) {
  std::vector<std::string> names;
  for (const char* suffix : {".3", ".1.1", ".1.0.2", ".1.0.1", ".1.0.0", ".0.9.9", ".0.9.8", ".48",
                             ".47", ".46", ".45", ".44", ".43", ".41", ".39", ".38", ".10", ""}) {
    names.push_back(prefix + suffix);
  }
  return names;
}

TEST(TlsBinding, PatternsExpandToTheirCandidateNamesInOrder) {
  struct Row {
    const char* name;
    std::string pattern;
    std::vector<std::string> candidates;
  } rows[] = {
      {"libcrypto", net::kLibCryptoPattern, expandSuffixes("libcrypto.so")},
      {"libssl", net::kLibSslPattern, expandSuffixes("libssl.so")},
      {"no group", "libz.so.1", {"libz.so.1"}},
      {"empty alternatives kept", "x(|y|)", {"x", "xy", "x"}},
      {"suffix after the group", "a(b|c)d", {"abd", "acd"}},
      {"second group expanded too", "a(b|c)d(e|f)", {"abde", "abdf", "acde", "acdf"}},
      {"open without close", "a(b|c", {"a(b|c"}},
      {"close before open", "a)b(c", {"a)b(c"}},
      {"empty group", "lib()", {"lib"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(net::libCandidates(row.pattern), row.candidates);
  }
}

TEST(TlsBinding, VersionRulesForCipherSuitesAndEcdh) {
  struct Row {
    const char* name;
    unsigned long version;
    bool suites;
    bool ecdh;
  } rows[] = {
      {"3.0", 0x30000000UL, true, false},
      {"1.1.1", 0x1010100FUL, true, false},
      {"1.1.0", 0x1010000FUL, false, false},
      {"1.0.2", 0x10002000UL, false, true},
      {"fixed 2.0 report", 0x20000000UL, false, true},
      {"no version reported", 0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(net::wantsCipherSuites(row.version), row.suites);
    EXPECT_EQ(net::wantsEcdhAuto(row.version), row.ecdh);
  }
}

class TlsBound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net::bindTlsLibraries(); }
};

TEST_F(TlsBound, EveryRequiredEntryPointIsBound) {
#define EXPECT_BOUND_required(name) EXPECT_NE(net::tls::api.name, nullptr) << #name;
#define EXPECT_BOUND_optional(name)
#define EXPECT_BOUND(tag, lib, name, ret, params) EXPECT_BOUND_##tag(name)
  NET_TLS_ENTRY_POINTS(EXPECT_BOUND)
#undef EXPECT_BOUND
#undef EXPECT_BOUND_optional
#undef EXPECT_BOUND_required
  // A second binding changes nothing.
  const auto before = net::tls::api.SSL_read;
  net::bindTlsLibraries();
  EXPECT_EQ(net::tls::api.SSL_read, before);
}

TEST_F(TlsBound, OptionalLookupsFallBackToTheAlternativeAndTheProgram) {
  EXPECT_EQ(net::sslSymNullable("no_such_entry_point_xyz"), nullptr);
  EXPECT_NE(net::sslSymNullable("no_such_entry_point_xyz", "SSL_new"), nullptr);
  // Without a library handle the running program itself is searched.
  EXPECT_NE(net::symNullable(nullptr, "no_such_entry_point_xyz", "getpid"), nullptr);
  EXPECT_NE(net::utilSymNullable("ERR_clear_error"), nullptr);
  EXPECT_FAILURE(net::sslSymThrows("no_such_entry_point_xyz"), "LibraryError",
                 "could not find symbol: no_such_entry_point_xyz");
}

}  // namespace
