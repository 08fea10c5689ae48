// Where a redirect points, by the client's rule for relative locations, and
// header fields read as one list.
#include <string>

#include "http/httpclient.h"
#include "http/resolve.h"

namespace http {

Uri locationOf(const HttpClientObj& client, const Uri& lastUrl, const HttpHeadersObj& headers) {
  if (client.options.locations == LocationRule::replacePath) return getNewLocation(lastUrl, headers);
  const std::string location = toString(getOrDefault(headers, "Location"));
  if (location.empty()) httpError("location header expected");
  return parseUri(resolveReference(toString(lastUrl), location));
}

std::string joinedValues(const HttpHeadersObj& headers, std::string_view name) {
  std::string joined;
  if (!hasKey(headers, name)) return joined;
  for (const std::string& value : get(headers, name)) {
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

}  // namespace http
