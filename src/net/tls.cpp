// TLS contexts and TLS client connections over a Socket.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/callchain.h"
#include "base/check.h"
#include "net/net.h"
#include "net/openssl.h"
#include "net/socket_internal.h"
#include "net/ssl_certs.h"

namespace net {

namespace {

constexpr int kSslVerifyNone = 0;
constexpr int kSslVerifyPeer = 1;
constexpr int kSslFiletypePem = 1;
// X509_check_host flag: consult the subject's common name even when the
// certificate carries DNS names.
constexpr unsigned int kCheckFlagAlwaysCheckSubject = 1;

// The values must equal the codes SSL_get_error returns, because tlsSocketError switches on that
// raw int.
enum SslErrorKind : int {
  sslErrorNone = 0,
  sslErrorSsl = 1,
  sslErrorWantRead = 2,
  sslErrorWantWrite = 3,
  sslErrorWantX509Lookup = 4,
  sslErrorSyscall = 5,
  sslErrorZeroReturn = 6,
  sslErrorWantConnect = 7,
  sslErrorWantAccept = 8,
};

// Library contexts are freed where the library offers a way to; older
// bindings may lack the entry point, and then the context lives on.
void freeLibraryContext(SSL_CTX* ctx) {
  if (ctx == nullptr) return;
  if (auto freeCtx = reinterpret_cast<tls::SSL_CTX_free_fn>(sslSymNullable("SSL_CTX_free"))) {
    freeCtx(ctx);
  }
}

// Owns a library context until it is handed to an SslContext.
struct PendingContext {
  // Set back to null once an SslContext has taken the context over; until then an exception in
  // newContext frees it through the destructor.
  SSL_CTX* ctx = nullptr;
  ~PendingContext() { freeLibraryContext(ctx); }
};

// Reading ahead needs the library to say when it holds bytes not yet
// decrypted, or a timed read would wait on a descriptor with nothing more
// to come.
bool canReadAhead() {
  return tls::api.SSL_has_pending != nullptr &&
         tls::api.SSL_CTX_set_default_read_buffer_len != nullptr;
}

// Also true for a directory or another kind of entry; the library's load call then decides whether
// it is usable.
bool fileExists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

// Loads the chain first and the key second, skipping whichever path is empty. A missing file
// becomes an IOError that names the path, while a file the library refuses raises the library's
// own error.
void loadCertificates(SSL_CTX* ctx, const std::string& certChainPath, const std::string& keyPath) {
  RECORD_CALL();
  if (!certChainPath.empty()) {
    if (!fileExists(certChainPath)) {
      throw base::IOError("Certificate file could not be found: " + certChainPath);
    }
    if (tls::api.SSL_CTX_use_certificate_chain_file(ctx, certChainPath.c_str()) != 1) {
      raiseSSLError();
    }
  }
  if (!keyPath.empty()) {
    if (!fileExists(keyPath)) throw base::IOError("Key file could not be found: " + keyPath);
    if (tls::api.SSL_CTX_use_PrivateKey_file(ctx, keyPath.c_str(), kSslFiletypePem) != 1) {
      raiseSSLError();
    }
    // Compares the key with the certificate already held by ctx, so it has to follow both loads.
    if (tls::api.SSL_CTX_check_private_key(ctx) != 1) {
      raiseSSLError("Verification of private key file failed.");
    }
  }
}

// Returns a certificate that the caller must release with X509_free. Failure to fetch one and
// absence of one both end in SslError, so callers need no null test.
X509* peerCertificateOrRaise(SocketObj& socket) {
  X509* certificate = nullptr;
  try {
    certificate = getPeerCertificate(socket.tlsHandle);
  } catch (const base::LibraryError&) {
    throw base::SslError("SSL import failed");
  }
  if (certificate == nullptr) throw base::SslError("No SSL certificate found.");
  return certificate;
}

void checkCertIpAddress(SocketObj& socket, const std::string& address) {
  RECORD_CALL();
  X509* certificate = peerCertificateOrRaise(socket);
  const int matched = tls::api.X509_check_ip_asc(certificate, address.c_str(), 0);
  // Released before the result is examined, so the throw below does not leak it. A negative
  // result, where the check itself failed, is refused like a mismatch.
  tls::api.X509_free(certificate);
  if (matched != 1) throw base::SslError("SSL Certificate check failed.");
}

}  // namespace

// Frees the library context while the object holding its pointer still exists; freeLibraryContext
// passes over a null pointer.
void destroyRef(SslContextObj* context) {
  freeLibraryContext(context->tlsCtx);
  delete context;
}

SslContext newContext(SslCVerifyMode verifyMode, const std::string& certChainPath,
                      const std::string& keyPath, const std::string& tls12Ciphers,
                      const std::string& caDirectory, const std::string& caBundle,
                      const std::string& tls13Suites) {
  RECORD_CALL();
  return newContext(verifyMode, certChainPath, keyPath, tls12Ciphers, caDirectory, caBundle,
                    tls13Suites, kCertificatePaths);
}

// Configures ciphers and verification first, then this side's own certificate and key, then the CA
// certificates. A refused step throws, and the half-built context is freed by pending.
SslContext newContext(SslCVerifyMode verifyMode, const std::string& certChainPath,
                      const std::string& keyPath, const std::string& tls12Ciphers,
                      const std::string& caDirectory, const std::string& caBundle,
                      const std::string& tls13Suites, std::span<const std::string> caLocations) {
  RECORD_CALL();
  const SSL_METHOD* method = loadTlsMethod();
  if (method == nullptr) throw base::SslError("Failed to create TLS context");
  PendingContext pending;
  pending.ctx = tls::api.SSL_CTX_new(method);
  SSL_CTX* const ctx = pending.ctx;
  if (ctx == nullptr) throw base::SslError("Failed to create TLS context");

  if (tls::api.SSL_CTX_set_cipher_list(ctx, tls12Ciphers.c_str()) != 1) raiseSSLError();
  // The TLS 1.3 suites have a setting of their own, which the cipher list above does not affect;
  // the version test decides whether it is applied.
  if (wantsCipherSuites(getOpenSSLVersion())) {
    if (setCipherSuites(ctx, tls13Suites.c_str()) != 1) raiseSSLError();
  }
  if (wantsEcdhAuto(getOpenSSLVersion())) {
    if (setEcdhAuto(ctx) != 1) raiseSSLError();
  }

  // The library verifies the chain during the handshake; the host name is
  // checked separately once it has completed.
  const int verify = verifyMode == SslCVerifyMode::checkNone ? kSslVerifyNone : kSslVerifyPeer;
  // With no callback the library's own verdict on the chain stands, so under kSslVerifyPeer a
  // client handshake with an untrusted server fails.
  tls::api.SSL_CTX_set_verify(ctx, verify, nullptr);
  // Lets a blocking read carry on by itself after a record without application data, instead of
  // returning early with a want-read result.
  setContextMode(ctx, kSslModeAutoRetry);
  if (canReadAhead()) {
    tls::api.SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadAheadBytes);
    setReadAhead(ctx);
  }

  loadCertificates(ctx, certChainPath, keyPath);

  if (verifyMode != SslCVerifyMode::checkNone) {
    // An explicit directory or bundle replaces the search altogether: if it does not load, no
    // other location is tried. The environment variables matter only in the other branch, through
    // loadCertificateStore.
    if (!caDirectory.empty() || !caBundle.empty()) {
      const int loaded = tls::api.SSL_CTX_load_verify_locations(
          ctx, caBundle.empty() ? nullptr : caBundle.c_str(),
          caDirectory.empty() ? nullptr : caDirectory.c_str());
      if (loaded != 1) throw base::IOError("Failed to load SSL/TLS CA certificate(s).");
    } else if (!loadCertificateStore(ctx, verifyMode, caLocations)) {
      throw base::IOError("No SSL/TLS CA certificates found.");
    }
  }

  SslContext context = base::makeRef<SslContextObj>();
  context->tlsCtx = pending.ctx;
  // Ownership has moved to the new object; without this the destructor would free a context that
  // is still in use.
  pending.ctx = nullptr;
  return context;
}

// A given message replaces the library's text; otherwise the most recent queued error is
// described, and peeking leaves it in the queue. Each path throws, which is why the sslErrorSsl
// case in tlsSocketError needs no break.
void raiseSSLError(const std::string& message) {
  if (!message.empty()) throw base::SslError(message);
  const unsigned long e = tls::api.ERR_peek_last_error();
  if (e == 0) throw base::SslError("No error reported.");
  // Given a null buffer the library writes into a static one, so the text is copied out at once.
  const std::string text = tls::api.ERR_error_string(e, nullptr);
  // Two handshake alerts that 1.0-era libraries send when they lack the
  // protocol versions servers now require.
  if (e == 0x14077410UL || e == 0x1407742EUL) {
    throw base::SslError(
        "Please upgrade your OpenSSL library, it does not support the necessary protocols. "
        "OpenSSL error is: " +
        text);
  }
  throw base::SslError(text);
}

// Ties a fresh TLS connection to the socket's descriptor without starting the handshake, which
// wrapConnectedSocket runs afterwards.
void wrapSocket(const SslContext& context, SocketObj& socket) {
  RECORD_CALL();
  if (socket.isTls) base::failCheck("!socket.isTls", "the socket already carries a TLS connection");
  socket.isTls = true;
  socket.tlsContext = context;
  socket.tlsHandle = tls::api.SSL_new(context->tlsCtx);
  socket.skipTlsShutdown = false;
  socket.hasPeekedChar = false;
  if (socket.tlsHandle == nullptr) raiseSSLError();
  if (tls::api.SSL_set_fd(socket.tlsHandle, socket.fd) != 1) raiseSSLError();
}

void wrapConnectedSocket(const SslContext& context, SocketObj& socket, SslHandshakeType side,
                         const std::string& hostname) {
  RECORD_CALL();
  wrapSocket(context, socket);
  if (side == SslHandshakeType::asServer) {
    // SSL_get_error consults this thread's error queue, so an entry left by earlier work could
    // make the handshake's result look like a protocol failure.
    tls::api.ERR_clear_error();
    const int r = tls::api.SSL_accept(socket.tlsHandle);
    socketError(socket, r, kBlockingSocket, -1, kRaiseOnDisconnect);
    return;
  }
  // Three cases follow: a DNS name is announced and then checked against the certificate, an IP
  // address is checked but not announced, and an empty hostname ends after the handshake with no
  // check of the peer's identity.
  const bool named = !hostname.empty() && !isIpAddress(hostname);
  // IP addresses are never announced as server names.
  if (named) setTlsExtHostName(socket.tlsHandle, hostname.c_str());
  tls::api.ERR_clear_error();
  const int r = tls::api.SSL_connect(socket.tlsHandle);
  socketError(socket, r, kBlockingSocket, -1, kRaiseOnDisconnect);
  if (hostname.empty()) return;
  if (named) {
    // The peer's certificate is available only once the handshake is done. The verify mode is not
    // consulted here, so a given hostname is checked even in a context made with checkNone.
    checkCertName(socket, hostname);
  } else {
    checkCertIpAddress(socket, hostname);
  }
}

void checkCertName(SocketObj& socket, const std::string& hostname) {
  RECORD_CALL();
  if (!socket.isTls) base::failCheck("socket.isTls", "the socket carries no TLS connection");
  X509* certificate = peerCertificateOrRaise(socket);
  const int matched = tls::api.X509_check_host(certificate, hostname.data(), hostname.size(),
                                               kCheckFlagAlwaysCheckSubject, nullptr);
  tls::api.X509_free(certificate);
  if (matched != 1) throw base::SslError("SSL Certificate check failed.");
}

void tlsSocketError(SocketObj& socket, int64_t result, bool nonBlocking, int32_t knownCode,
                    bool tolerateDisconnect) {
  // Taken before the library calls below, which may change errno; it serves as the error code when
  // knownCode is -1.
  const int32_t savedErrno = errno;
  if (result > 0) return;
  const int e = tls::api.SSL_get_error(socket.tlsHandle, static_cast<int>(result));
  switch (e) {
    case sslErrorSsl:
      // After a fatal error SSL_shutdown must not be called on the connection, and this flag
      // records that. The sslErrorSyscall case sets it for the same reason.
      socket.skipTlsShutdown = true;
      raiseSSLError();
    case sslErrorWantRead:
    case sslErrorWantWrite:
    case sslErrorWantConnect:
    case sslErrorWantAccept:
      // For a non-blocking caller this only means that the operation should be retried later; on a
      // blocking socket it is a failure.
      if (nonBlocking) return;
      throw base::SslError("Not enough data on socket.");
    case sslErrorWantX509Lookup:
      throw base::SslError("Function for x509 lookup has been called.");
    case sslErrorSyscall: {
      socket.skipTlsShutdown = true;
      // sendCloseNotify passes the code it saved itself, because its own calls since the failed
      // shutdown may have overwritten errno.
      const int32_t code = knownCode != -1 ? knownCode : savedErrno;
      if (isDisconnectionError(tolerateDisconnect, code)) return;
      const unsigned long queued = tls::api.ERR_peek_last_error();
      // With an empty queue the result tells the cases apart: 0 is an end of stream without a
      // close notification, -1 an error on the descriptor itself.
      if (queued == 0 && result == 0) {
        raiseOSError(code, "IO error has occurred because an EOF was observed that violates "
                           "the protocol");
      }
      if (queued == 0 && result == -1) {
        raiseOSError(code, "IO error has occurred in the BIO layer");
      }
      throw base::SslError(std::string("IO error has occurred : ") +
                           tls::api.ERR_error_string(queued, nullptr));
    }
    case sslErrorZeroReturn:
      throw base::SslError("TLS/SSL connection failed to initiate, socket closed prematurely.");
    default:
      throw base::SslError("Unknown Error");
  }
}

// Sends this side's notification without waiting for the peer's. Signals are masked for the
// calling thread only, and the mask is restored on success and on failure alike.
void sendCloseNotify(SocketObj& socket, bool tolerateDisconnect) {
  RECORD_CALL();
  // Only a completed handshake is closed politely.
  if (sslInInit(socket.tlsHandle) != 0) return;

  // Writing the notification to a dead connection raises SIGPIPE: block it
  // for this thread around the shutdown and take it if it came.
  sigset_t oldSet;
  sigset_t watchSet;
  if (sigemptyset(&oldSet) != 0 || sigemptyset(&watchSet) != 0) raiseOSError(osLastError());
  if (sigaddset(&watchSet, SIGPIPE) != 0) {
    raiseOSError(osLastError(), "Couldn't add SIGPIPE to Sigset");
  }
  if (const int rc = pthread_sigmask(SIG_BLOCK, &watchSet, &oldSet); rc != 0) {
    raiseOSError(rc, "Couldn't block SIGPIPE");
  }
  // Valid only after pthread_sigmask has filled oldSet. If SIGPIPE was blocked on entry, the mask
  // and any pending signal are left as they are for the caller.
  const bool alreadyBlocked = sigismember(&oldSet, SIGPIPE) == 1;

  auto unblock = [&] {
    if (alreadyBlocked) return;
    if (const int rc = pthread_sigmask(SIG_UNBLOCK, &watchSet, nullptr); rc != 0) {
      raiseOSError(rc, "Couldn't unblock SIGPIPE");
    }
  };

  try {
    tls::api.ERR_clear_error();
    // Cleared so that the code read after a failed shutdown does not come from an earlier call.
    errno = 0;
    const int r = tls::api.SSL_shutdown(socket.tlsHandle);
    // Both 0 and 1 are success: 0 means the notification went out but the peer's has not arrived,
    // 1 that both have been exchanged.
    if (r != 0 && r != 1) {
      const int32_t code = osLastError();
      const int e = tls::api.SSL_get_error(socket.tlsHandle, r);
      if (e == sslErrorSyscall || e == sslErrorZeroReturn) {
        // The signal has to be consumed while it is still blocked; left pending, it would be
        // delivered as soon as unblock runs, and its default action ends the process.
        if (code == EPIPE && !alreadyBlocked) {
          // Take the SIGPIPE the failed write raised. It is looked for
          // first: a write that failed without raising one must not leave
          // us waiting for a signal that never comes.
          sigset_t pendingSet;
          sigemptyset(&pendingSet);
          if (sigpending(&pendingSet) == 0 && sigismember(&pendingSet, SIGPIPE) == 1) {
            int taken = 0;
            if (const int rc = sigwait(&watchSet, &taken); rc != 0) {
              raiseOSError(rc, "Couldn't select SIGPIPE");
            }
          }
        }
        // A disconnection that the caller tolerates ends quietly here; other codes go to
        // tlsSocketError to be turned into an exception.
        if (!isDisconnectionError(tolerateDisconnect, code)) {
          tlsSocketError(socket, r, kBlockingSocket, code, tolerateDisconnect);
        }
      } else {
        tlsSocketError(socket, r, kBlockingSocket, code, tolerateDisconnect);
      }
    }
  } catch (...) {
    try {
      unblock();
    } catch (const base::Failure&) {
      // The shutdown's own failure is the one worth reporting.
    }
    throw;
  }
  unblock();
}

}  // namespace net
