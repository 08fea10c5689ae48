// The run-time binding of the TLS library.
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "failure_assertions.h"
#include "net/dynlib.h"
#include "net/openssl.h"

namespace {

TEST(TlsBinding, PatternsExpandToTheirCandidateNamesInOrder) {
  struct Row {
    const char* name;
    std::string pattern;
    std::vector<std::string> candidates;
  } rows[] = {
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

// The two libraries are tried at the same versions in the same order, so
// that both come from one release: the newest first, the unversioned name
// last, none twice.
TEST(TlsBinding, BothLibrariesAreTriedAtTheSameVersionsNewestFirst) {
  const std::vector<std::string> crypto = net::libCandidates(net::kLibCryptoPattern);
  const std::vector<std::string> ssl = net::libCandidates(net::kLibSslPattern);
  ASSERT_EQ(crypto.size(), ssl.size());
  const std::string cryptoPrefix = "libcrypto.so", sslPrefix = "libssl.so";
  for (size_t i = 0; i < crypto.size(); ++i) {
    ASSERT_TRUE(crypto[i].starts_with(cryptoPrefix)) << crypto[i];
    ASSERT_TRUE(ssl[i].starts_with(sslPrefix)) << ssl[i];
    EXPECT_EQ(crypto[i].substr(cryptoPrefix.size()), ssl[i].substr(sslPrefix.size()));
  }
  EXPECT_EQ(crypto.front(), "libcrypto.so.3");
  EXPECT_EQ(crypto.back(), "libcrypto.so");
  EXPECT_EQ(std::set<std::string>(crypto.begin(), crypto.end()).size(), crypto.size());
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

TEST_F(TlsBound, EveryRequiredEntryPointIsBoundAndEachOptionalOneAsItIsFound) {
#define EXPECT_BOUND_required(lib, name) EXPECT_NE(net::tls::api.name, nullptr) << #name;
#define EXPECT_BOUND_optional(lib, name)                                                     \
  EXPECT_EQ(reinterpret_cast<void*>(net::tls::api.name), EXPECT_LOOKUP_##lib(#name)) << #name;
#define EXPECT_LOOKUP_ssl net::sslSymNullable
#define EXPECT_LOOKUP_crypto net::utilSymNullable
#define EXPECT_BOUND(tag, lib, name, ret, params) EXPECT_BOUND_##tag(lib, name)
  NET_TLS_ENTRY_POINTS(EXPECT_BOUND)
#undef EXPECT_BOUND
#undef EXPECT_LOOKUP_crypto
#undef EXPECT_LOOKUP_ssl
#undef EXPECT_BOUND_optional
#undef EXPECT_BOUND_required
  // One of the two peer-certificate accessors is there.
  EXPECT_TRUE(net::tls::api.SSL_get_peer_certificate || net::tls::api.SSL_get1_peer_certificate);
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
