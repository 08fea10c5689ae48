// TLS client connections against a real TLS server on loopback, with
// certificates made for the test: the handshake, SNI, the peer checks, data
// through the TLS connection, and the close notification.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "failure_assertions.h"
#include "net/net.h"
#include "net/openssl.h"
#include "net/ssl_certs.h"
#include "tls_peer.h"

namespace {

using nettest::hasLine;
using nettest::TlsPeer;
using nettest::TlsPeerOptions;

TlsPeerOptions inMode(const std::string& mode) {
  TlsPeerOptions options;
  options.mode = mode;
  return options;
}

class Tls : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The libraries are bound here for all of them:
  // tests that call through or replace entries of net::tls::api do no binding of their own. The
  // shared context verifies peers against the test CA.
  static void SetUpTestSuite() {
    net::bindTlsLibraries();
    context_ = new net::SslContext(net::newContext(
        net::SslCVerifyMode::checkPeer, "", "", net::kDefaultCipherList, "",
        nettest::caBundlePath(), net::kDefaultCipherSuites));
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static const net::SslContext& context() { return *context_; }
  // A connection to `peer` on 127.0.0.1 with the client handshake done for
  // the name localhost.
  static net::Socket handshakeWith(const TlsPeer& peer, const net::SslContext& with = context()) {
    net::Socket socket = net::dial("127.0.0.1", peer.port());
    net::wrapConnectedSocket(with, *socket, net::SslHandshakeType::asClient, "localhost");
    return socket;
  }

  // Null until SetUpTestSuite has run, so context() may be called from within tests but not while
  // static objects are being initialised.
  static net::SslContext* context_;
};
net::SslContext* Tls::context_ = nullptr;

TEST_F(Tls, HandshakeSniAndPeerChecks) {
  // An address literal is not sent as SNI, and the server then reports "-". It has to match an IP
  // entry of the certificate; the same address listed as a DNS name does not count. "1.2.3" lacks
  // the fourth part of an IPv4 address, so it is treated as a host name: it is sent as SNI and
  // compared with the certificate's names.
  struct Row {
    const char* name;
    std::string certificate;
    bool ipv6;
    std::string hostname;  // also the address dialed, except for "1.2.3"
    std::string error;     // "" for success
    std::string sni;       // what the server saw
  } rows[] = {
      {"name matches", "localhost", false, "localhost", "", "localhost"},
      {"ipv4 literal against IP entries", "ip", false, "127.0.0.1", "", "-"},
      {"ipv6 literal against IP entries", "ip", true, "::1", "", "-"},
      {"ipv4 literal named only as DNS", "dnsip", false, "127.0.0.1",
       "SSL Certificate check failed.", "-"},
      {"three dotted numbers are a name", "dotted", false, "1.2.3", "", "1.2.3"},
      {"wrong name", "wrong", false, "localhost", "SSL Certificate check failed.", "localhost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TlsPeerOptions options;
    options.certificate = row.certificate;
    options.ipv6 = row.ipv6;
    TlsPeer peer(options);
    // The address follows from the ipv6 flag and not from the hostname, which lets "1.2.3" be
    // tested without resolving it.
    net::Socket socket = net::dial(row.ipv6 ? "::1" : "127.0.0.1", peer.port());
    if (row.error.empty()) {
      net::wrapConnectedSocket(context(), *socket, net::SslHandshakeType::asClient, row.hostname);
    } else {
      EXPECT_FAILURE(net::wrapConnectedSocket(context(), *socket, net::SslHandshakeType::asClient,
                                              row.hostname),
                     "SslError", row.error);
    }
    // The name check comes after the handshake, so the socket is already a TLS socket when the
    // check fails.
    EXPECT_TRUE(socket->isTls);
    // The handshake completed either way, so closing says goodbye properly.
    net::close(*socket);
    EXPECT_TRUE(net::isClosed(*socket));
    EXPECT_EQ(socket->tlsHandle, nullptr);
    // Collecting the reports waits for the server to end, which is why the socket is closed first.
    // HANDSHAKE_OK is expected even for a refused name, because that refusal happens on the
    // client's side alone.
    const std::vector<std::string> reports = peer.remainingReports();
    EXPECT_TRUE(hasLine(reports, "SNI " + row.sni)) << testing::PrintToString(reports);
    EXPECT_TRUE(hasLine(reports, "HANDSHAKE_OK")) << testing::PrintToString(reports);
    EXPECT_TRUE(hasLine(reports, "CLOSE_NOTIFY")) << testing::PrintToString(reports);
  }
}

TEST_F(Tls, UntrustedCertificateFailsTheHandshakeWithoutCloseNotify) {
  TlsPeerOptions options;
  options.certificate = "selfsigned";
  TlsPeer peer(options);
  net::Socket socket = net::dial("127.0.0.1", peer.port());
  try {
    net::wrapConnectedSocket(context(), *socket, net::SslHandshakeType::asClient, "localhost");
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const base::SslError& error) {
    // The library puts more text around this phrase, so just a part of the message is searched
    // for.
    EXPECT_NE(error.message().find("certificate verify failed"), std::string::npos)
        << error.message();
  }
  // Here the verification fails inside the handshake. OpenSSL does not allow SSL_shutdown after
  // such a fatal error, and the flag makes close leave out the notification.
  EXPECT_TRUE(socket->skipTlsShutdown);
  net::close(*socket);
  const std::vector<std::string> reports = peer.remainingReports();
  EXPECT_FALSE(hasLine(reports, "HANDSHAKE_OK")) << testing::PrintToString(reports);
  EXPECT_FALSE(hasLine(reports, "CLOSE_NOTIFY")) << testing::PrintToString(reports);
}

TEST_F(Tls, ReadsAndWritesGoThroughTheConnection) {
  TlsPeer peer(inMode("echo"));
  net::Socket socket = handshakeWith(peer);
  std::string big(300000, '\0');
  // The 300000 bytes need many TLS records, as one carries at most 16384 bytes of data; the
  // pattern of 23 letters would show a record lost or out of place.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 23);
  net::send(*socket, "first line\r\nsecond\n");
  EXPECT_EQ(net::recvLine(*socket), "first line");
  EXPECT_EQ(net::recvLine(*socket, 10000), "second");
  net::send(*socket, big);
  std::string got;
  std::string piece;
  while (got.size() < big.size()) {
    // The request is capped at what is still missing: after 42 reads of 7000 bytes, 6000 remain.
    // Asking for 7000 again would wait for bytes that the server never sends.
    const int64_t n = net::recv(*socket, piece, std::min<int64_t>(7000, big.size() - got.size()));
    // Ending the test here also keeps the loop from spinning when the connection closes early.
    ASSERT_GT(n, 0);
    got += piece;
  }
  EXPECT_TRUE(got == big);
  net::send(*socket, "timed");
  EXPECT_EQ(net::recv(*socket, piece, 5, 10000), 5);
  EXPECT_EQ(piece, "timed");
  // The server has echoed everything and stays silent, so the read runs out of time. A timeout
  // does not break the connection: the close below still sends its notification.
  EXPECT_FAILURE(net::recv(*socket, piece, 1, 30), "TimeoutError", "Call to 'recv' timed out.");
  net::close(*socket);
  EXPECT_TRUE(hasLine(peer.remainingReports(), "CLOSE_NOTIFY"));
}

TEST_F(Tls, ResetWhileReadingIsADisconnection) {
  TlsPeer peer(inMode("reset"));
  net::Socket socket = handshakeWith(peer);
  // Waiting until the server has ended makes sure that the reset was issued before the client
  // starts to read.
  EXPECT_TRUE(hasLine(peer.remainingReports(), "RESET"));
  // A reset is a disconnection: tolerated, it reads as a closed connection.
  std::string data;
  EXPECT_LT(net::recv(*socket, data, 10, -1, true), 0);
  EXPECT_EQ(data, "");
  // The connection is gone, so close must not try to send a notification over it.
  EXPECT_TRUE(socket->skipTlsShutdown);
  net::close(*socket);
}

// Counts SIGPIPE deliveries: one that the close notification failed to take
// would arrive as soon as it unblocks the signal.
volatile sig_atomic_t sigpipeDeliveries = 0;
// Runs as a signal handler and therefore just updates a volatile sig_atomic_t. The sum is written
// out because ++ on a volatile object is deprecated in C++20.
void countSigpipe(int) { sigpipeDeliveries = sigpipeDeliveries + 1; }

TEST_F(Tls, ResetDuringTheCloseNotificationIsTolerated) {
  struct sigaction counting {};
  // Counting needs a real handler: an ignored SIGPIPE would leave no trace, and the default action
  // would end the test program.
  counting.sa_handler = countSigpipe;
  sigemptyset(&counting.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &counting, &previous), 0);

  struct Row {
    const char* name;
    bool errorAlreadyReported;  // the reset was seen before: the write fails with EPIPE
    bool tolerate;
    std::string error;          // "" when the close is silent
  } rows[] = {
      {"reset pending, tolerated", false, true, ""},
      {"reset already seen, tolerated", true, true, ""},
      {"reset pending, not tolerated", false, false,
       std::strerror(ECONNRESET) + std::string("\nAdditional info: IO error has occurred in the BIO layer")},
      {"reset already seen, not tolerated", true, false,
       std::strerror(EPIPE) + std::string("\nAdditional info: IO error has occurred in the BIO layer")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from zero and uses a new connection, since a reset can be observed on a
    // connection just once.
    sigpipeDeliveries = 0;
    TlsPeer peer(inMode("reset"));
    net::Socket socket = handshakeWith(peer);
    ASSERT_TRUE(hasLine(peer.remainingReports(), "RESET"));
    // Wait (bounded) until the reset has arrived.
    pollfd entry{socket->fd, POLLIN, 0};
    // poll reports errors and hang-ups even when they are not asked for, so requesting POLLIN is
    // enough to notice the reset.
    ASSERT_EQ(poll(&entry, 1, 10000), 1);
    if (row.errorAlreadyReported) {
      int pendingError = 0;
      socklen_t length = sizeof pendingError;
      // Reading SO_ERROR also clears it. The close notification then no longer meets ECONNRESET
      // but a plain broken connection, where the write fails with EPIPE and raises SIGPIPE.
      ASSERT_EQ(getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &pendingError, &length), 0);
      EXPECT_EQ(pendingError, ECONNRESET);
    }
    if (row.error.empty()) {
      net::close(*socket, row.tolerate);
    } else {
      // Raising the error must not cut the cleanup short: the checks below expect the descriptor
      // closed and the TLS handle released in this case too.
      EXPECT_FAILURE(net::close(*socket, row.tolerate), "OSError", row.error);
    }
    EXPECT_TRUE(net::isClosed(*socket));
    EXPECT_EQ(socket->tlsHandle, nullptr);
    EXPECT_EQ(sigpipeDeliveries, 0);
    // A signal that was raised while blocked and never taken would not be counted yet, so the
    // pending set is checked as well as the counter.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  }
  // Signal handling is shared by the whole process, so the earlier action is put back for the
  // tests that follow.
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(Tls, CloseBeforeAnyHandshakeSendsNothing) {
  TlsPeer peer(TlsPeerOptions{});
  net::Socket socket = net::dial("127.0.0.1", peer.port());
  // Attaches the context without starting a handshake. The close that follows has no TLS session
  // to end, and the server never gets to complete its side.
  net::wrapSocket(context(), *socket);
  EXPECT_EQ(socket->tlsContext, context());
  net::close(*socket);
  const std::vector<std::string> reports = peer.remainingReports();
  EXPECT_FALSE(hasLine(reports, "HANDSHAKE_OK")) << testing::PrintToString(reports);
}

TEST_F(Tls, ContextCreationFailures) {
  const std::string missing = nettest::certificateDirectory() + "/missing.pem";
  // A CA file that is named explicitly has to load; the failure is reported for that file and no
  // search takes its place.
  EXPECT_FAILURE(net::newContext(net::SslCVerifyMode::checkPeer, "", "", net::kDefaultCipherList,
                                 "", missing, net::kDefaultCipherSuites),
                 "IOError", "Failed to load SSL/TLS CA certificate(s).");
  const std::vector<std::string> nothing = {missing, nettest::certificateDirectory() + "/none"};
  // With no CA file named, the given locations are searched. Neither of them exists, so the
  // message differs from the one above.
  EXPECT_FAILURE(net::newContext(net::SslCVerifyMode::checkPeer, "", "", net::kDefaultCipherList,
                                 "", "", net::kDefaultCipherSuites, nothing),
                 "IOError", "No SSL/TLS CA certificates found.");
  // Without peer verification no CA certificates are needed.
  EXPECT_TRUE(net::newContext(net::SslCVerifyMode::checkNone, "", "", net::kDefaultCipherList, "",
                              "", net::kDefaultCipherSuites, nothing));
  try {
    // Peer verification is off here and in the cases below, so a lack of CA certificates cannot be
    // what fails.
    net::newContext(net::SslCVerifyMode::checkNone, "", "", "NO-SUCH-CIPHER", "", "",
                    net::kDefaultCipherSuites);
    ADD_FAILURE() << "an unknown cipher list was accepted";
  } catch (const base::SslError& error) {
    EXPECT_NE(error.message().find("no cipher match"), std::string::npos) << error.message();
  }
  // A missing file is reported by its path as an IOError, not as an error of the TLS library.
  EXPECT_FAILURE(net::newContext(net::SslCVerifyMode::checkNone, "/no/such/chain.pem"),
                 "IOError", "Certificate file could not be found: /no/such/chain.pem");
  EXPECT_FAILURE(net::newContext(net::SslCVerifyMode::checkNone, "", "/no/such/key.pem"),
                 "IOError", "Key file could not be found: /no/such/key.pem");
}

TEST_F(Tls, CaSearchSkipsCandidatesThatDoNotLoad) {
  // A bundle of garbage comes first; the search moves on to the directory
  // holding the test CA, and the resulting context trusts it.
  const std::string dir = nettest::certificateDirectory();
  const std::string garbage = dir + "/garbage.pem";
  std::ofstream(garbage) << "not a certificate\n";
  // The first location does not exist, the second exists but holds no certificate, and the third
  // is a usable directory, so the search has to get past two different kinds of failure.
  const std::vector<std::string> locations = {dir + "/absent.crt", garbage, dir + "/ca-only"};
  // The CA is copied into a directory of its own, so it is the one certificate the search can find
  // there. mkdir -p and cp also succeed when the directory and the copy exist already.
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "/ca-only' && cp '" + nettest::caBundlePath() +
                         "' '" + dir + "/ca-only/ca.pem'")
                            .c_str()),
            0);
  net::SslContext searched =
      net::newContext(net::SslCVerifyMode::checkPeer, "", "", net::kDefaultCipherList, "", "",
                      net::kDefaultCipherSuites, locations);
  TlsPeer peer(TlsPeerOptions{});
  // The handshake verifies the server, so its success shows that the CA found by the search is
  // really trusted.
  net::Socket socket = handshakeWith(peer, searched);
  net::close(*socket);
  EXPECT_TRUE(hasLine(peer.remainingReports(), "CLOSE_NOTIFY"));
}

// Lines and blocks sent in TLS records of a few bytes each (or in one piece)
// are read whole, through the socket's read-ahead buffer and without it.
TEST_F(Tls, ReadsFedInSmallPiecesComeOutWhole) {
  std::string block(3000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  const std::string file = nettest::certificateDirectory() + "/pieces.txt";
  // The body holds a line ended by CR LF, an empty line, a line ended by LF alone and a block
  // without a line end: 12 + 2 + 6 + 3006 = 3026 bytes. Binary mode keeps the line ends as
  // written.
  std::ofstream(file, std::ios::binary) << "first line\r\n\r\nthird\nblock:" << block;
  // A piece of 1 << 20 bytes is larger than the whole body, so everything goes out together; 7
  // bytes at a time takes 433 pieces and splits the lines at changing places.
  struct Row {
    const char* name;
    int piece;
    bool buffered;
  } rows[] = {
      {"one byte a record, buffered", 1, true},
      {"one byte a record, unbuffered", 1, false},
      {"seven bytes a record, buffered", 7, true},
      {"seven bytes a record, unbuffered", 7, false},
      {"one record, unbuffered", 1 << 20, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TlsPeerOptions options = inMode("pieces");
    options.bodyFile = file;
    options.piece = row.piece;
    TlsPeer peer(options);
    net::Socket socket = net::dial("127.0.0.1", peer.port(), row.buffered);
    net::wrapConnectedSocket(context(), *socket, net::SslHandshakeType::asClient, "localhost");
    // When a line is taken from a larger record, the rest of that record waits inside OpenSSL,
    // where polling the descriptor does not show it. The timed reads must find those bytes anyway
    // instead of waiting for more to arrive.
    EXPECT_EQ(net::recvLine(*socket, 10000), "first line");
    EXPECT_EQ(net::recvLine(*socket, 10000), "\r\n");
    EXPECT_EQ(net::recvLine(*socket, 10000), "third");
    std::string got;
    // The block and its six-character label "block:" are read together, 3006 bytes in one call,
    // however many records they span.
    const auto size = static_cast<int64_t>(6 + block.size());
    EXPECT_EQ(net::recv(*socket, got, size, 10000), size);
    EXPECT_TRUE(got == "block:" + block);
    net::close(*socket);
    EXPECT_TRUE(hasLine(peer.remainingReports(), "CLOSE_NOTIFY"));
  }
}

// Replaces entries of the bound table for one test and puts the library's
// back afterwards: the library's rarer answers are reached through it.
class SwappedEntryPoints {
 public:
  // The whole table is copied, so a test may replace any number of entries. The destructor puts
  // them back however the scope is left, also after a failed ASSERT or an exception.
  SwappedEntryPoints() : saved_(net::tls::api) {}
  ~SwappedEntryPoints() { net::tls::api = saved_; }
  // A copy would write the table back a second time, at a moment unrelated to the test that
  // changed it.
  SwappedEntryPoints(const SwappedEntryPoints&) = delete;
  SwappedEntryPoints& operator=(const SwappedEntryPoints&) = delete;

 private:
  net::tls::Api saved_;
};

// What the stand-ins answer.
int stubErrorKind = 0;
unsigned long stubQueuedError = 0;
char stubErrorText[] = "queued error text";

TEST_F(Tls, EveryVerdictOfTheLibraryOnAFailedCall) {
  const std::string bio = "\nAdditional info: IO error has occurred in the BIO layer";
  const std::string eof =
      "\nAdditional info: IO error has occurred because an EOF was observed that violates "
      "the protocol";
  // The rows of kind 5 show the order of the decisions. A disconnection code that is tolerated
  // passes silently. Otherwise a queued error gives an SslError with its text; with nothing queued
  // the system error is raised, with the end-of-input text for a result of 0 and the BIO text for
  // -1. Wanting more data or room is an error on a blocking socket only.
  struct Row {
    const char* name;
    int kind;  // what SSL_get_error answers
    int64_t result;
    bool nonBlocking;
    int32_t code;  // the system error known to the caller
    bool tolerate;
    unsigned long queued;  // the library's last queued error
    const char* type;      // nullptr: no failure
    std::string message;
    bool skipsShutdown;
  } rows[] = {
      {"a positive result is no failure", 1, 5, false, -1, false, 0, nullptr, "", false},
      {"more data wanted, blocking", 2, -1, false, -1, false, 0, "SslError",
       "Not enough data on socket.", false},
      {"more room wanted, non-blocking", 3, -1, true, -1, false, 0, nullptr, "", false},
      {"an accept still pending, blocking", 8, -1, false, -1, false, 0, "SslError",
       "Not enough data on socket.", false},
      {"certificate lookup", 4, -1, false, -1, false, 0, "SslError",
       "Function for x509 lookup has been called.", false},
      {"closed before the handshake", 6, 0, false, -1, false, 0, "SslError",
       "TLS/SSL connection failed to initiate, socket closed prematurely.", false},
      {"an answer the library never gives", 42, -1, false, -1, false, 0, "SslError",
       "Unknown Error", false},
      {"a library error", 1, -1, false, -1, false, 0x1234, "SslError", "queued error text", true},
      {"a library error with nothing queued", 1, -1, false, -1, false, 0, "SslError",
       "No error reported.", true},
      {"an old library lacking the protocol versions", 1, -1, false, -1, false, 0x14077410UL,
       "SslError",
       "Please upgrade your OpenSSL library, it does not support the necessary protocols. "
       "OpenSSL error is: queued error text",
       true},
      {"a tolerated reset", 5, -1, false, ECONNRESET, true, 0, nullptr, "", true},
      {"an end of input against the protocol", 5, 0, false, ECONNRESET, false, 0, "OSError",
       std::strerror(ECONNRESET) + eof, true},
      {"a failed system call", 5, -1, false, EPIPE, false, 0, "OSError",
       std::strerror(EPIPE) + bio, true},
      {"a failed system call with a queued error", 5, -1, false, EPIPE, false, 0x1234, "SslError",
       "IO error has occurred : queued error text", true},
  };
  // Declared before the first replacement, so that the table saved is the library's own.
  SwappedEntryPoints swapped;
  net::tls::api.SSL_get_error = [](const net::SSL*, int) { return stubErrorKind; };
  net::tls::api.ERR_peek_last_error = [] { return stubQueuedError; };
  net::tls::api.ERR_error_string = [](unsigned long, char*) { return stubErrorText; };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stubErrorKind = row.kind;
    stubQueuedError = row.queued;
    net::SocketObj socket;
    socket.isTls = true;
    if (row.type == nullptr) {
      EXPECT_NO_THROW(
          net::socketError(socket, row.result, row.nonBlocking, row.code, row.tolerate));
    } else {
      EXPECT_FAILURE(net::socketError(socket, row.result, row.nonBlocking, row.code, row.tolerate),
                     row.type, row.message);
    }
    // The flag is expected for failed calls of kinds 1 and 5, after which OpenSSL does not allow
    // SSL_shutdown. The first row is also of kind 1, but its positive result means that nothing
    // failed.
    EXPECT_EQ(socket.skipTlsShutdown, row.skipsShutdown);
  }
}

TEST_F(Tls, PeerCertificateFailures) {
  struct Row {
    const char* name;
    net::tls::SSL_get_peer_certificate_fn accessor;
    std::string message;
  } rows[] = {
      {"the library has no accessor", nullptr, "SSL import failed"},
      {"the peer sent none", [](const net::SSL*) -> net::X509* { return nullptr; },
       "No SSL certificate found."},
  };
  SwappedEntryPoints swapped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    net::tls::api.SSL_get_peer_certificate = row.accessor;
    // OpenSSL 3 renamed this function, so either entry may be the one bound. Clearing the newer
    // name leaves the row's accessor as the sole source; in the first row both are then null.
    net::tls::api.SSL_get1_peer_certificate = nullptr;
    net::SocketObj socket;
    socket.isTls = true;
    EXPECT_FAILURE(net::checkCertName(socket, "localhost"), "SslError", row.message);
  }
}

TEST_F(Tls, ErrorQueueBecomesTheMessage) {
  // OpenSSL keeps its error queue per thread, so errors left by earlier tests would otherwise
  // become the message here.
  net::tls::api.ERR_clear_error();
  EXPECT_FAILURE(net::raiseSSLError(), "SslError", "No error reported.");
  // A text passed by the caller is used as it stands.
  EXPECT_FAILURE(net::raiseSSLError("given text"), "SslError", "given text");
}

}  // namespace
