// The transport: a connected TCP client socket with a read-ahead buffer,
// optionally carrying a TLS connection, and the TLS client context TLS
// connections are made from.
//
// All I/O is blocking. `tolerateDisconnect` makes a peer disconnection
// (ECONNRESET, EPIPE, ENETRESET) a non-error: reads then report an empty
// result and writes end quietly.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "base/ref.h"
#include "net/openssl.h"
#include "net/socketkinds.h"

namespace net {

// ---------------------------------------------------------------------------
// TLS context

enum class SslCVerifyMode : uint8_t { checkNone, checkPeer, checkPeerEnvFirst };
enum class SslHandshakeType : uint8_t { asClient, asServer };

// Nothing in the program reads or writes it; kept so a context can carry
// per-application data later.
struct SslContextExtraData {};

struct SslContextObj : base::RefCounted {
  SSL_CTX* tlsCtx = nullptr;      // freed with the last handle (see destroyRef below)
  std::set<int32_t> retainedIds;  // empty
  SslContextExtraData extraData;
};
using SslContext = base::Ref<SslContextObj>;
// Releasing the last handle frees the library context too, where the library
// offers SSL_CTX_free (connections made from it hold their own reference).
void destroyRef(SslContextObj* context);

// The HTTP client's TLS settings.
inline constexpr const char* kDefaultCipherList =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";
inline constexpr const char* kDefaultCipherSuites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Where the library offers it (and can tell that it holds bytes read ahead),
// connections made from a context read ahead: each read from the descriptor
// takes what the connection holds, up to this many bytes, instead of one read
// for a record's header and another for the rest. That is a sixteenth of the
// reads for a large body, and fewer window updates for the sender to handle.
// Bytes read ahead wait in the library; the timed reads look there before
// they wait on the descriptor.
inline constexpr size_t kTlsReadAheadBytes = size_t{256} << 10;

// Makes a TLS context: the library's flexible method, the given cipher list
// (TLS 1.2 and below) and TLS 1.3 suites, peer verification, automatic
// retry, reading ahead, and trusted CA certificates. With `caDirectory` and
// `caBundle` both empty, the CA certificates come from the built-in system
// locations (see net/ssl_certs.h); IOError "No SSL/TLS CA certificates
// found." when none loads. The defaults are the HTTP client's settings.
SslContext newContext(SslCVerifyMode verifyMode = SslCVerifyMode::checkPeer,
                      const std::string& certChainPath = {}, const std::string& keyPath = {},
                      const std::string& tls12Ciphers = kDefaultCipherList,
                      const std::string& caDirectory = {}, const std::string& caBundle = {},
                      const std::string& tls13Suites = kDefaultCipherSuites);

// The same, searching `caLocations` instead of the built-in list when no CA
// directory or bundle is given.
SslContext newContext(SslCVerifyMode verifyMode, const std::string& certChainPath,
                      const std::string& keyPath, const std::string& tls12Ciphers,
                      const std::string& caDirectory, const std::string& caBundle,
                      const std::string& tls13Suites, std::span<const std::string> caLocations);

// Raises SslError with `message`; with an empty message, with the text of
// the last error in the TLS library's queue ("No error reported." when the
// queue is empty). The queue is not emptied.
[[noreturn]] void raiseSSLError(const std::string& message = {});

// ---------------------------------------------------------------------------
// Sockets

inline constexpr int64_t kReadBufferSize = 4000;
// A read of at least this many bytes takes what the read-ahead buffer holds
// and receives the rest straight into the caller's memory, with as few calls
// as the connection allows; smaller reads go through the buffer.
inline constexpr int64_t kDirectReadFrom = kReadBufferSize;

// Names for the flags of the calls below, so that a call site says what it
// asks for: a disconnection by the peer (reset, broken pipe) ends the call
// quietly or raises; the socket is a blocking one.
inline constexpr bool kTolerateDisconnect = true;
inline constexpr bool kRaiseOnDisconnect = false;
inline constexpr bool kBlockingSocket = false;
// How often send retries an interrupted or would-block write.
inline constexpr int32_t kSendRetries = 100;

struct SocketObj : base::RefCounted {
  int32_t fd = -1;        // -1 once closed
  bool buffered = false;
  // Read-ahead bytes. 0 <= readPos <= readLen <= kReadBufferSize;
  // readPos == readLen means exhausted, and a failed or empty refill sets
  // both to 0.
  std::array<char, kReadBufferSize> readBuffer;
  int64_t readPos = 0;
  int64_t readLen = 0;
  bool isTls = false;
  SSL* tlsHandle = nullptr;  // owned; freed by close
  SslContext tlsContext;
  bool hasPeekedChar = false;  // one-byte look-ahead of unbuffered TLS reading
  char peekedChar = 0;
  bool skipTlsShutdown = false;  // set after a fatal TLS error: close sends no close notification
  int32_t lastOsError = 0;       // errno of the last failed refill
  Domain family = Domain::afInet;
  SockType socketType = SockType::sockStream;
  Protocol protocol = Protocol::ipprotoTcp;
  // How the timeout of a timed read counts: the waits of the whole call
  // added up, or each wait on its own (a connection that keeps sending
  // never times out then).
  enum class TimeoutCounts : bool { wholeCall, eachWait } timeoutCounts = TimeoutCounts::wholeCall;
  // CLOCK_MONOTONIC nanoseconds after which every timed read times out,
  // whatever its own timeout; 0 for none.
  int64_t deadlineNs = 0;
};
using Socket = base::Ref<SocketObj>;

// Wraps an open descriptor. Releasing the last handle does not close it.
Socket newSocket(int32_t fd, Domain family, SockType socketType, Protocol protocol, bool buffered);

// Resolves `address` and connects to the first of its addresses that
// accepts, trying them in resolver order.
//   name does not resolve   OSError, "Additional info: " + resolver text
//   every connect fails     OSError with the last connect error
//   no usable address       IOError "Couldn't resolve address: " + address
//   with connectTimeoutMs >= 0, each connect that takes longer fails with
//   the system's timeout error (ETIMEDOUT)
Socket dial(const std::string& address, uint16_t port, bool buffered = true,
            int64_t connectTimeoutMs = -1);

// Bounds every blocking send and receive on the descriptor itself (0: no
// bound), for calls that do not poll, such as the TLS handshake; a call cut
// by it fails with EAGAIN.
void setDescriptorTimeout(SocketObj& socket, int64_t timeoutMs);

// CLOCK_MONOTONIC now, in nanoseconds: the clock of SocketObj::deadlineNs.
int64_t monotonicNs();

// Writes all of `data`. Interrupted or would-block writes are retried up to
// `retryLimit` times (then OSError, "Could not send all data."); other
// errors raise OSError, except a tolerated disconnection, which ends the
// send quietly: the rest of the data is dropped and the next read sees the
// closed connection.
void send(SocketObj& socket, std::string_view data, bool tolerateDisconnect = kTolerateDisconnect,
          int32_t retryLimit = kSendRetries);

// Reads exactly `size` bytes into `data` (resized to the count received),
// fewer only when the peer closed. Returns the count; 0 when the peer had
// closed already; negative with `data` empty after a tolerated
// disconnection. `timeoutMs` -1 means no limit, else TimeoutError
// "Call to 'recv' timed out." once it has passed.
int64_t recv(SocketObj& socket, std::string& data, int64_t size, int64_t timeoutMs = -1,
             bool tolerateDisconnect = true);
// The same into the caller's memory: `destination` has room for `size`
// bytes, and the first `result` of them hold what was received. After a
// tolerated disconnection (negative result) its content is unspecified.
int64_t recv(SocketObj& socket, char* destination, int64_t size, int64_t timeoutMs = -1,
             bool tolerateDisconnect = true);

// Reads one line. Returns "" when the connection closed (a partial line is
// dropped), "\r\n" for an empty line, else the line without its CR LF, LF
// or lone CR. A line longer than `lineLimit` is cut after lineLimit + 1
// bytes; its rest stays unread. TimeoutError "Call to 'readLine' timed
// out." when `timeoutMs` (not -1) passes.
std::string recvLine(SocketObj& socket, int64_t timeoutMs = -1, bool tolerateDisconnect = true,
                     int64_t lineLimit = 1000000);
// The same into `line`, reusing its capacity.
void readLine(SocketObj& socket, std::string& line, int64_t timeoutMs = -1,
              bool tolerateDisconnect = true, int64_t lineLimit = 1000000);

// Sends the TLS close notification when a handshake has completed (and no
// fatal TLS error happened), frees the TLS connection and closes the
// descriptor. The descriptor is closed also when the notification fails;
// that error is raised afterwards. Closing twice is harmless.
void close(SocketObj& socket, bool tolerateDisconnect = true);

bool isClosed(const SocketObj& socket);
bool hasDataBuffered(const SocketObj& socket);

// Looks at the next byte without consuming it. Returns 1 and sets `c`, or
// the refill result (0: closed, negative: error) when none is available.
int64_t peekChar(SocketObj& socket, char& c);

// ---------------------------------------------------------------------------
// Failures

// True when `tolerateDisconnect` is set and `code` is ECONNRESET, EPIPE or
// ENETRESET.
bool isDisconnectionError(bool tolerateDisconnect, int32_t code);
int32_t osLastError();
[[noreturn]] void raiseOSError(int32_t code, const std::string& additionalInfo = {});

// errno, else the code saved by the last failed refill; OSError "Additional
// info: No valid socket error code available" when both are 0.
int32_t getSocketError(const SocketObj& socket);

// Classifies a failed read or write result. Plain sockets: only -1 is an
// error; its code is `knownCode`, or getSocketError when that is -1; a
// tolerated disconnection returns, anything else raises OSError. Sockets with
// TLS: the TLS library's verdict on `result` decides (SslError or OSError).
void socketError(SocketObj& socket, int64_t result, bool nonBlocking = false,
                 int32_t knownCode = -1, bool tolerateDisconnect = false);

// ---------------------------------------------------------------------------
// TLS connections

// Attaches a TLS connection made from `context` (no handshake).
void wrapSocket(const SslContext& context, SocketObj& socket);

// Attaches a TLS connection and, as a client, announces `hostname` (SNI,
// unless it is an IP address), performs the handshake and checks the peer
// certificate against `hostname` (its DNS names or subject, or its IP
// address entries for an IP address). SslError "SSL Certificate check
// failed." when it does not match. The caller closes the socket on failure.
void wrapConnectedSocket(const SslContext& context, SocketObj& socket, SslHandshakeType side,
                         const std::string& hostname);

// Checks the peer certificate's names against `hostname`.
void checkCertName(SocketObj& socket, const std::string& hostname);

struct IpAddress {
  bool isV6 = false;
  std::array<uint8_t, 16> bytes{};  // network order; the first 4 for IPv4
};

// Strict IPv4 dotted quads and IPv6 (with "::" and an IPv4 tail); raises
// ValueError for anything else, zone suffixes included.
IpAddress parseIpAddress(std::string_view text);
bool isIpAddress(std::string_view text);

}  // namespace net
