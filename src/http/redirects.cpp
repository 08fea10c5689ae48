// The redirect loop and content retrieval.
#include <string>

#include "base/callchain.h"
#include "base/failure.h"
#include "httpclient.h"

namespace http {
namespace {

// The target is the last host itself or one of its subdomains.
bool isSameOrSubdomain(std::string_view target, std::string_view last) {
  if (target == last) return true;
  return target.size() > last.size() && target.ends_with(last) &&
         target[target.size() - last.size() - 1] == '.';
}

}  // namespace

// Other 3xx codes, such as 300 and 304, are not followed: the loops below stop at them as at any
// final answer.
bool isRedirect(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Uri getNewLocation(const Uri& lastUrl, const HttpHeadersObj& headers) {
  RECORD_CALL();
  const std::string location = toString(getOrDefault(headers, "Location"));
  if (location.empty()) httpError("location header expected");
  Uri parsed = parseUri(location);
  if (parsed.hostname.empty() && !parsed.path.empty()) {
    // A Location with a path but no host stays on the server of `lastUrl`. Query and anchor are
    // replaced even when the new ones are empty, so nothing of the old query leaks into the next
    // request.
    Uri result = lastUrl;
    result.path = std::move(parsed.path);
    result.query = std::move(parsed.query);
    result.anchor = std::move(parsed.anchor);
    return result;
  }
  return parsed;
}

// Edits `*headers` in place while following redirects, so a header dropped on one hop is missing
// on the later ones and from the caller's object afterwards.
Response request(HttpClientObj& client, std::string_view url, HttpMethod method,
                 std::string_view body, const HttpHeaders& headers) {
  RECORD_CALL();
  // A line break would end the request line early, so it is refused before anything is parsed or
  // sent.
  if (url.find_first_of("\r\n") != std::string_view::npos) {
    throw base::ValueError("url shouldn't contain any newline characters");
  }
  Uri lastUrl = parseUri(url);
  Response response = requestHop(client, lastUrl, method, body, headers);

  // The first request is not counted: a `maxRedirects` of 5 allows six requests, and 0 returns the
  // first response as it is. When the bound is reached, the redirect itself is returned and the
  // caller has to check for it.
  for (int64_t hop = 0; hop < client.maxRedirects; ++hop) {
    const int64_t status = code(*response);
    if (!isRedirect(status)) break;
    Uri target = locationOf(client, lastUrl, *response->headers);

    // 307 and 308 repeat the request as given; 301 to 303 turn it into a
    // GET without a body (a HEAD stays a HEAD).
    HttpMethod hopMethod = method;
    std::string_view hopBody = body;
    if (status != 307 && status != 308) {
      hopMethod = method == HttpMethod::httpHead ? HttpMethod::httpHead : HttpMethod::httpGet;
      hopBody = {};
      if (headers) {
        // These describe a body that is no longer sent; left in, they could make the server wait
        // for it.
        del(*headers, "Content-Length");
        del(*headers, "Content-Type");
        del(*headers, "Transfer-Encoding");
      }
    }
    // Credentials and the host name go only to the same host or its subdomains.
    if (headers && !isSameOrSubdomain(target.hostname, lastUrl.hostname)) {
      del(*headers, "Host");
      del(*headers, "Authorization");
      del(*headers, "Cookie");
    }
    // Checked before requestHop, so nothing has gone to the plain http target when this throws.
    if (client.options.downgrades == Downgrades::refuse && isTlsScheme(lastUrl.scheme) &&
        !isTlsScheme(target.scheme)) {
      throw base::HttpRequestError("refused a redirect from https to plain http: " +
                                   redactPassword(toString(target)));
    }
    response = nullptr;  // the previous response is released before the next hop
    response = requestHop(client, target, hopMethod, hopBody, headers);
    // Moved only after the hop has used `target`. The next Location, host comparison and downgrade
    // check are relative to this URL.
    lastUrl = std::move(target);
  }
  return response;
}

// With null headers, request has none to drop and requestHop skips the `beforeRequest` hook.
Response get(HttpClientObj& client, std::string_view url) {
  RECORD_CALL();
  return request(client, url, HttpMethod::httpGet, {}, nullptr);
}

base::ByteBuffer responseContent(ResponseObj& response) {
  RECORD_CALL();
  const int64_t status = code(response);
  if (is4xx(status) || is5xx(status)) throw base::HttpRequestError(response.status);
  return base::takeAll(*response.bodyStream);
}

base::ByteBuffer getContent(HttpClientObj& client, std::string_view url) {
  RECORD_CALL();
  Response response = get(client, url);
  return responseContent(*response);
}

// Unlike getContent, this returns 4xx and 5xx pages with their status and body; only a redirect
// left over makes pageHead throw, before the body is taken.
FetchedPage fetchPage(HttpClientObj& client, std::string_view url, const HttpHeaders& headers) {
  RECORD_CALL();
  Response response = request(client, url, HttpMethod::httpGet, {}, headers);
  FetchedPage page = pageHead(client, *response);
  page.body = base::takeAll(*response->bodyStream);
  return page;
}

FetchedPage pageHead(const HttpClientObj& client, const ResponseObj& response) {
  const int64_t status = code(response);
  // Both callers leave their loop with a redirect only once `maxRedirects` is used up, so the
  // status alone tells that the bound was hit.
  if (isRedirect(status)) {
    throw base::HttpRequestError("stopped after " + std::to_string(client.maxRedirects) +
                                 " redirects: " + response.status);
  }
  FetchedPage page;
  page.status = response.status;
  page.retryAfter = toString(getOrDefault(*response.headers, "Retry-After"));
  page.contentEncoding = joinedValues(*response.headers, "Content-Encoding");
  page.contentType = toString(getOrDefault(*response.headers, "Content-Type"));
  // This comes from the client's notes, not from `response`, so both must belong to the same
  // exchange.
  page.finalUrl = toString(client.notes.requestedUrl);
  page.headers = response.headers;
  return page;
}

namespace {

// Bodies are read by the exchange unless the caller reads them.
struct BodiesLeftUnread {
  HttpClientObj& client;
  // Initialised after `client` and before the constructor body clears the flag, so it holds the
  // caller's setting, which the destructor restores even when a hop throws.
  bool before = client.readBodies;
  explicit BodiesLeftUnread(HttpClientObj& c) : client(c) { client.readBodies = false; }
  ~BodiesLeftUnread() { client.readBodies = before; }
  BodiesLeftUnread(const BodiesLeftUnread&) = delete;
  BodiesLeftUnread& operator=(const BodiesLeftUnread&) = delete;
};

// The body of a response whose head alone was read, kept in its stream as
// parseResponse keeps it.
void readKeptBody(HttpClientObj& client, ResponseObj& response) {
  if (code(response) == 204) return;
  // parseBody is given no stream, so the client must point at this response's stream first;
  // fetchPageHandedOn later takes the body from there.
  client.bodyStream = response.bodyStream;
  parseBody(client, *response.headers, response.version);
}

// The next hop of a GET after the redirect `response` to `lastUrl`, the
// request headers changed as request changes them.
Uri nextGetHop(const HttpClientObj& client, const Uri& lastUrl, const ResponseObj& response,
               const HttpHeaders& headers) {
  // No method is chosen here, since a GET stays a GET under each redirect status.
  Uri target = locationOf(client, lastUrl, *response.headers);
  const int64_t status = code(response);
  if (headers && status != 307 && status != 308) {
    del(*headers, "Content-Length");
    del(*headers, "Content-Type");
    del(*headers, "Transfer-Encoding");
  }
  if (headers && !isSameOrSubdomain(target.hostname, lastUrl.hostname)) {
    del(*headers, "Host");
    del(*headers, "Authorization");
    del(*headers, "Cookie");
  }
  if (client.options.downgrades == Downgrades::refuse && isTlsScheme(lastUrl.scheme) &&
      !isTlsScheme(target.scheme)) {
    throw base::HttpRequestError("refused a redirect from https to plain http: " +
                                 redactPassword(toString(target)));
  }
  return target;
}

}  // namespace

// Fetches the head first and lets `outFor` decide from it where the body goes. If it returns an
// empty BodyPieces, the body is gathered in `page.body`; otherwise it goes to those pieces and
// `page.body` is left unset. Error statuses reach `outFor` too.
FetchedPage fetchPageHandedOn(HttpClientObj& client, std::string_view url, const HttpHeaders& headers,
                              const std::function<BodyPieces(const FetchedPage& head)>& outFor) {
  if (url.find_first_of("\r\n") != std::string_view::npos) {
    throw base::ValueError("url shouldn't contain any newline characters");
  }
  Response response;
  {
    // The block ends before `outFor` runs, so the callback finds the client's own `readBodies`
    // setting.
    const BodiesLeftUnread unread(client);
    Uri lastUrl = parseUri(url);
    response = requestHop(client, lastUrl, HttpMethod::httpGet, {}, headers);
    for (int64_t hop = 0; hop < client.maxRedirects && isRedirect(code(*response)); ++hop) {
      // An unread body would stand before the next response on a kept connection. It must be read
      // before `response` is released, as its stream and headers are needed.
      readKeptBody(client, *response);
      Uri target = nextGetHop(client, lastUrl, *response, headers);
      response = nullptr;  // the previous response is released before the next hop
      response = requestHop(client, target, HttpMethod::httpGet, {}, headers);
      lastUrl = std::move(target);
    }
  }
  // A redirect still left is read before it fails, as request reads it.
  if (isRedirect(code(*response))) readKeptBody(client, *response);
  // Called before `outFor`, so a leftover redirect throws and is never offered to the callback.
  FetchedPage page = pageHead(client, *response);
  if (const BodyPieces out = outFor(page)) {
    parseBodyHandedOn(client, *response, out);
  } else {
    readKeptBody(client, *response);
    page.body = base::takeAll(*response->bodyStream);
  }
  return page;
}

Response requestHop(HttpClientObj& client, const Uri& url, HttpMethod method, std::string_view body,
                    const HttpHeaders& headers) {
  // Runs on each hop, after the redirect code has dropped headers, so the hook sees what remains
  // for this URL.
  if (client.hopHooks.beforeRequest && headers) client.hopHooks.beforeRequest(url, *headers);
  Response response = requestAux(client, url, method, body, headers);
  // Redirect responses pass here too, before their Location is followed; if requestAux throws, the
  // hook is not called.
  if (client.hopHooks.afterHead) client.hopHooks.afterHead(url, *response->headers);
  return response;
}

}  // namespace http
