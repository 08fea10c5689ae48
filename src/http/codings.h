// Content codings: what the client offers in Accept-Encoding and the decoding
// of a response body by its Content-Encoding. gzip and deflate come from zlib;
// br and zstd are offered and decoded only when their libraries were found
// when the program was built.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Takes the bytes of a body one piece at a time, in order.
using BodyPieces = std::function<void(std::string_view piece)>;
// The most bytes of one piece a body is handed on in.
inline constexpr size_t kBodyPieceSize = size_t{256} << 10;

// decodeBody as the bytes arrive: each piece fed is decoded at once and what
// it decodes to is handed to `out` in pieces of at most kBodyPieceSize, so
// nothing holds the body whole. The same codings, order, limit and failures as
// decodeBody, except that a "deflate" body is read as zlib or as bare
// deflate by its first two bytes, without a second try the other way.
class BodyDecoder {
 public:
  BodyDecoder(std::string_view contentEncoding, const DecodeLimits& limits, BodyPieces out);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  void feed(std::string_view bytes);
  // The body ended: a stream cut short fails here.
  void finish();

  struct Stages;

 private:
  std::unique_ptr<Stages> stages_;
};

}  // namespace http
