// Buffered client sockets.
//
// Reads go through the socket's read-ahead buffer: a refill asks the OS (or
// the TLS connection) for at most kReadBufferSize bytes, and only once the
// buffer is exhausted, so bytes reach callers in order. A read without a
// timeout never polls.
#include "net/net.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/callchain.h"
#include "base/check.h"
#include "net/nativesockets.h"
#include "net/socket_internal.h"

namespace net {

namespace {

constexpr int64_t kNoTimeout = -1;

// The read primitive: at most `size` bytes from the TLS connection or the
// descriptor. Negative on failure with errno set.
int64_t uniRecv(SocketObj& socket, void* buffer, int64_t size) {
  if (socket.fd == -1) base::failCheck("socket.fd != -1", "Cannot `recv` on a closed socket");
  errno = 0;
  if (socket.isTls) {
    tls::api.ERR_clear_error();
    const int chunk = static_cast<int>(std::min<int64_t>(size, 1 << 30));
    return tls::api.SSL_read(socket.tlsHandle, buffer, chunk);
  }
  return ::recv(socket.fd, buffer, static_cast<size_t>(size), 0);
}

// The write primitive: one attempt at `size` bytes.
int64_t uniSend(SocketObj& socket, const char* bytes, int64_t size) {
  if (socket.fd == -1) base::failCheck("socket.fd != -1", "Cannot `send` on a closed socket");
  errno = 0;
  if (socket.isTls) {
    tls::api.ERR_clear_error();
    const int chunk = static_cast<int>(std::min<int64_t>(size, 1 << 30));
    return tls::api.SSL_write(socket.tlsHandle, bytes, chunk);
  }
  return ::send(socket.fd, bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
}

int64_t readIntoBuf(SocketObj& socket) {
  const int64_t r = uniRecv(socket, socket.readBuffer.data(), kReadBufferSize);
  if (r > 0) {
    socket.readLen = r;
    socket.readPos = 0;
  } else {
    if (r < 0) socket.lastOsError = errno;
    socket.readLen = 0;
    socket.readPos = 0;
  }
  return r;
}

// Unbuffered reading: one read primitive call per request, after the byte
// of look-ahead a TLS socket may hold.
int64_t recvUnbuffered(SocketObj& socket, char* destination, int64_t size) {
  if (socket.isTls && socket.hasPeekedChar) {
    destination[0] = socket.peekedChar;
    socket.hasPeekedChar = false;
    if (size == 1) return 1;
    const int64_t r = uniRecv(socket, destination + 1, size - 1);
    return r > 0 ? r + 1 : 1;
  }
  return uniRecv(socket, destination, size);
}

// Copies up to `size` buffered bytes out; returns how many.
int64_t takeBuffered(SocketObj& socket, char* destination, int64_t size) {
  const int64_t n = std::min(socket.readLen - socket.readPos, size);
  std::memcpy(destination, socket.readBuffer.data() + socket.readPos, static_cast<size_t>(n));
  socket.readPos += n;
  return n;
}

// Reads `size` bytes, blocking until all have arrived; fewer only when the
// peer closed or an error happened after some bytes were copied (the error
// code stays in lastOsError).
//
// A request of at least kDirectReadFrom bytes takes what the buffer holds
// and reads the rest straight into the destination, skipping the buffer and
// its copy. The bytes delivered are the same either way; bytes not yet asked
// for wait in the connection instead of the buffer. Smaller requests (lines,
// chunk ends) refill the buffer, so that they do not cost a read each.
int64_t recvRaw(SocketObj& socket, char* destination, int64_t size) {
  if (size == 0) return 0;
  if (!socket.buffered) return recvUnbuffered(socket, destination, size);
  const bool direct = size >= kDirectReadFrom;
  int64_t read = 0;
  while (read < size) {
    if (socket.readPos >= socket.readLen) {
      int64_t r = 0;
      if (direct) {
        r = uniRecv(socket, destination + read, size - read);
        if (r < 0) socket.lastOsError = errno;
        socket.readLen = 0;
        socket.readPos = 0;
        if (r > 0) {
          read += r;
          continue;
        }
      } else {
        r = readIntoBuf(socket);
      }
      if (r <= 0) return read > 0 ? read : r;
    }
    read += takeBuffered(socket, destination + read, size - read);
  }
  return size;
}

struct WaitClock {
  int64_t waitedNs = 0;
};

// Connects `fd` without blocking and waits at most `timeoutMs` for the
// connection; false with errno set (ETIMEDOUT when the time ran out).
bool connectWithin(int32_t fd, const addrinfo& address, int64_t timeoutMs) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd entry{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(timeoutMs, 1 << 30)));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      errno = ETIMEDOUT;
    } else if (ready > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      connected = error == 0;
      errno = error;
    }
  }
  const int savedErrno = errno;
  ::fcntl(fd, F_SETFL, flags);
  errno = savedErrno;
  return connected;
}

[[noreturn]] void raiseTimeout(const char* operation) {
  throw base::TimeoutError(std::string("Call to '") + operation + "' timed out.");
}

// How many bytes may be read now without waiting past the deadline.
int64_t waitFor(SocketObj& socket, WaitClock& clock, int64_t timeoutMs, int64_t size,
                const char* operation) {
  if (size <= 0) base::failCheck("size > 0", "waitFor needs a positive size");
  if (timeoutMs == kNoTimeout && socket.deadlineNs == 0) return size;
  if (socket.buffered && socket.readLen != 0 && socket.readLen != socket.readPos) {
    return std::min(socket.readLen - socket.readPos, size);
  }
  int64_t remainingMs = timeoutMs == kNoTimeout ? INT64_MAX : timeoutMs - clock.waitedNs / 1000000;
  if (socket.deadlineNs != 0) {
    remainingMs = std::min(remainingMs, (socket.deadlineNs - monotonicNs()) / 1000000);
  }
  if (remainingMs < 1) raiseTimeout(operation);
  if (socket.isTls) {
    if (hasDataBuffered(socket)) return 1;
    const int pending = tls::api.SSL_pending(socket.tlsHandle);
    if (pending > 0) return std::min<int64_t>(pending, size);
    // Bytes read ahead but not yet decrypted: the descriptor may have
    // nothing more to tell.
    if (tls::api.SSL_has_pending != nullptr && tls::api.SSL_has_pending(socket.tlsHandle) == 1) {
      return 1;
    }
  }
  const int64_t start = monotonicNs();
  int ready = 1;
  if (!hasDataBuffered(socket)) {
    pollfd entry{socket.fd, POLLIN | POLLPRI, 0};
    ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(remainingMs, 1 << 30)));
  }
  if (ready < 0) raiseOSError(osLastError());
  if (ready != 1) raiseTimeout(operation);
  if (socket.timeoutCounts == SocketObj::TimeoutCounts::wholeCall) {
    clock.waitedNs += monotonicNs() - start;
  }
  return 1;
}

int64_t recvRawTimed(SocketObj& socket, char* destination, int64_t size, int64_t timeoutMs) {
  WaitClock clock;
  int64_t read = 0;
  while (read < size) {
    const int64_t avail = waitFor(socket, clock, timeoutMs, size - read, "recv");
    const int64_t r = recvRaw(socket, destination + read, avail);
    if (r == 0) break;
    if (r < 0) return r;
    read += r;
  }
  return read;
}

}  // namespace

Socket newSocket(int32_t fd, Domain family, SockType socketType, Protocol protocol,
                 bool buffered) {
  if (fd == -1) base::failCheck("fd != -1", "newSocket needs an open descriptor");
  Socket socket = base::makeRef<SocketObj>();
  socket->fd = fd;
  socket->family = family;
  socket->socketType = socketType;
  socket->protocol = protocol;
  socket->buffered = buffered;
  return socket;
}

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void setDescriptorTimeout(SocketObj& socket, int64_t timeoutMs) {
  const timeval bound{static_cast<time_t>(timeoutMs / 1000),
                      static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
  ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

Socket dial(const std::string& address, uint16_t port, bool buffered, int64_t connectTimeoutMs) {
  RECORD_CALL();
  addrinfo* const list = getAddrInfo(address, port);
  // One descriptor per family, reused by later addresses of the same family.
  std::array<int32_t, 4> slots;
  slots.fill(-1);
  auto closeSlots = [&](int32_t keep) {
    for (int32_t fd : slots) {
      if (fd != -1 && fd != keep) ::close(fd);
    }
  };
  int32_t connected = -1;
  Domain connectedFamily = Domain::afUnspec;
  int32_t lastConnectError = 0;
  bool connectFailed = false;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    const std::optional<Domain> family = toKnownDomain(entry->ai_family);
    if (!family) continue;
    int32_t& slot = slots[static_cast<size_t>(*family)];
    if (slot == -1) {
      slot = createNativeSocket(*family);
      if (slot == -1) {
        const int32_t code = osLastError();
        freeaddrinfo(list);
        closeSlots(-1);
        raiseOSError(code);
      }
    }
    if (connectTimeoutMs >= 0 ? connectWithin(slot, *entry, connectTimeoutMs)
                              : ::connect(slot, entry->ai_addr, entry->ai_addrlen) == 0) {
      connected = slot;
      connectedFamily = *family;
      break;
    }
    lastConnectError = osLastError();
    connectFailed = true;
  }
  freeaddrinfo(list);
  if (connected != -1) {
    closeSlots(connected);
    return newSocket(connected, connectedFamily, SockType::sockStream, Protocol::ipprotoTcp,
                     buffered);
  }
  closeSlots(-1);
  if (connectFailed) raiseOSError(lastConnectError);
  throw base::IOError("Couldn't resolve address: " + address);
}

void send(SocketObj& socket, std::string_view data, bool tolerateDisconnect, int32_t retryLimit) {
  RECORD_CALL();
  int64_t written = 0;
  int32_t retries = 0;
  const int64_t total = static_cast<int64_t>(data.size());
  while (written < total) {
    const int64_t r = uniSend(socket, data.data() + written, total - written);
    // A TLS write reports failure with 0 as well as with a negative result;
    // taking its 0 as "nothing written yet" would retry forever.
    if (r > 0 || (r == 0 && !socket.isTls)) {
      written += r;
      continue;
    }
    const int32_t code = osLastError();
    if (code == EINTR || code == EAGAIN) {
      if (++retries > retryLimit) raiseOSError(osLastError(), "Could not send all data.");
      continue;
    }
    socketError(socket, socket.isTls ? r : -1, false, code, tolerateDisconnect);
    // A tolerated disconnection: nothing more can be written. The rest of
    // the data is dropped and the next read sees the closed connection.
    return;
  }
}

int64_t recv(SocketObj& socket, char* destination, int64_t size, int64_t timeoutMs,
             bool tolerateDisconnect) {
  const int64_t r = timeoutMs == kNoTimeout && socket.deadlineNs == 0
                        ? recvRaw(socket, destination, size)
                                            : recvRawTimed(socket, destination, size, timeoutMs);
  if (r < 0) {
    // A TLS failure is classified by the TLS library, which reads errno
    // itself where it matters; errno alone may well be 0 there.
    const int32_t code = socket.isTls ? -1 : getSocketError(socket);
    socketError(socket, r, false, code, tolerateDisconnect);
  }
  return r;
}

int64_t recv(SocketObj& socket, std::string& data, int64_t size, int64_t timeoutMs,
             bool tolerateDisconnect) {
  data.resize(static_cast<size_t>(size));
  int64_t r = 0;
  try {
    r = recv(socket, data.data(), size, timeoutMs, tolerateDisconnect);
  } catch (...) {
    data.clear();
    throw;
  }
  data.resize(r < 0 ? 0 : static_cast<size_t>(r));
  return r;
}

int64_t peekChar(SocketObj& socket, char& c) {
  if (socket.buffered) {
    if (socket.readLen == 0 || socket.readPos > socket.readLen - 1) {
      const int64_t r = readIntoBuf(socket);
      if (r <= 0) return r;
    }
    c = socket.readBuffer[static_cast<size_t>(socket.readPos)];
    return 1;
  }
  // Unbuffered TLS reading keeps its one byte of look-ahead in the socket.
  if (socket.isTls) {
    if (!socket.hasPeekedChar) {
      const int64_t r = uniRecv(socket, &socket.peekedChar, 1);
      if (r <= 0) return r;
      socket.hasPeekedChar = true;
    }
    c = socket.peekedChar;
    return 1;
  }
  return ::recv(socket.fd, &c, 1, MSG_PEEK);
}

void readLine(SocketObj& socket, std::string& line, int64_t timeoutMs, bool tolerateDisconnect,
              int64_t lineLimit) {
  RECORD_CALL();
  line.clear();
  WaitClock clock;
  // A failed read either raises or is a tolerated disconnection, which
  // reads as a closed connection.
  auto fail = [&](int64_t result) {
    const int32_t code = socket.isTls ? -1 : getSocketError(socket);
    line.clear();
    socketError(socket, result, false, code, tolerateDisconnect);
  };
  while (true) {
    waitFor(socket, clock, timeoutMs, 1, "readLine");
    char c = 0;
    const int64_t r = recvRaw(socket, &c, 1);
    if (r < 0) {
      fail(r);
      return;
    }
    if (r == 0) {
      line.clear();
      return;
    }
    if (c == '\r') {
      waitFor(socket, clock, timeoutMs, 1, "readLine");
      char next = 0;
      const int64_t p = peekChar(socket, next);
      if (p <= 0) {
        // The peer closed or failed right after the CR: the line ends there.
        if (p < 0) {
          fail(p);
          return;
        }
      } else if (next == '\n') {
        recvRaw(socket, &next, 1);
      }
      if (line.empty()) line = "\r\n";
      return;
    }
    if (c == '\n') {
      if (line.empty()) line = "\r\n";
      return;
    }
    line += c;
    if (static_cast<int64_t>(line.size()) > lineLimit) return;
  }
}

std::string recvLine(SocketObj& socket, int64_t timeoutMs, bool tolerateDisconnect,
                     int64_t lineLimit) {
  std::string line;
  readLine(socket, line, timeoutMs, tolerateDisconnect, lineLimit);
  return line;
}

void close(SocketObj& socket, bool tolerateDisconnect) {
  RECORD_CALL();
  std::exception_ptr pending;
  if (socket.tlsHandle != nullptr) {
    try {
      if (!socket.skipTlsShutdown) sendCloseNotify(socket, tolerateDisconnect);
    } catch (...) {
      pending = std::current_exception();
    }
    tls::api.SSL_free(socket.tlsHandle);
    socket.tlsHandle = nullptr;
  }
  ::close(socket.fd);
  socket.fd = -1;
  if (pending) std::rethrow_exception(pending);
}

bool isClosed(const SocketObj& socket) { return socket.fd == -1; }

bool hasDataBuffered(const SocketObj& socket) {
  if (socket.buffered) return socket.readLen > 0 && socket.readPos != socket.readLen;
  if (socket.isTls) return socket.hasPeekedChar;
  return false;
}

bool isDisconnectionError(bool tolerateDisconnect, int32_t code) {
  return tolerateDisconnect && (code == ECONNRESET || code == EPIPE || code == ENETRESET);
}

int32_t osLastError() { return errno; }

void raiseOSError(int32_t code, const std::string& additionalInfo) {
  throw base::newOSError(code, additionalInfo);
}

int32_t getSocketError(const SocketObj& socket) {
  int32_t code = osLastError();
  if (code == 0) code = socket.lastOsError;
  if (code == 0) raiseOSError(0, "No valid socket error code available");
  return code;
}

void socketError(SocketObj& socket, int64_t result, bool nonBlocking, int32_t knownCode,
                 bool tolerateDisconnect) {
  if (socket.isTls) {
    if (result > 0) return;
    tlsSocketError(socket, result, nonBlocking, knownCode, tolerateDisconnect);
    return;
  }
  if (result != -1) return;
  const int32_t code = knownCode != -1 ? knownCode : getSocketError(socket);
  if (isDisconnectionError(tolerateDisconnect, code)) return;
  if (nonBlocking && (code == EAGAIN || code == EWOULDBLOCK)) return;
  raiseOSError(code);
}

}  // namespace net
