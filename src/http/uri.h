// URL text split into its components. The splitter is lenient and never
// fails: it does not decode escapes, change case or check that a component is
// well formed. Later steps reject what cannot be used (an empty scheme, a port
// that is not a number).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace http {

// A parsed URL. An empty text means the component is absent.
struct Uri {
  std::string scheme;    // as typed, not lower-cased
  std::string username;
  std::string password;
  std::string hostname;  // an IPv6 literal without its brackets
  std::string port;      // as typed; no default filled in
  std::string path;      // with its leading "/" when there is one
  std::string query;     // without the "?"
  std::string anchor;    // without the "#"
  bool opaque = false;   // "scheme:" not followed by "//"
  bool isIpv6 = false;   // the authority held a "["
};

Uri initUri(bool isIpv6 = false);
void resetUri(Uri& u);

Uri parseUri(std::string_view text);
void parseUri(std::string_view text, Uri& u);

// Splits user name, password, host and port out of an authority text.
void parseAuthority(std::string_view authority, Uri& u);
// Reads path, query and fragment from `index` on and advances `index`.
void parsePath(std::string_view text, int64_t& index, Uri& u);

// The URL as text: scheme, "//" unless opaque, user name and password,
// host (an IPv6 literal in brackets), port, path, query and fragment, each
// with its separator when present. Parsing that text gives `u` back.
// `WithUserInfo::No` leaves the user name and password out.
enum class WithUserInfo : bool { No, Yes };
// Appends the host (an IPv6 literal in brackets) and ":" port when there is
// one, as a Host header and a URL's authority write them.
void appendHostAndPort(std::string& text, const Uri& u);
std::string toString(const Uri& u, WithUserInfo userInfo = WithUserInfo::Yes);

// A set of byte values.
class ByteSet {
 public:
  constexpr ByteSet() = default;
  constexpr explicit ByteSet(std::string_view members) {
    for (char c : members) add(static_cast<unsigned char>(c));
  }
  constexpr ByteSet& add(unsigned char c) {
    bits_[c >> 6] |= uint64_t{1} << (c & 63);
    return *this;
  }
  constexpr ByteSet& addRange(unsigned char first, unsigned char last) {
    for (unsigned c = first; c <= last; ++c) add(static_cast<unsigned char>(c));
    return *this;
  }
  constexpr bool contains(char c) const {
    const auto b = static_cast<unsigned char>(c);
    return (bits_[b >> 6] >> (b & 63)) & 1;
  }

 private:
  std::array<uint64_t, 4> bits_{};
};

// Copies the bytes from `start` up to, not including, the first one in `stop`
// (or to the end) into `into`; returns how many were copied.
int64_t parseUntil(std::string_view text, std::string& into, const ByteSet& stop, int64_t start);
// Copies the bytes from `start` on while they are in `accept`; returns the count.
int64_t parseWhile(std::string_view text, std::string& into, const ByteSet& accept, int64_t start);

// The URL text as it may be shown: when the authority holds an "@", the bytes
// between its first ":" and its last "@" (the password) become "***".
// Everything else is kept byte for byte.
std::string redactPassword(std::string_view text);

}  // namespace http
