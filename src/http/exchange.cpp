// One exchange: writing the request and reading the response.
//
// The readers below take lines from the socket with the line bound and body
// bytes in reads of up to kBodyReadSize, straight into the body stream. Nothing
// is sized from what the server announces: the stream makes room for one read
// at a time and grows only with the bytes that actually arrived.
#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "base/freshmemory.h"
#include "httpclient.h"

namespace http {
namespace {

constexpr std::string_view kBlanks = " \t\v\r\n\f";

// Pieces from this size on are faulted in before they are received into.
constexpr int64_t kPrefaultFrom = 64 * 1024;

bool isBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

std::string_view stripBlanks(std::string_view text) { return base::trimAscii(text, kBlanks); }

bool startsWithHttpSlash(std::string_view line) {
  constexpr std::string_view prefix = "http/";
  return base::equalsIgnoreCaseAscii(line.substr(0, prefix.size()), prefix);
}

void parseStatusLine(ResponseObj& response, std::string_view line) {
  if (!startsWithHttpSlash(line)) {
    httpError("invalid http version, `" + std::string(line) + "`");
  }
  const std::string_view version = line.substr(5, 3);
  if (version == "1.1" || version == "1.0") {
    response.version = version;
  } else {
    httpError("unsupported http version");
  }
  size_t i = 8;
  while (i < line.size() && isBlank(line[i])) ++i;
  response.status = line.substr(i);
}

void parseHeaderLine(HttpHeadersObj& headers, std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) httpError("invalid headers");
  add(headers, line.substr(0, colon), stripBlanks(line.substr(colon + 1)));
  if (len(headers) > kMaxHeaderNames) httpError("too many headers");
}

// The first value of a header, "" when absent.
std::string firstValue(const HttpHeadersObj& headers, std::string_view name) {
  return toString(getOrDefault(headers, name));
}

Response sendAndReadResponse(HttpClientObj& client, std::string_view head, std::string_view body,
                             bool readBody) {
  client.notes.responseStarted = false;
  // A kept connection carries the deadline of the request it was made for.
  client.socket->deadlineNs = client.notes.deadlineNs;
  net::send(*client.socket, head, net::kTolerateDisconnect, net::kSendRetries);
  if (!body.empty() && client.connected) {
    net::send(*client.socket, body, net::kTolerateDisconnect, net::kSendRetries);
  }
  return parseResponse(client, readBody);
}

// A read that timed out, told in the client's terms: the whole-transfer
// deadline passed, or nothing came for the read time limit.
[[noreturn]] void explainReadTimeout(const HttpClientObj& client, const base::TimeoutError& failure) {
  constexpr int64_t kNsPerMs = 1000000;
  if (client.notes.deadlineNs != 0 && net::monotonicNs() + kNsPerMs >= client.notes.deadlineNs) {
    raiseDeadlinePassed(client);
  }
  if (client.options.timeoutMessages == TimeoutMessages::namingTheLimit &&
      failure.message().starts_with("Call to '") && client.timeout >= 0) {
    throw base::TimeoutError("no data received for " + secondsText(client.timeout) +
                             " (read time limit)");
  }
  throw;  // called from a handler: the timeout as it was raised
}

}  // namespace

int64_t code(const ResponseObj& response) { return code(response.status); }

void httpError(const std::string& message) { throw base::ProtocolError(message); }

Response requestAux(HttpClientObj& client, const Uri& url, HttpMethod method,
                    std::string_view body, const HttpHeaders& headers) {
  RECORD_CALL();
  if (url.scheme.empty()) throw base::ValueError("No uri scheme supplied.");
  const std::optional<Proxy> proxy = proxyFor(client, url);
  const bool reusing = isConnectedTo(client, url, proxy);
  newConnection(client, url, proxy);

  // The client's headers, overridden name by name by the request's own.
  // Names are written as the client's table writes them (lower case, or
  // title case when the client was made so).
  const HttpHeaders merged = newHttpHeaders(client.headers ? headerNaming(*client.headers) : HeaderNames{});
  if (client.headers) {
    for (const auto& [name, values] : pairs(*client.headers)) set(*merged, name, values);
  }
  if (headers) {
    for (const auto& [name, values] : pairs(*headers)) set(*merged, name, values);
  }
  if (!hasKey(*merged, "Content-Length")) {
    if (!body.empty()) {
      set(*merged, "Content-Length", std::to_string(body.size()));
    } else if (method != HttpMethod::httpHead && method != HttpMethod::httpGet) {
      set(*merged, "Content-Length", "0");
    }
  }
  if (!hasKey(*merged, "user-agent") && !client.userAgent.empty()) {
    set(*merged, "User-Agent", client.userAgent);
  }

  const bool readBody =
      client.readBodies && method != HttpMethod::httpHead && method != HttpMethod::httpConnect;
  // A plain request through a proxy goes to the proxy itself; one through a
  // tunnel is the server's, as on a direct connection.
  const Proxy* const requestProxy = proxy && !isTlsScheme(url.scheme) ? &*proxy : nullptr;
  const std::string head = generateHeaders(url, method, *merged, requestProxy);
  client.notes.requestedUrl = url;
  try {
    if (client.options.retryStale == RetryStaleConnection::Yes && reusing) {
      try {
        return sendAndReadResponse(client, head, body, readBody);
      } catch (const base::TimeoutError&) {
        throw;  // a server that stalls is not one that closed
      } catch (const base::Failure&) {
        // The server may close an idle kept-alive connection at any time;
        // only when nothing of the response came is it safe to ask again.
        if (client.notes.responseStarted) throw;
        close(client);
        newConnection(client, url, proxy);
      }
    }
    return sendAndReadResponse(client, head, body, readBody);
  } catch (const base::TimeoutError& failure) {
    explainReadTimeout(client, failure);
  }
}

Response parseResponse(HttpClientObj& client, bool readBody) {
  RECORD_CALL();
  Response response = base::makeRef<ResponseObj>();
  response->headers = newHttpHeaders();
  std::string line;
  bool statusLineSeen = false;
  int64_t headBytes = 0;
  int64_t headLines = 0;
  while (true) {
    if (client.connected) {
      net::readLine(*client.socket, line, client.timeout, net::kTolerateDisconnect, kLineLimit);
    } else {
      line.clear();
    }
    if (line.empty()) {
      close(client);
      httpError("Connection was closed before full request has been made");
    }
    client.notes.responseStarted = true;
    if (line == "\r\n") break;
    headBytes += static_cast<int64_t>(line.size()) + 1;
    if (headBytes > kMaxHeadBytes) {
      httpError("response head larger than " + std::to_string(kMaxHeadBytes >> 20) + " MiB");
    }
    if (++headLines > kMaxHeadLines) {
      httpError("response head of more than " + std::to_string(kMaxHeadLines) + " lines");
    }
    if (!statusLineSeen) {
      parseStatusLine(*response, line);
      statusLineSeen = true;
    } else {
      parseHeaderLine(*response->headers, line);
    }
  }

  response->bodyStream = base::newStringStream();
  if (readBody && code(*response) != 204) {
    client.bodyStream = response->bodyStream;
    parseBody(client, *response->headers, response->version);
  }
  return response;
}

void parseBody(HttpClientObj& client, const HttpHeadersObj& headers, std::string_view version) {
  RECORD_CALL();
  client.contentTotal = 0;
  client.contentProgress = 0;
  client.secondProgress = 0;
  client.lastProgressTime = {};

  const std::string connection = firstValue(headers, "Connection");
  const std::string contentLength = firstValue(headers, "Content-Length");
  if (firstValue(headers, "Transfer-Encoding") == "chunked") {
    parseChunks(client);
  } else if (!contentLength.empty()) {
    const int64_t expected = parseStrictInt(contentLength);
    client.contentTotal = expected;
    if (expected > 0) {
      const int64_t received = recvFull(client, expected, client.timeout, kKeepBytes);
      if (received == 0) {
        close(client);
        httpError("Got disconnected while trying to read body.");
      }
      if (received != expected) {
        httpError("Received length doesn't match expected length. Wanted " +
                  std::to_string(expected) + " got: " + std::to_string(received));
      }
    }
  } else {
    // No length: the body runs until the server closes, when the server is
    // taken to close after it.
    const bool closesAfterBody = version == "1.0" || (version == "1.1" && connection.empty());
    if (closesAfterBody || connection == "close") {
      while (recvFull(client, kBodyReadSize, client.timeout, kKeepBytes) == kBodyReadSize) {
      }
      close(client);
    }
  }
  base::setPosition(*client.bodyStream, 0);
  if (connection == "close") close(client);
}

void parseChunks(HttpClientObj& client) {
  RECORD_CALL();
  std::string line;
  while (true) {
    if (client.connected) {
      net::readLine(*client.socket, line, client.timeout, net::kTolerateDisconnect, kLineLimit);
    } else {
      line.clear();
    }
    if (line.empty()) {
      close(client);
      httpError("Server terminated connection prematurely");
    }

    uint64_t size = 0;
    for (char c : line) {
      if (c == ';') break;
      const int digit = base::hexDigitValue(c);
      if (digit < 0) httpError("Invalid chunk size: " + line);
      size = (size << 4) | static_cast<uint64_t>(digit);  // wraps within 64 bits
    }
    const auto chunkSize = static_cast<int64_t>(size);
    if (chunkSize <= 0) {
      // The last chunk: two more bytes are consumed; trailer lines are not read.
      recvFull(client, 2, client.timeout, kDropBytes);
      return;
    }
    if (recvFull(client, chunkSize, client.timeout, kKeepBytes) != chunkSize) {
      httpError("Server terminated connection prematurely");
    }
    if (recvFull(client, 2, client.timeout, kDropBytes) != 2) {
      httpError("Server terminated connection prematurely");
    }
  }
}

int64_t recvFull(HttpClientObj& client, int64_t size, int64_t timeout, bool keep) {
  RECORD_CALL();
  // Kept bytes are received straight into the body stream's free tail and
  // committed once they are there; others land in a scratch piece.
  char scratch[kSmallReadSize];
  // A timed read that runs out drops its piece, so timed pieces stay small;
  // a client whose timeouts count each wait gives up the whole response when
  // one runs out, and loses nothing by large ones.
  const bool large =
      keep && (timeout == -1 || client.options.timeoutCounts == net::SocketObj::TimeoutCounts::eachWait);
  int64_t read = 0;
  while (read < size) {
    if (!client.connected) return read;
    int64_t piece = kSmallReadSize;
    if (large) {
      const auto held = static_cast<int64_t>(client.bodyStream->data.size());
      piece = std::clamp(held, kSmallReadSize, kBodyReadSize);
    }
    const int64_t wanted = std::min(size - read, piece);
    char* const destination = keep ? base::prepareWrite(*client.bodyStream, wanted) : scratch;
    // A large piece lands in fresh memory: its pages are faulted in with one
    // call rather than one fault each while the socket copies into them.
    if (keep && wanted >= kPrefaultFrom) base::prefaultForWriting(destination, wanted);
    const int64_t got = net::recv(*client.socket, destination, wanted, timeout, net::kTolerateDisconnect);
    if (got <= 0) {
      close(client);
      return read;
    }
    read += got;
    if (keep) base::commitWrite(*client.bodyStream, got);
    reportProgress(client, got);
  }
  return read;
}

void reportProgress(HttpClientObj& client, int64_t count) {
  client.contentProgress += count;
  client.secondProgress += count;
  const int64_t maxBodyBytes = client.options.maxBodyBytes;
  if (maxBodyBytes >= 0 && client.contentProgress > maxBodyBytes) {
    close(client);
    httpError("body exceeds the limit of " + std::to_string(maxBodyBytes) +
              " bytes (--max-size)");
  }
  if (!client.progressCallback) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - client.lastProgressTime >= client.options.progressInterval) {
    client.progressCallback(client.contentTotal, client.contentProgress, client.secondProgress);
    client.secondProgress = 0;
    client.lastProgressTime = now;
  }
}

namespace {

// recvFull's reads with each piece handed to `out` instead of kept: `size`
// bytes, fewer only when the server closes. Returns the count read.
int64_t recvHandedOn(HttpClientObj& client, int64_t size, std::string& piece, const BodyPieces& out) {
  int64_t read = 0;
  while (read < size && client.connected) {
    const int64_t wanted = std::min(size - read, static_cast<int64_t>(piece.size()));
    const int64_t got = net::recv(*client.socket, piece.data(), wanted, client.timeout, net::kTolerateDisconnect);
    if (got <= 0) {
      close(client);
      break;
    }
    read += got;
    reportProgress(client, got);
    out(std::string_view(piece.data(), static_cast<size_t>(got)));
  }
  return read;
}

void parseChunksHandedOn(HttpClientObj& client, std::string& piece, const BodyPieces& out) {
  std::string line;
  while (true) {
    if (client.connected) {
      net::readLine(*client.socket, line, client.timeout, net::kTolerateDisconnect, kLineLimit);
    } else {
      line.clear();
    }
    if (line.empty()) {
      close(client);
      httpError("Server terminated connection prematurely");
    }
    uint64_t size = 0;
    for (char c : line) {
      if (c == ';') break;
      const int digit = base::hexDigitValue(c);
      if (digit < 0) httpError("Invalid chunk size: " + line);
      size = (size << 4) | static_cast<uint64_t>(digit);  // wraps within 64 bits
    }
    const auto chunkSize = static_cast<int64_t>(size);
    if (chunkSize <= 0) {
      recvFull(client, 2, client.timeout, kDropBytes);
      return;
    }
    if (recvHandedOn(client, chunkSize, piece, out) != chunkSize ||
        recvFull(client, 2, client.timeout, kDropBytes) != 2) {
      httpError("Server terminated connection prematurely");
    }
  }
}

}  // namespace

void parseBodyHandedOn(HttpClientObj& client, const ResponseObj& response, const BodyPieces& out) {
  client.contentTotal = 0;
  client.contentProgress = 0;
  client.secondProgress = 0;
  client.lastProgressTime = {};
  if (code(response) == 204) return;
  std::string piece(kBodyPieceSize, '\0');
  const HttpHeadersObj& headers = *response.headers;
  const std::string connection = firstValue(headers, "Connection");
  const std::string contentLength = firstValue(headers, "Content-Length");
  try {
    if (firstValue(headers, "Transfer-Encoding") == "chunked") {
      parseChunksHandedOn(client, piece, out);
    } else if (!contentLength.empty()) {
      const int64_t expected = parseStrictInt(contentLength);
      client.contentTotal = expected;
      if (expected > 0) {
        const int64_t received = recvHandedOn(client, expected, piece, out);
        if (received == 0) {
          close(client);
          httpError("Got disconnected while trying to read body.");
        }
        if (received != expected) {
          httpError("Received length doesn't match expected length. Wanted " + std::to_string(expected) +
                    " got: " + std::to_string(received));
        }
      }
    } else {
      const bool closesAfterBody = response.version == "1.0" || (response.version == "1.1" && connection.empty());
      if (closesAfterBody || connection == "close") {
        recvHandedOn(client, INT64_MAX, piece, out);
        close(client);
      }
    }
  } catch (const base::TimeoutError& failure) {
    explainReadTimeout(client, failure);
  }
  if (connection == "close") close(client);
}

}  // namespace http
