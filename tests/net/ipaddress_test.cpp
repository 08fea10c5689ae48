// Recognising IP address literals.
#include <gtest/gtest.h>

#include <string>

#include "failure_assertions.h"
#include "net/net.h"

namespace {

// Runs address literals through net::isIpAddress and net::parseIpAddress. The first test checks
// the yes or no answer over a table of forms, the second the bytes that two IPv6 literals and an
// IPv4 one turn into, and the third the message given for each kind of rejection. The tests share
// no state, and each table row has a name that SCOPED_TRACE prints, so a failure inside a loop
// points to its row.
TEST(IpAddress, RecognisesStrictIpv4AndIpv6) {
  struct Row {
    const char* name;
    std::string text;
    bool isIp;
  } rows[] = {
      {"dotted quad", "192.168.0.1", true},
      {"all zeros", "0.0.0.0", true},
      {"top of range", "255.255.255.255", true},
      {"leading zero", "192.168.00.1", false},
      {"octal-looking", "010.1.1.1", false},
      {"three fields", "1.2.3", false},
      {"five fields", "1.2.3.4.5", false},
      {"field over 255", "1.2.3.256", false},
      {"trailing blank", "1.2.3.4 ", false},
      {"hex field", "0x7f.0.0.1", false},
      {"empty field", "1..2.3", false},
      {"trailing dot", "1.2.3.4.", false},
      {"empty", "", false},
      {"host name", "localhost", false},
      {"loopback v6", "::1", true},
      {"unspecified v6", "::", true},
      {"full v6", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", true},
      {"upper case hex", "2001:DB8::FF", true},
      {"gap in the middle", "fe80::1:2", true},
      {"trailing gap", "1:2:3::", true},
      {"extra leading zeros tolerated", "00001::2", true},
      {"group over ffff", "10000::1", false},
      {"two gaps", "1::2::3", false},
      {"triple colon", "1:::2", false},
      {"single leading colon", ":1:2:3:4:5:6:7", false},
      {"single trailing colon", "1:2:3:4:5:6:7:", false},
      {"seven groups without gap", "1:2:3:4:5:6:7", false},
      {"nine groups", "1:2:3:4:5:6:7:8:9", false},
      {"eight groups and a gap", "1:2:3:4::5:6:7:8", false},
      {"embedded ipv4", "::ffff:192.168.0.1", true},
      {"embedded ipv4 after six groups", "1:2:3:4:5:6:1.2.3.4", true},
      {"embedded ipv4 after seven groups", "1:2:3:4:5:6:7:1.2.3.4", false},
      {"embedded ipv4 with leading zero", "::ffff:1.02.3.4", false},
      {"embedded ipv4 too short", "::1.2.3", false},
      {"embedded ipv4 dot too early", "1.2.3.4::", false},
      {"zone suffix", "fe80::1%eth0", false},
      {"bracketed", "[::1]", false},
      {"single colon", ":", false},
      {"letter g", "fe80::g", false},
  };
  // An embedded IPv4 tail takes the place of the last two of the eight IPv6 groups, which is why
  // it passes after six groups and fails after seven. A "::" has to stand for at least one group,
  // so eight written groups plus a gap are refused.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(net::isIpAddress(row.text), row.isIp) << row.text;
  }
}

TEST(IpAddress, ParsesIntoNetworkOrderBytes) {
  const net::IpAddress v4 = net::parseIpAddress("10.20.30.40");
  EXPECT_FALSE(v4.isV6);
  EXPECT_EQ(v4.bytes[0], 10);
  // An IPv4 address fills the first four bytes in the order it is written, so the last field, 40,
  // lands at index 3.
  EXPECT_EQ(v4.bytes[3], 40);

  const net::IpAddress v6 = net::parseIpAddress("12:abcd::7:1.2.3.4");
  EXPECT_TRUE(v6.isV6);
  // The literal writes out 12, abcd and 7 plus the IPv4 tail, which is worth two groups. That
  // makes five of eight, so the "::" expands to three groups, the six zero bytes at indexes 4 to
  // 9.
  const std::array<uint8_t, 16> expected = {0x00, 0x12, 0xab, 0xcd, 0, 0, 0, 0,
                                            0,    0,    0x00, 0x07, 1, 2, 3, 4};
  EXPECT_EQ(v6.bytes, expected);

  // With nothing to the left of "::", the gap covers seven groups, and the 1 ends up in the low
  // byte of the eighth.
  const std::array<uint8_t, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(net::parseIpAddress("::1").bytes, loopback);
}

TEST(IpAddress, RejectionsSayWhy) {
  struct Row {
    const char* name;
    std::string text;
    // The two octal messages differ by the word "are", depending on whether the IPv4 part stands
    // alone or ends an IPv6 address.
    std::string message;
  } rows[] = {
      {"empty", "", "IP Address string is empty"},
      {"octal ipv4", "01.2.3.4", "Invalid IP address. Octal numbers are not allowed"},
      {"octal ipv4 tail", "::01.2.3.4", "Invalid IP address. Octal numbers not allowed"},
      {"out of range", "1.2.3.300", "Invalid IP Address. Value is out of range"},
      {"too many groups", "1.2.3.4.5", "Invalid IP Address. The address consists of too many groups"},
      {"too few groups", "1:2:3", "Invalid IP Address. The address consists of too few groups"},
      {"invalid character", "1.2.3.x", "Invalid IP Address. Address contains an invalid character"},
      {"zone", "fe80::1%lo", "Invalid IP Address. Address contains an invalid character"},
      {"two gaps", "1::2::3",
       "Invalid IP Address. Address contains more than one \"::\" separator"},
      {"leading colon", ":1::2", "Invalid IP Address. Address may not start with \":\""},
      {"trailing colon", "1::2:", "Invalid IP Address. Address may not end with \":\""},
      {"too short", ":", "Invalid IP Address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FAILURE(net::parseIpAddress(row.text), "ValueError", row.message);
  }
}

}  // namespace
