/*
 * Maps address families between the system's numbers and the program's own enum, resolves a host
 * and port to TCP addresses, and opens stream sockets.
 */
#include "net/nativesockets.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include "base/callchain.h"
#include "base/failure.h"

namespace net {

std::optional<Domain> toKnownDomain(int osFamily) {
  switch (osFamily) {
    case AF_UNSPEC: return Domain::afUnspec;
    case AF_UNIX: return Domain::afUnix;
    case AF_INET: return Domain::afInet;
    case AF_INET6: return Domain::afInet6;
    default: return std::nullopt;
  }
}

int toOsDomain(Domain family) {
  switch (family) {
    case Domain::afUnspec: return AF_UNSPEC;
    case Domain::afUnix: return AF_UNIX;
    case Domain::afInet: return AF_INET;
    case Domain::afInet6: return AF_INET6;
  }
  return AF_UNSPEC;
}

// The list returned belongs to the caller, who must release it with freeaddrinfo; a failed lookup
// throws instead.
addrinfo* getAddrInfo(const std::string& address, uint16_t port) {
  RECORD_CALL();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = 0;
  const std::string service = std::to_string(port);
  addrinfo* result = nullptr;
  // Cleared so a stale errno is not reported: many lookup failures leave it unset, giving code 0
  // with the gai_strerror text.
  errno = 0;
  const int status = getaddrinfo(address.c_str(), service.c_str(), &hints, &result);
  if (status != 0) {
    const int32_t code = errno;
    throw base::newOSError(code, gai_strerror(status));
  }
  return result;
}

// Does not throw: failure returns -1 with the reason in errno.
int32_t createNativeSocket(Domain family) {
  return ::socket(toOsDomain(family), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

}  // namespace net
