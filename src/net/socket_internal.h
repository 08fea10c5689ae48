// Shared between the socket code and the TLS connection code.
#pragma once

#include <cstdint>

namespace net {

struct SocketObj;

// The TLS branch of socketError: the library's verdict on `result`.
void tlsSocketError(SocketObj& socket, int64_t result, bool nonBlocking, int32_t knownCode,
                    bool tolerateDisconnect);

// Sends the close notification when the handshake has completed.
void sendCloseNotify(SocketObj& socket, bool tolerateDisconnect);

}  // namespace net
