// Bytes compressed with zlib, for tests that serve or read compressed
// bodies: a gzip member, a zlib stream or a bare deflate stream.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// `data` deflated at the default level; `windowBits` as zlib takes them:
// 16 + 15 for gzip, 15 for the zlib wrapper, -15 for bare deflate.
std::string deflated(std::string_view data, int windowBits);
inline std::string gzipOf(std::string_view data) { return deflated(data, 16 + 15); }
inline std::string zlibOf(std::string_view data) { return deflated(data, 15); }
inline std::string rawDeflateOf(std::string_view data) { return deflated(data, -15); }

}  // namespace testsupport
