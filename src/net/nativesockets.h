// Thin wrappers over the OS socket and resolver calls, in the program's own
// types. Failures raise OSError built from the OS code.
#pragma once

#include <netdb.h>

#include <cstdint>
#include <optional>
#include <string>

#include "net/socketkinds.h"

namespace net {

// The program's family for an OS address family; none for families it does
// not handle.
std::optional<Domain> toKnownDomain(int osFamily);
int toOsDomain(Domain family);

// getaddrinfo for a stream TCP connection to `address` (any family); the
// caller frees the list with freeaddrinfo. A resolver failure raises OSError
// with errno and the resolver's text as additional info.
addrinfo* getAddrInfo(const std::string& address, uint16_t port);

// socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); -1 on failure with
// errno set.
int32_t createNativeSocket(Domain family);

}  // namespace net
