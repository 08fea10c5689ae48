// The kinds a socket is described by: address family, socket type and
// protocol, in the program's own terms.
#pragma once

#include <cstdint>

namespace net {

enum class Domain : uint8_t { afUnspec, afUnix, afInet, afInet6 };
enum class SockType : uint8_t { sockStream, sockDgram, sockRaw, sockSeqPacket };
enum class Protocol : uint8_t {
  ipprotoTcp,
  ipprotoUdp,
  ipprotoIp,
  ipprotoIpv6,
  ipprotoRaw,
  ipprotoIcmp,
  ipprotoIcmpv6
};

}  // namespace net
