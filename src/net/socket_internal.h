// Shared between the socket code and the TLS connection code.
#pragma once

#include <source_location>

#include "net/net.h"

namespace net {

// Raises AssertionDefect "file(line, column) `condition` message": a broken
// rule of use, such as reading a closed socket.
[[noreturn]] void failAssertion(const char* condition, const char* message,
                                std::source_location at = std::source_location::current());

// The TLS branch of socketError: the library's verdict on `result`.
void tlsSocketError(SocketObj& socket, int64_t result, bool nonBlocking, int32_t knownCode,
                    bool tolerateDisconnect);

// Sends the close notification when the handshake has completed.
void sendCloseNotify(SocketObj& socket, bool tolerateDisconnect);

}  // namespace net
