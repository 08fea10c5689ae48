// Reference resolution: a link as written in a page turned into the absolute
// URL it names, by the generic URI rules (split into scheme, authority, path,
// query and fragment; merge with the base; remove "." and ".." segments;
// recompose). Unlike parseUri, which is lenient for requests, this tells an
// empty component from a missing one, as resolution depends on it.
#pragma once

#include <string>
#include <string_view>

namespace http {

// `reference` resolved against the absolute URL `base`. A reference with a
// scheme is taken as it is (dot segments removed), whatever the base's scheme;
// scheme case is kept as written. Leading and trailing ASCII whitespace of
// `reference` is dropped first, as HTML does for URL attributes. Nothing is
// decoded or normalised beyond that.
std::string resolveReference(std::string_view base, std::string_view reference);

// `path` with its "." and ".." segments removed; ".." never climbs above the
// root.
std::string removeDotSegments(std::string_view path);

}  // namespace http
