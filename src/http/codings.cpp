// Each decoder reads its whole input from one view and writes into the free
// tail of the output buffer, piece by piece: the room it is given never
// reaches past one byte beyond the limit, so passing the limit shows after
// the piece that did it and nothing past that byte is ever written. A
// decoder reports a refused stream by returning the reason (empty when all
// went well); the caller turns it into the failure naming the coding.
#include "http/codings.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"

#ifdef SCRAPER_HAVE_BROTLI
#include <brotli/decode.h>
#endif
#ifdef SCRAPER_HAVE_ZSTD
#include <zstd.h>
#endif

namespace http {
namespace {

// Room asked for per piece once output is flowing; the first piece is sized
// from the input so small bodies stay small.
constexpr size_t kPiece = size_t{256} << 10;
constexpr size_t kFirstPieceAtLeast = size_t{4} << 10;
// zlib counts in unsigned int; larger inputs and pieces are fed in parts.
constexpr size_t kZlibMostPerCall = size_t{1} << 30;
// Window sizes above 8 MiB are refused for zstd, as HTTP asks of servers; it
// bounds the decoder's own memory.
constexpr int kZstdWindowLogMost = 23;

enum class Coding : uint8_t { identity, gzip, deflate, br, zstd };

const char* codingName(Coding coding) {
  switch (coding) {
    case Coding::identity: return "identity";
    case Coding::gzip: return "gzip";
    case Coding::deflate: return "deflate";
    case Coding::br: return "br";
    case Coding::zstd: return "zstd";
  }
  return "?";
}

std::string_view trimBlanks(std::string_view text) { return base::trimAscii(text, base::kSpaceAndTab); }

// The coding of one list member, if this build decodes it. "x-gzip" is the
// old name of gzip, still sent by some servers.
std::optional<Coding> codingNamed(std::string_view name) {
  if (base::equalsIgnoreCaseAscii(name, "identity")) return Coding::identity;
  if (base::equalsIgnoreCaseAscii(name, "gzip") || base::equalsIgnoreCaseAscii(name, "x-gzip")) return Coding::gzip;
  if (base::equalsIgnoreCaseAscii(name, "deflate")) return Coding::deflate;
#ifdef SCRAPER_HAVE_BROTLI
  if (base::equalsIgnoreCaseAscii(name, "br")) return Coding::br;
#endif
#ifdef SCRAPER_HAVE_ZSTD
  if (base::equalsIgnoreCaseAscii(name, "zstd")) return Coding::zstd;
#endif
  return std::nullopt;
}

// Decoded bytes with the limit they may not pass.
struct Output {
  base::ByteBuffer bytes;
  size_t limit;
  size_t firstPiece;
};

struct Room {
  char* at;
  size_t size;
};

// All the free room after the decoded bytes (at least a piece), cut to end
// one byte past the limit.
Room nextRoom(Output& out, size_t most = SIZE_MAX) {
  const size_t wanted = out.bytes.empty() ? out.firstPiece : kPiece;
  char* at = out.bytes.tail(wanted);
  const size_t belowLimit = out.limit - out.bytes.size();
  const size_t untilPastLimit = belowLimit == SIZE_MAX ? SIZE_MAX : belowLimit + 1;
  return {at, std::min({out.bytes.capacity() - out.bytes.size(), untilPastLimit, most})};
}

void commitPiece(Output& out, size_t count) {
  out.bytes.commit(count);
  if (out.bytes.size() > out.limit) {
    throw base::ProtocolError("decoded body exceeds the limit of " + std::to_string(out.limit) +
                              " bytes (--max-size)");
  }
}

constexpr const char* kCutShort = "unexpected end of stream";
constexpr const char* kTrailingBytes = "data after the end of the stream";

struct InflateStream {
  z_stream z{};
  ~InflateStream() { inflateEnd(&z); }
};

// Whether input after the end of a stream is read as the next stream of the
// same format (gzip's members) or refused.
enum class MoreStreams : uint8_t { No, Yes };

// Inflates all of `input` with zlib's `windowBits` (the format: gzip, zlib or
// raw), then further streams when `more` says so. Returns the reason when zlib refuses the
// data, nothing on success.
std::string inflateAll(std::string_view input, int windowBits, MoreStreams more, Output& out) {
  InflateStream stream;
  z_stream& z = stream.z;
  const int started = inflateInit2(&z, windowBits);
  if (started == Z_MEM_ERROR) throw std::bad_alloc();
  if (started != Z_OK) return z.msg != nullptr ? z.msg : "cannot start the decoder";
  // zlib keeps a pointer to non-const bytes but never writes through it.
  auto* next = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  size_t left = input.size();
  for (;;) {
    if (z.avail_in == 0 && left > 0) {
      z.next_in = next;
      z.avail_in = static_cast<uInt>(std::min(left, kZlibMostPerCall));
      next += z.avail_in;
      left -= z.avail_in;
    }
    const Room room = nextRoom(out, kZlibMostPerCall);
    z.next_out = reinterpret_cast<Bytef*>(room.at);
    z.avail_out = static_cast<uInt>(room.size);
    const int rc = inflate(&z, Z_NO_FLUSH);
    commitPiece(out, room.size - z.avail_out);
    const bool inputDone = z.avail_in == 0 && left == 0;
    switch (rc) {
      case Z_STREAM_END:
        if (inputDone) return {};
        if (more == MoreStreams::No) return kTrailingBytes;
        if (inflateReset(&z) != Z_OK) return z.msg != nullptr ? z.msg : "cannot restart the decoder";
        break;
      case Z_OK:
      case Z_BUF_ERROR:
        // Room left over with all input taken: the stream wants more.
        if (inputDone && z.avail_out > 0) return kCutShort;
        break;
      case Z_NEED_DICT:
        return "the stream needs a preset dictionary";
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        return z.msg != nullptr ? z.msg : "invalid data";
    }
  }
}

// The two bytes of a zlib header: deflate method, a window of at most 32 KiB
// and the check that makes the pair a multiple of 31.
bool looksLikeZlibHeader(std::string_view input) {
  if (input.size() < 2) return false;
  const auto cmf = static_cast<unsigned char>(input[0]);
  const auto flg = static_cast<unsigned char>(input[1]);
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

// Servers label both zlib streams and bare deflate streams "deflate". A
// stream that starts like zlib is read as zlib first; should that fail, it is
// read again as bare deflate, and the zlib reason stands if that fails too.
std::string inflateDeflate(std::string_view input, Output& out) {
  if (!looksLikeZlibHeader(input)) return inflateAll(input, -MAX_WBITS, MoreStreams::No, out);
  std::string asZlib = inflateAll(input, MAX_WBITS, MoreStreams::No, out);
  if (asZlib.empty()) return {};
  out.bytes.clear();
  return inflateAll(input, -MAX_WBITS, MoreStreams::No, out).empty() ? std::string() : asZlib;
}

#ifdef SCRAPER_HAVE_BROTLI
struct BrotliStream {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  ~BrotliStream() { BrotliDecoderDestroyInstance(state); }
};

std::string decodeBrotli(std::string_view input, Output& out) {
  BrotliStream stream;
  if (stream.state == nullptr) throw std::bad_alloc();
  auto* next = reinterpret_cast<const uint8_t*>(input.data());
  size_t left = input.size();
  for (;;) {
    const Room room = nextRoom(out);
    auto* into = reinterpret_cast<uint8_t*>(room.at);
    size_t free = room.size;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(stream.state, &left, &next, &free, &into, nullptr);
    commitPiece(out, room.size - free);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return left == 0 ? std::string() : kTrailingBytes;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return kCutShort;
      case BROTLI_DECODER_RESULT_ERROR: {
        const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(stream.state);
        if (code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES && code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES) {
          throw std::bad_alloc();
        }
        // The library names its errors in capitals ("PADDING_2").
        return std::string("invalid data (") + BrotliDecoderErrorString(code) + ")";
      }
    }
  }
}
#endif

#ifdef SCRAPER_HAVE_ZSTD
struct ZstdStream {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ~ZstdStream() { ZSTD_freeDCtx(context); }
};

// Several frames may follow one another; each must be complete.
std::string decodeZstd(std::string_view input, Output& out) {
  ZstdStream stream;
  if (stream.context == nullptr) throw std::bad_alloc();
  const size_t set = ZSTD_DCtx_setParameter(stream.context, ZSTD_d_windowLogMax, kZstdWindowLogMost);
  if (ZSTD_isError(set)) return ZSTD_getErrorName(set);
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  for (;;) {
    const Room room = nextRoom(out);
    ZSTD_outBuffer into{room.at, room.size, 0};
    const size_t hint = ZSTD_decompressStream(stream.context, &into, &in);
    commitPiece(out, into.pos);
    if (ZSTD_isError(hint)) return ZSTD_getErrorName(hint);
    // Output room left over with all input taken: nothing more is coming.
    if (in.pos == in.size && into.pos < into.size) return hint == 0 ? std::string() : kCutShort;
  }
}
#endif

base::ByteBuffer decodeOne(Coding coding, std::string_view input, size_t limit) {
  Output out{base::ByteBuffer(), limit,
             std::clamp(input.size() * 4, kFirstPieceAtLeast, kPiece)};
  std::string refused;
  switch (coding) {
    case Coding::identity: break;  // never asked for: identity is skipped
    case Coding::gzip: refused = inflateAll(input, 16 + MAX_WBITS, MoreStreams::Yes, out); break;
    case Coding::deflate: refused = inflateDeflate(input, out); break;
#ifdef SCRAPER_HAVE_BROTLI
    case Coding::br: refused = decodeBrotli(input, out); break;
#else
    case Coding::br: break;
#endif
#ifdef SCRAPER_HAVE_ZSTD
    case Coding::zstd: refused = decodeZstd(input, out); break;
#else
    case Coding::zstd: break;
#endif
  }
  if (!refused.empty()) {
    throw base::ProtocolError(std::string("corrupt ") + codingName(coding) + " stream: " + refused);
  }
  return std::move(out.bytes);
}

}  // namespace

std::string acceptEncodingValue() {
  std::string value = "gzip, deflate";
#ifdef SCRAPER_HAVE_BROTLI
  value += ", br";
#endif
#ifdef SCRAPER_HAVE_ZSTD
  value += ", zstd";
#endif
  return value;
}

base::ByteBuffer decodeBody(base::ByteBuffer&& body, std::string_view contentEncoding,
                            const DecodeLimits& limits) {
  RECORD_CALL();
  // Every member is known before any work is done.
  for (std::string_view rest = contentEncoding; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view name = trimBlanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!name.empty() && !codingNamed(name)) {
      throw base::ProtocolError("unsupported content coding: " + std::string(name));
    }
  }
  if (body.empty()) return std::move(body);
  // The last listed coding was applied last, so it is undone first.
  base::ByteBuffer bytes = std::move(body);
  for (std::string_view rest = contentEncoding; !rest.empty();) {
    const size_t comma = rest.rfind(',');
    const std::string_view name =
        trimBlanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    if (name.empty()) continue;
    const Coding coding = *codingNamed(name);
    if (coding == Coding::identity) continue;
    // The coded bytes are released as soon as their decoding is complete.
    bytes = decodeOne(coding, bytes.view(), limits.maxDecodedBytes);
  }
  return bytes;
}

namespace {

[[noreturn]] void refuseStream(Coding coding, std::string_view reason) {
  throw base::ProtocolError(std::string("corrupt ") + codingName(coding) + " stream: " + std::string(reason));
}

// The codings of `contentEncoding` in the order they are undone, identity
// left out; every member is checked before any is used.
std::vector<Coding> codingsToUndo(std::string_view contentEncoding) {
  std::vector<Coding> codings;
  for (std::string_view rest = contentEncoding; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view name = trimBlanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name.empty()) continue;
    const std::optional<Coding> coding = codingNamed(name);
    if (!coding) throw base::ProtocolError("unsupported content coding: " + std::string(name));
    if (*coding != Coding::identity) codings.push_back(*coding);
  }
  std::reverse(codings.begin(), codings.end());
  return codings;
}

// One coding undone piece by piece; its output goes to `out`.
class PieceDecoder {
 public:
  virtual ~PieceDecoder() = default;
  virtual void feed(std::string_view input, const BodyPieces& out) = 0;
  virtual void finish(const BodyPieces& out) = 0;

 protected:
  std::string piece_ = std::string(kBodyPieceSize, '\0');
};

class InflatePieces final : public PieceDecoder {
 public:
  explicit InflatePieces(Coding coding) : coding_(coding) {}

  void feed(std::string_view input, const BodyPieces& out) override {
    if (started_) {
      inflateSome(input, out);
      return;
    }
    // A deflate body says by its first two bytes whether it is zlib.
    if (coding_ == Coding::deflate && lead_.size() + input.size() < 2) {
      lead_.append(input);
      return;
    }
    if (input.empty()) return;
    if (lead_.empty()) {
      start(input);
      inflateSome(input, out);
      return;
    }
    // The byte held back goes first (one copy, of the second piece only).
    std::string lead = std::move(lead_);
    lead_.clear();
    lead.append(input);
    start(lead);
    inflateSome(lead, out);
  }

  void finish(const BodyPieces& out) override {
    if (!started_ && !lead_.empty()) {
      const std::string lead = std::move(lead_);
      start(lead);
      inflateSome(lead, out);
    }
    if (started_ && !ended_) refuseStream(coding_, kCutShort);
  }

 private:
  void start(std::string_view lead) {
    int windowBits = 16 + MAX_WBITS;
    if (coding_ == Coding::deflate) windowBits = looksLikeZlibHeader(lead) ? MAX_WBITS : -MAX_WBITS;
    const int rc = inflateInit2(&stream_.z, windowBits);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) refuseStream(coding_, stream_.z.msg != nullptr ? stream_.z.msg : "cannot start the decoder");
    started_ = true;
  }

  void inflateSome(std::string_view input, const BodyPieces& out) {
    z_stream& z = stream_.z;
    while (!input.empty()) {
      const size_t part = std::min(input.size(), kZlibMostPerCall);
      // zlib keeps a pointer to non-const bytes but never writes through it.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
      z.avail_in = static_cast<uInt>(part);
      input.remove_prefix(part);
      while (z.avail_in > 0 || !ended_) {
        if (ended_) {
          // More after a gzip member is the next member.
          if (coding_ != Coding::gzip) refuseStream(coding_, kTrailingBytes);
          if (inflateReset(&z) != Z_OK) refuseStream(coding_, "cannot restart the decoder");
          ended_ = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(piece_.data());
        z.avail_out = static_cast<uInt>(piece_.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t produced = piece_.size() - z.avail_out;
        if (produced > 0) out(std::string_view(piece_.data(), produced));
        if (rc == Z_STREAM_END) {
          ended_ = true;
          if (z.avail_in == 0) break;
          continue;
        }
        if (rc == Z_OK || rc == Z_BUF_ERROR) {
          if (z.avail_in == 0 && z.avail_out > 0) break;  // wants the next piece
          if (rc == Z_BUF_ERROR && produced == 0) refuseStream(coding_, "invalid data");
          continue;
        }
        if (rc == Z_NEED_DICT) refuseStream(coding_, "the stream needs a preset dictionary");
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        refuseStream(coding_, z.msg != nullptr ? z.msg : "invalid data");
      }
    }
  }

  Coding coding_;
  InflateStream stream_;
  std::string lead_;  // the first byte of a deflate body, until the second comes
  bool started_ = false;
  bool ended_ = false;
};

#ifdef SCRAPER_HAVE_BROTLI
class BrotliPieces final : public PieceDecoder {
 public:
  BrotliPieces() {
    if (stream_.state == nullptr) throw std::bad_alloc();
  }

  void feed(std::string_view input, const BodyPieces& out) override {
    if (input.empty()) return;
    if (ended_) refuseStream(Coding::br, kTrailingBytes);
    started_ = true;
    auto* next = reinterpret_cast<const uint8_t*>(input.data());
    size_t left = input.size();
    for (;;) {
      auto* into = reinterpret_cast<uint8_t*>(piece_.data());
      size_t free = piece_.size();
      const BrotliDecoderResult result =
          BrotliDecoderDecompressStream(stream_.state, &left, &next, &free, &into, nullptr);
      if (free < piece_.size()) out(std::string_view(piece_.data(), piece_.size() - free));
      switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
          ended_ = true;
          if (left > 0) refuseStream(Coding::br, kTrailingBytes);
          return;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return;
        case BROTLI_DECODER_RESULT_ERROR: {
          const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(stream_.state);
          if (code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES && code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES) {
            throw std::bad_alloc();
          }
          refuseStream(Coding::br, std::string("invalid data (") + BrotliDecoderErrorString(code) + ")");
        }
      }
    }
  }

  void finish(const BodyPieces&) override {
    if (started_ && !ended_) refuseStream(Coding::br, kCutShort);
  }

 private:
  BrotliStream stream_;
  bool started_ = false;
  bool ended_ = false;
};
#endif

#ifdef SCRAPER_HAVE_ZSTD
class ZstdPieces final : public PieceDecoder {
 public:
  ZstdPieces() {
    if (stream_.context == nullptr) throw std::bad_alloc();
    const size_t set = ZSTD_DCtx_setParameter(stream_.context, ZSTD_d_windowLogMax, kZstdWindowLogMost);
    if (ZSTD_isError(set)) refuseStream(Coding::zstd, ZSTD_getErrorName(set));
  }

  void feed(std::string_view input, const BodyPieces& out) override {
    if (input.empty()) return;
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    for (;;) {
      ZSTD_outBuffer into{piece_.data(), piece_.size(), 0};
      const size_t hint = ZSTD_decompressStream(stream_.context, &into, &in);
      if (into.pos > 0) out(std::string_view(piece_.data(), into.pos));
      if (ZSTD_isError(hint)) refuseStream(Coding::zstd, ZSTD_getErrorName(hint));
      frameOpen_ = hint != 0;
      // All input taken and nothing more coming out: the decoder may hold a
      // block taken whole and hand it out over several calls.
      if (in.pos == in.size && (!frameOpen_ || into.pos == 0)) return;
    }
  }

  void finish(const BodyPieces&) override {
    if (frameOpen_) refuseStream(Coding::zstd, kCutShort);
  }

 private:
  ZstdStream stream_;
  bool frameOpen_ = false;
};
#endif

std::unique_ptr<PieceDecoder> newPieceDecoder(Coding coding) {
  switch (coding) {
#ifdef SCRAPER_HAVE_BROTLI
    case Coding::br: return std::make_unique<BrotliPieces>();
#endif
#ifdef SCRAPER_HAVE_ZSTD
    case Coding::zstd: return std::make_unique<ZstdPieces>();
#endif
    default: return std::make_unique<InflatePieces>(coding);
  }
}

}  // namespace

// Each stage's output is counted against the limit and fed to the next
// stage, the last one's to the caller.
struct BodyDecoder::Stages {
  std::vector<std::unique_ptr<PieceDecoder>> decoders;
  std::vector<BodyPieces> outs;  // outs[i] takes what decoders[i] decodes
  std::vector<size_t> decoded;
  size_t limit = 0;
  BodyPieces out;
};

BodyDecoder::BodyDecoder(std::string_view contentEncoding, const DecodeLimits& limits, BodyPieces out)
    : stages_(std::make_unique<Stages>()) {
  Stages& s = *stages_;
  s.limit = limits.maxDecodedBytes;
  s.out = std::move(out);
  for (const Coding coding : codingsToUndo(contentEncoding)) s.decoders.push_back(newPieceDecoder(coding));
  s.decoded.assign(s.decoders.size(), 0);
  for (size_t i = 0; i < s.decoders.size(); ++i) {
    s.outs.emplace_back([&s, i](std::string_view piece) {
      s.decoded[i] += piece.size();
      if (s.decoded[i] > s.limit) {
        throw base::ProtocolError("decoded body exceeds the limit of " + std::to_string(s.limit) +
                                  " bytes (--max-size)");
      }
      if (i + 1 < s.decoders.size()) {
        s.decoders[i + 1]->feed(piece, s.outs[i + 1]);
      } else {
        s.out(piece);
      }
    });
  }
}

BodyDecoder::~BodyDecoder() = default;

void BodyDecoder::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  Stages& s = *stages_;
  if (s.decoders.empty()) {
    for (size_t at = 0; at < bytes.size(); at += kBodyPieceSize) s.out(bytes.substr(at, kBodyPieceSize));
  } else {
    s.decoders.front()->feed(bytes, s.outs.front());
  }
}

void BodyDecoder::finish() {
  Stages& s = *stages_;
  for (size_t i = 0; i < s.decoders.size(); ++i) s.decoders[i]->finish(s.outs[i]);
}

}  // namespace http
