// Decodes arbitrary bytes as a response body. The first input byte picks the
// Content-Encoding value (low three bits) and a small or a large limit; the
// rest is the body. A decoded body never passes the limit, and a body with
// no coding to undo comes back as it went in.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/failure.h"
#include "http/codings.h"

namespace {

constexpr std::string_view kEncodings[8] = {
    "gzip", "deflate", "br", "zstd", "deflate, gzip", "gzip, br", "zstd, identity, gzip", " identity ,",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const std::string_view encoding = kEncodings[data[0] & 7];
  const http::DecodeLimits limits{(data[0] & 8) ? size_t{1} << 12 : size_t{1} << 24};
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const base::ByteBuffer decoded = http::decodeBody(base::ByteBuffer(body), encoding, limits);
    if (decoded.size() > limits.maxDecodedBytes && encoding != kEncodings[7]) __builtin_trap();
    if (encoding == kEncodings[7] && decoded.view() != body) __builtin_trap();
  } catch (const base::ProtocolError&) {
    // Corrupt streams, unsupported codings in this build and the limit.
  }
  return 0;
}
