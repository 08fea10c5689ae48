// Content codings: what the client offers in Accept-Encoding and the decoding
// of a response body by its Content-Encoding. gzip and deflate come from zlib;
// br and zstd are offered and decoded only when their libraries were found
// when the program was built.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytebuffer.h"

namespace http {

// The most decoded bytes one body may have unless a caller says otherwise.
inline constexpr size_t kDefaultMaxDecodedBytes = size_t{1} << 30;

struct DecodeLimits {
  // A body that decodes to more bytes than this fails as soon as it passes
  // the mark, so a small stream that expands enormously costs at most about
  // this much memory.
  size_t maxDecodedBytes = kDefaultMaxDecodedBytes;
};

// The codings this build decodes, most wanted first, as an Accept-Encoding
// value: "gzip, deflate", then ", br" and ", zstd" when built in.
std::string acceptEncodingValue();

// `body` with the codings of `contentEncoding` undone. The value lists the
// codings in the order the server applied them (comma-separated, any case,
// blanks around each), so they are undone from the last to the first.
// `identity`, empty list members and an empty value change nothing; a body
// whose codings are all identity is handed back without a copy, and an empty
// body stays empty whatever the codings. `deflate` takes both the zlib format
// and a bare deflate stream; gzip takes several members one after another.
//
// ProtocolError:
//   "unsupported content coding: X" for a coding this build doesn't decode
//     (checked for every listed coding before any decoding starts);
//   "corrupt X stream: REASON" for a stream the library refuses, cut short
//     or followed by bytes that belong to no stream;
//   "decoded body exceeds the limit of N bytes (--max-size)" as soon as the
//     decoded bytes pass `limits.maxDecodedBytes`.
base::ByteBuffer decodeBody(base::ByteBuffer&& body, std::string_view contentEncoding,
                            const DecodeLimits& limits);

}  // namespace http
