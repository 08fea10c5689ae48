// The Public Suffix List as the distribution ships it: plain rules, the
// private section, wildcard rules with their exceptions, names the list does
// not know, and IP addresses, which have no registrable domain.
#include <gtest/gtest.h>

#include "http/publicsuffix.h"

namespace {

TEST(HttpPublicSuffix, SuffixesAndRegistrableDomains) {
  struct Row {
    const char* host;
    bool isSuffix;
    const char* registrable;
  };
  const Row rows[] = {
      {"com", true, ""},
      {"example.com", false, "example.com"},
      {"www.example.com", false, "example.com"},
      {"co.uk", true, ""},
      {"example.co.uk", false, "example.co.uk"},
      {"a.b.example.co.uk", false, "example.co.uk"},
      // The private section: every user's site is a domain of its own.
      {"github.io", true, ""},
      {"user.github.io", false, "user.github.io"},
      {"page.user.github.io", false, "user.github.io"},
      // "*.ck" makes every name under ck a suffix, "!www.ck" takes one back.
      {"ck", true, ""},
      {"foo.ck", true, ""},
      {"a.foo.ck", false, "a.foo.ck"},
      {"b.a.foo.ck", false, "a.foo.ck"},
      {"www.ck", false, "www.ck"},
      {"x.www.ck", false, "www.ck"},
      // Names the list does not know fall under its default rule "*".
      {"example", true, ""},
      {"localhost", true, ""},
      {"site.example", false, "site.example"},
      {"a.site.example", false, "site.example"},
      // Punycode stays as it is.
      {"xn--p1ai", true, ""},
      {"xn--80ak6aa92e.xn--p1ai", false, "xn--80ak6aa92e.xn--p1ai"},
      // A-Z are folded.
      {"WWW.Example.CO.UK", false, "example.co.uk"},
      {"COM", true, ""},
      // IP addresses and the empty host have no domain and are no suffix.
      {"127.0.0.1", false, ""},
      {"192.168.1.20", false, ""},
      {"0x7f.1", false, ""},
      {"::1", false, ""},
      {"[::1]", false, ""},
      {"2001:db8::7", false, ""},
      {"", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(http::isPublicSuffix(row.host), row.isSuffix);
    EXPECT_EQ(http::registrableDomain(row.host), row.registrable);
  }
}

TEST(HttpPublicSuffix, TellsIpAddressesFromNames) {
  struct Row {
    const char* host;
    bool isIp;
  };
  const Row rows[] = {
      {"127.0.0.1", true}, {"10.1", true},          {"0x7f000001", true},  {"::1", true},
      {"[fe80::1]", true}, {"example.com", false},  {"1.example", false},  {"3com.com", false},
      {"com1", false},     {"a.b.0x", true},        {"0xg.com", false},    {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(http::isIpAddressHost(row.host), row.isIp);
  }
}

}  // namespace
