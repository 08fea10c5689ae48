// The client's TLS side: the default context is made once and kept, and a
// failed handshake leaves no connection and no descriptor behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "failure_assertions.h"
#include "http/httpclient.h"
#include "net/openssl.h"

namespace {

int openDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

// Answers whatever arrives first with plain-text bytes, then closes: no
// TLS handshake can succeed against it.
class NotTlsPeer {
 public:
  NotTlsPeer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listenFd_, 1);
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      pollfd p{listenFd_, POLLIN, 0};
      if (poll(&p, 1, 15000) != 1) return;
      const int conn = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      pollfd c{conn, POLLIN, 0};
      char buf[4096];
      if (poll(&c, 1, 15000) == 1) (void)::recv(conn, buf, sizeof buf, 0);
      const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
      (void)::send(conn, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(conn);
    });
  }
  ~NotTlsPeer() {
    thread_.join();
    ::close(listenFd_);
  }
  uint16_t port() const { return port_; }

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

class HttpTlsClient : public testing::Test {
 protected:
  static void SetUpTestSuite() { net::bindTlsLibraries(); }
};

TEST_F(HttpTlsClient, DefaultContextIsMadeOnceAndKept) {
  const net::SslContext first = http::getDefaultSSL();
  ASSERT_TRUE(first);
  EXPECT_EQ(http::getDefaultSSL(), first);
}

TEST_F(HttpTlsClient, FailedHandshakeClosesTheSocket) {
  const http::HttpClient client = http::newHttpClient(http::kDefaultUserAgent, 5, http::getDefaultSSL());
  const int before = openDescriptors();
  {
    NotTlsPeer peer;
    try {
      http::newConnection(*client, http::parseUri("https://127.0.0.1:" +
                                                  std::to_string(peer.port()) + "/"));
      ADD_FAILURE() << "the handshake succeeded";
    } catch (const base::Failure& failure) {
      EXPECT_STREQ(failure.typeName(), "SslError") << failure.message();
    }
  }
  EXPECT_FALSE(client->connected);
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
