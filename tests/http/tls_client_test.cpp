// The client's TLS side: the default context is made once and kept, and a
// failed handshake leaves no connection and no descriptor behind.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "failure_assertions.h"
#include "http/httpclient.h"
#include "loopback_server.h"
#include "net/openssl.h"
#include "open_descriptors.h"
#include "waiting.h"

namespace {

using testsupport::openDescriptorCount;

// Answers whatever arrives first with plain-text bytes, then closes: no
// TLS handshake can succeed against it.
void serveNotTls(testsupport::LoopbackServer& server) {
  server.serve([](int& fd) {
    char buf[4096];
    if (testsupport::waitReadable(fd, 15000)) (void)::recv(fd, buf, sizeof buf, 0);
    testsupport::sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  });
}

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
  const size_t before = openDescriptorCount();
  {
    testsupport::LoopbackServer peer;
    serveNotTls(peer);
    try {
      http::newConnection(*client, http::parseUri("https://127.0.0.1:" +
                                                  std::to_string(peer.port()) + "/"));
      ADD_FAILURE() << "the handshake succeeded";
    } catch (const base::Failure& failure) {
      EXPECT_STREQ(failure.typeName(), "SslError") << failure.message();
    }
  }
  EXPECT_FALSE(client->connected);
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
