// Recognising IP address literals, so that they are never announced as TLS
// server names and are checked against a certificate's IP address entries.
//
// IPv4 is the strict dotted form: four decimal fields of at most 255, no
// leading zeros. IPv6 is groups of up to four hex digits (more leading zeros
// are tolerated) separated by ":", at most one "::", and optionally a strict
// IPv4 address as its last two groups.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/failure.h"
#include "net/net.h"

namespace net {

namespace {

[[noreturn]] void invalid(const char* reason = nullptr) {
  if (reason == nullptr) throw base::ValueError("Invalid IP Address");
  throw base::ValueError(std::string("Invalid IP Address. ") + reason);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses a strict dotted quad into out[0..3]. `octalMessage` is the text for
// a field with a leading zero.
void parseIPv4(std::string_view text, uint8_t* out, const char* octalMessage) {
  int field = 0;
  int digits = 0;
  int value = 0;
  bool leadingZero = false;
  for (const char c : text) {
    if (isDigit(c)) {
      if (leadingZero) throw base::ValueError(octalMessage);
      if (digits == 0 && c == '0') leadingZero = true;
      value = value * 10 + (c - '0');
      if (value > 255) invalid("Value is out of range");
      ++digits;
    } else if (c == '.') {
      if (digits == 0) invalid("Address contains an invalid separator");
      if (field == 3) invalid("The address consists of too many groups");
      out[field++] = static_cast<uint8_t>(value);
      digits = 0;
      value = 0;
      leadingZero = false;
    } else {
      invalid("Address contains an invalid character");
    }
  }
  if (digits == 0) invalid("Address contains an invalid separator");
  if (field != 3) invalid("The address consists of too few groups");
  out[field] = static_cast<uint8_t>(value);
}

IpAddress parseIPv6(std::string_view text) {
  const size_t n = text.size();
  if (n < 2) invalid();
  if (text[0] == ':' && text[1] != ':') invalid("Address may not start with \":\"");
  if (text[n - 1] == ':' && text[n - 2] != ':') invalid("Address may not end with \":\"");

  std::vector<uint16_t> groups;  // in order; the "::" gap sits at `gapAt`
  groups.reserve(8);
  int gapAt = -1;
  uint8_t ipv4Tail[4] = {};
  bool hasIpv4Tail = false;
  size_t pos = 0;

  auto takeGap = [&] {
    if (gapAt != -1) invalid("Address contains more than one \"::\" separator");
    gapAt = static_cast<int>(groups.size());
    pos += 2;
    if (pos < n && text[pos] == ':') invalid("Address contains an invalid separator");
  };

  if (text[0] == ':') takeGap();
  while (pos < n) {
    const size_t start = pos;
    uint32_t value = 0;
    while (pos < n && base::hexDigitValue(text[pos]) >= 0) {
      value = value * 16 + static_cast<uint32_t>(base::hexDigitValue(text[pos]));
      if (value > 0xFFFF) invalid("Value is out of range");
      ++pos;
    }
    if (pos < n && text[pos] == '.') {
      // The rest is an IPv4 address standing for the last two groups.
      if (text.find('.') < 3) invalid();
      if (groups.size() > 6) invalid("The address consists of too many groups");
      parseIPv4(text.substr(start), ipv4Tail, "Invalid IP address. Octal numbers not allowed");
      hasIpv4Tail = true;
      break;
    }
    if (pos == start) {
      if (pos < n && text[pos] != ':') invalid("Address contains an invalid character");
      invalid("Address contains an invalid separator");
    }
    groups.push_back(static_cast<uint16_t>(value));
    if (pos == n) break;
    if (text[pos] != ':') invalid("Address contains an invalid character");
    if (pos + 1 < n && text[pos + 1] == ':') {
      takeGap();
    } else {
      ++pos;
    }
  }

  const size_t total = groups.size() + (hasIpv4Tail ? 2 : 0);
  if (gapAt == -1) {
    if (total > 8) invalid("The address consists of too many groups");
    if (total < 8) invalid("The address consists of too few groups");
  } else if (total >= 8) {
    invalid("The address consists of too many groups");
  }

  IpAddress address;
  address.isV6 = true;
  const size_t gapLength = 8 - total;
  size_t out = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (static_cast<int>(i) == gapAt) out += gapLength;
    address.bytes[2 * out] = static_cast<uint8_t>(groups[i] >> 8);
    address.bytes[2 * out + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
    ++out;
  }
  if (gapAt == static_cast<int>(groups.size())) out += gapLength;
  if (hasIpv4Tail) {
    for (int i = 0; i < 4; ++i) address.bytes[2 * out + static_cast<size_t>(i)] = ipv4Tail[i];
  }
  return address;
}

}  // namespace

IpAddress parseIpAddress(std::string_view text) {
  if (text.empty()) throw base::ValueError("IP Address string is empty");
  if (text.find(':') != std::string_view::npos) return parseIPv6(text);
  IpAddress address;
  parseIPv4(text, address.bytes.data(), "Invalid IP address. Octal numbers are not allowed");
  return address;
}

bool isIpAddress(std::string_view text) {
  try {
    parseIpAddress(text);
    return true;
  } catch (const base::ValueError&) {
    return false;
  }
}

}  // namespace net
