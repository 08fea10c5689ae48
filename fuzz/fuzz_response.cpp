// Reads arbitrary bytes as the server's side of one connection: the client
// sends its request and reads responses (status line, headers, body framing)
// from a socket pair whose other end a thread fills from the input and then
// closes. The first input byte picks the method and a receive timeout. Each
// body is then decoded by its Content-Encoding, as the command line does.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "base/failure.h"
#include "http/codings.h"
#include "http/httpclient.h"
#include "http/httpcore.h"
#include "http/uri.h"
#include "net/net.h"

namespace {

void writeAllThenClose(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the client closed its end
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const uint8_t selector = data[0];
  const std::string_view peerBytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
  std::thread peer(writeAllThenClose, fds[1], peerBytes);

  const int64_t timeout = (selector & 2) ? 5000 : -1;
  const http::HttpClient client = http::newHttpClient(
      http::kDefaultUserAgent, http::kDefaultMaxRedirects, nullptr, std::nullopt, timeout);
  client->socket = net::newSocket(fds[0], net::Domain::afUnix, net::SockType::sockStream,
                                  net::Protocol::ipprotoTcp, true);
  client->connected = true;
  const http::Uri url = http::parseUri("http://fuzz.invalid/page");
  client->currentUrl = url;

  const http::HttpMethod method = (selector & 1) ? http::HttpMethod::httpHead
                                                 : http::HttpMethod::httpGet;
  try {
    // Responses on a kept connection follow one another; stop when the
    // client has closed it.
    for (int round = 0; round < 3 && client->connected; ++round) {
      const http::Response response = http::requestAux(*client, url, method);
      if (response->bodyStream->pos != 0) __builtin_trap();
      try {
        // The body as the command line takes it: its content codings undone,
        // within a small limit so that a bomb ends quickly.
        const std::string codings =
            http::toString(http::getOrDefault(*response->headers, "Content-Encoding"));
        const base::ByteBuffer body =
            http::decodeBody(http::responseContent(*response), codings, http::DecodeLimits{1 << 20});
        (void)body;
      } catch (const base::Failure&) {
      }
    }
  } catch (const base::Failure&) {
    // Malformed responses end in typed failures; that is the expected outcome.
  }
  http::close(*client);
  peer.join();
  return 0;
}
