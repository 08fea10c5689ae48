// Content codings: bodies compressed here with the same libraries come back
// whole through every coding, alone and stacked; bad names, corrupt, cut and
// overlong streams fail with their messages; and a small stream that expands
// enormously stops at the limit with memory to match.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "deflated.h"
#include "child_process.h"
#include "failure_assertions.h"
#include "http/codings.h"

#ifdef SCRAPER_HAVE_BROTLI
#include <brotli/encode.h>
#endif
#ifdef SCRAPER_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

using base::ByteBuffer;

constexpr size_t kMiB = size_t{1} << 20;

// Text with enough variety to compress like a page, long enough to take
// several output pieces and to move the output from the heap to a mapping.
std::string samplePage(size_t size) {
  static const char* const kWords[] = {"<div>", "<a href=\"/x\">", "link", "</a>", "text ",
                                       "\u00e9t\u00e9 ", "\n", "</div>", "<p>", "1234 "};
  std::string page;
  // A fixed seed makes the text the same on every run. The arithmetic wraps modulo 2^32, and the
  // word is picked from the upper bits because the low bits of such a generator repeat in short
  // cycles.
  uint32_t state = 12345;
  while (page.size() < size) {
    state = state * 1103515245 + 12345;
    page += kWords[(state >> 16) % 10];
  }
  // The cut to the exact size may fall inside a word or a two-byte character, which is harmless as
  // the tests compare bytes.
  page.resize(size);
  return page;
}


using testsupport::gzipOf;
using testsupport::rawDeflateOf;
using testsupport::zlibOf;

#ifdef SCRAPER_HAVE_BROTLI
std::string brotliOf(std::string_view data) {
  // `size` goes in as the room in `out` and comes back as the number of bytes written, which is
  // why `out` is resized to it afterwards.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}
#endif

#ifdef SCRAPER_HAVE_ZSTD
// The buffer starts at the worst-case size for this input, so compression can't run out of room,
// and is then cut to what was written.
std::string zstdOf(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// A frame that announces a window of 2^windowLog bytes. The input goes in by
// pieces, so the compressor never learns its size and can't shrink the window
// to fit it.
std::string zstdWithWindow(std::string_view data, int windowLog) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
  // The loops below end only when all input is taken and all output flushed, so the buffer must
  // have room for the entire frame. The extra 4096 bytes leave slack over the bound, which is
  // meant for compressing in one call.
  std::string out(ZSTD_compressBound(data.size()) + 4096, '\0');
  ZSTD_outBuffer into{out.data(), out.size(), 0};
  for (size_t at = 0; at < data.size(); at += 65536) {
    const std::string_view piece = data.substr(at, 65536);
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    while (in.pos < in.size) ZSTD_compressStream2(context, &into, &in, ZSTD_e_continue);
  }
  ZSTD_inBuffer none{nullptr, 0, 0};
  // ZSTD_e_end returns how much is still to be flushed, so the call is repeated until it returns 0
  // and the frame is closed.
  while (ZSTD_compressStream2(context, &into, &none, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(context);
  out.resize(into.pos);
  return out;
}
#endif

// Puts the coded bytes in a ByteBuffer for decodeBody to take over, so callers can decode the same
// string again. A refusal reaches the caller as an exception.
ByteBuffer decoded(std::string_view coded, std::string_view encoding,
                   size_t limit = http::kDefaultMaxDecodedBytes) {
  return http::decodeBody(ByteBuffer(coded), encoding, http::DecodeLimits{limit});
}

// `encode` is a plain function pointer, so a lambda can stand in a row only if it captures
// nothing.
struct CodingRow {
  const char* name;  // the Content-Encoding value
  std::string (*encode)(std::string_view);
};

// gzip and deflate are always present, while br and zstd depend on the build. Tests that loop over
// these rows therefore cover just the codings compiled in. "deflate" here means the zlib-wrapped
// form; tests that want the bare one add a row for it.
std::vector<CodingRow> everyCoding() {
  std::vector<CodingRow> rows = {{"gzip", gzipOf}, {"deflate", zlibOf}};
#ifdef SCRAPER_HAVE_BROTLI
  rows.push_back({"br", brotliOf});
#endif
#ifdef SCRAPER_HAVE_ZSTD
  rows.push_back({"zstd", zstdOf});
#endif
  return rows;
}

// The whole string is compared, so the order of the names counts as well as their presence.
TEST(HttpCodings, AcceptEncodingListsWhatIsBuiltIn) {
  std::string expected = "gzip, deflate";
#ifdef SCRAPER_HAVE_BROTLI
  expected += ", br";
#endif
#ifdef SCRAPER_HAVE_ZSTD
  expected += ", zstd";
#endif
  EXPECT_EQ(http::acceptEncodingValue(), expected);
}

TEST(HttpCodings, EveryCodingRoundTrips) {
  // One byte, and 1.5 MiB to make the output grow through several pieces.
  const std::string pages[] = {"x", samplePage(3 * kMiB / 2)};
  std::vector<CodingRow> rows = everyCoding();
  // Both forms arrive under one name, so the decoder has to tell them apart from the bytes
  // themselves.
  rows.push_back({"deflate", rawDeflateOf});  // a bare deflate stream under the same name
  rows.push_back({"X-GZip", gzipOf});
  for (const CodingRow& row : rows) {
    for (const std::string& page : pages) {
      SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(page.size()) + " bytes");
      // Compared inside EXPECT_TRUE so that a mismatch doesn't print 1.5 MiB of text twice.
      EXPECT_TRUE(decoded(row.encode(page), row.name) == page);
    }
  }
}

TEST(HttpCodings, SeveralCodingsAreUndoneLastFirst) {
  const std::string page = samplePage(100000);
  struct Row {
    std::string encoding;
    std::string coded;
  };
  // Content-Encoding lists codings in the order they were applied, so "deflate, gzip" is built as
  // gzipOf(zlibOf(page)) and gzip must come off first. The third row adds mixed case, tabs, an
  // empty item and an identity, none of which may change the result.
  std::vector<Row> rows = {
      {"deflate, gzip", gzipOf(zlibOf(page))},
      {"gzip,deflate", rawDeflateOf(gzipOf(page))},
      {" GZIP ,\tidentity ,, Deflate\t", zlibOf(gzipOf(page))},
      {"gzip, gzip, gzip", gzipOf(gzipOf(gzipOf(page)))},
  };
#if defined(SCRAPER_HAVE_BROTLI) && defined(SCRAPER_HAVE_ZSTD)
  rows.push_back({"br, zstd, gzip", gzipOf(zstdOf(brotliOf(page)))});
  rows.push_back({"zstd, Br", brotliOf(zstdOf(page))});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.encoding);
    EXPECT_TRUE(decoded(row.coded, row.encoding) == page);
  }
}

// gzip members and zstd frames may follow one another, and their outputs are joined. The deflate
// and br decoders refuse bytes after their stream instead, as the tests of corrupt streams show.
TEST(HttpCodings, StreamsOneAfterAnotherInOneBody) {
  const std::string first = samplePage(70000);
  const std::string second = "and the rest";
  EXPECT_TRUE(decoded(gzipOf(first) + gzipOf(second), "gzip") == first + second);
#ifdef SCRAPER_HAVE_ZSTD
  EXPECT_TRUE(decoded(zstdOf(first) + zstdOf(second), "zstd") == first + second);
#endif
}

TEST(HttpCodings, IdentityAndNoCodingHandTheBodyBack) {
  for (const char* encoding : {"", "identity", " Identity , IDENTITY ", ",", " "}) {
    SCOPED_TRACE(encoding);
    ByteBuffer body(samplePage(5000));
    // The address is taken before the move. Finding the same one afterwards proves that the buffer
    // itself was handed back, with no copy made.
    const char* bytes = body.data();
    const ByteBuffer out = http::decodeBody(std::move(body), encoding, {});
    EXPECT_EQ(out.data(), bytes);
    EXPECT_EQ(out.size(), 5000u);
  }
}

// A body of no bytes is accepted as empty under a known coding, though a stream that starts and
// then breaks off is an error.
TEST(HttpCodings, EmptyBodyStaysEmpty) {
  for (const CodingRow& row : everyCoding()) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(decoded("", row.name).empty());
  }
}

TEST(HttpCodings, UnknownCodingsAreRefusedBeforeAnyDecoding) {
  struct Row {
    const char* encoding;
    const char* message;
  };
  const Row rows[] = {
      {"compress", "unsupported content coding: compress"},
      {"gzip, x-foo ", "unsupported content coding: x-foo"},
      // The unknown name is reported even though the gzip stream is garbage.
      {" snappy\t, gzip", "unsupported content coding: snappy"},
      {"gzip;q=1", "unsupported content coding: gzip;q=1"},
#ifndef SCRAPER_HAVE_BROTLI
      {"br", "unsupported content coding: br"},
#endif
#ifndef SCRAPER_HAVE_ZSTD
      {"zstd", "unsupported content coding: zstd"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.encoding);
    // The bytes are no valid stream in any coding, so a decoder that started work before checking
    // all the names would fail with another message. The empty body below shows that the names are
    // checked even when there is nothing to decode.
    EXPECT_FAILURE(decoded("not a stream", row.encoding), "ProtocolError", row.message);
    EXPECT_FAILURE(decoded("", row.encoding), "ProtocolError", row.message);
  }
}

TEST(HttpCodings, CorruptStreamsNameTheCodingAndTheReason) {
  const std::string page = samplePage(20000);
  const std::string gzip = gzipOf(page);
  std::string badCrc = gzip;
  // A gzip stream ends with four bytes of checksum and four of length, so the fifth byte from the
  // end is the last of the checksum. Changing one bit there leaves the compressed data and the
  // length intact.
  badCrc[badCrc.size() - 5] ^= 1;
  struct Row {
    const char* name;
    std::string coded;
    const char* encoding;
    std::string message;
  };
  // Cutting 4 bytes from the gzip stream removes just the length field, so all the text can be
  // decoded and the stream must still be refused. Junk after gzip is read as the header of another
  // member, hence the header message, while after zlib it is data past the end. Four 0xff bytes
  // are no zlib header, so they are read as bare deflate, where both block type bits set is
  // invalid.
  std::vector<Row> rows = {
      {"gzip garbage", "not gzip at all", "gzip", "corrupt gzip stream: incorrect header check"},
      {"gzip cut short", gzip.substr(0, gzip.size() / 2), "gzip",
       "corrupt gzip stream: unexpected end of stream"},
      {"gzip without its trailer", gzip.substr(0, gzip.size() - 4), "gzip",
       "corrupt gzip stream: unexpected end of stream"},
      {"gzip checksum", badCrc, "gzip", "corrupt gzip stream: incorrect data check"},
      {"gzip then garbage", gzip + "junk", "gzip", "corrupt gzip stream: incorrect header check"},
      {"zlib cut short", zlibOf(page).substr(0, 100), "deflate",
       "corrupt deflate stream: unexpected end of stream"},
      {"zlib then garbage", zlibOf(page) + "junk", "deflate",
       "corrupt deflate stream: data after the end of the stream"},
      {"raw deflate cut short", rawDeflateOf(page).substr(0, 100), "deflate",
       "corrupt deflate stream: unexpected end of stream"},
      {"deflate garbage", "\xff\xff\xff\xff", "deflate", "corrupt deflate stream: invalid block type"},
      // The inner coding fails once the outer one has been undone.
      {"inner gzip garbage", zlibOf("no gzip inside"), "gzip, deflate",
       "corrupt gzip stream: incorrect header check"},
  };
#ifdef SCRAPER_HAVE_BROTLI
  const std::string br = brotliOf(page);
  rows.push_back({"br cut short", br.substr(0, br.size() / 2), "br", "corrupt br stream: unexpected end of stream"});
  rows.push_back({"br then garbage", br + "junk", "br", "corrupt br stream: data after the end of the stream"});
  // The name in brackets is the brotli library's own name for the error, so this row depends on
  // its wording.
  rows.push_back({"br garbage", std::string(8, '\xff'), "br",
                  "corrupt br stream: invalid data (PADDING_2)"});
#endif
#ifdef SCRAPER_HAVE_ZSTD
  const std::string zstd = zstdOf(page);
  rows.push_back({"zstd cut short", zstd.substr(0, zstd.size() / 2), "zstd",
                  "corrupt zstd stream: unexpected end of stream"});
  // Another frame may follow the first, so the junk is judged as the start of a frame and gives
  // the same message as a body that is garbage from the outset.
  rows.push_back({"zstd then garbage", zstd + "junk", "zstd", "corrupt zstd stream: Unknown frame descriptor"});
  rows.push_back({"zstd garbage", "not zstd", "zstd", "corrupt zstd stream: Unknown frame descriptor"});
  // A window past 8 MiB would make the decoder itself hold that much.
  rows.push_back({"zstd 16 MiB window", zstdWithWindow(samplePage(9 * kMiB), 24), "zstd",
                  "corrupt zstd stream: Frame requires too much memory for decoding"});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FAILURE(decoded(row.coded, row.encoding), "ProtocolError", row.message);
  }
}

#ifdef SCRAPER_HAVE_ZSTD
// The accepted edge of the window limit: 2^23 bytes is exactly 8 MiB, while a log of 24, or 16
// MiB, is refused above. The page is 9 MiB, longer than the window, so the decoder has to move
// past one full window.
TEST(HttpCodings, ZstdWindowOfEightMiBIsAccepted) {
  const std::string page = samplePage(9 * kMiB);
  EXPECT_TRUE(decoded(zstdWithWindow(page, 23), "zstd") == page);
}
#endif

TEST(HttpCodings, DecodedSizeIsBoundedByTheLimit) {
  const std::string page = samplePage(kMiB + 12345);
  for (const CodingRow& row : everyCoding()) {
    SCOPED_TRACE(row.name);
    const std::string coded = row.encode(page);
    // The limit is inclusive: a page of 1060921 bytes passes with that limit and fails with
    // 1060920. The limit of 1000 below is overrun early in the output rather than at its last
    // byte.
    EXPECT_TRUE(decoded(coded, row.name, page.size()) == page);
    EXPECT_FAILURE(decoded(coded, row.name, page.size() - 1), "ProtocolError",
                   "decoded body exceeds the limit of " + std::to_string(page.size() - 1) +
                       " bytes (--max-size)");
    EXPECT_FAILURE(decoded(coded, row.name, 1000), "ProtocolError",
                   "decoded body exceeds the limit of 1000 bytes (--max-size)");
  }
  // The limit counts each coding's output, the outer ones' too.
  EXPECT_FAILURE(decoded(gzipOf(gzipOf(page)), "gzip, gzip", gzipOf(page).size() - 1), "ProtocolError",
                 "decoded body exceeds the limit of " + std::to_string(gzipOf(page).size() - 1) +
                     " bytes (--max-size)");
}

// A gzip stream of `mebibytes` MiB of zeros, made without ever holding them:
// after a full flush the compressor starts afresh, so from the second MiB on
// each compresses to the same bytes, which are written again and again. The
// trailer's checksum is combined from the checksum of one MiB.
std::string gzipOfZeros(size_t mebibytes) {
  const std::string zeros(kMiB, '\0');
  z_stream z{};
  // Negative window bits ask for bare deflate with no header or trailer, because this function
  // writes the gzip ones itself.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(64 * 1024, '\0');
  auto compress = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A good call may return Z_OK or, when finishing, Z_STREAM_END, so just the stream error is
    // ruled out. The next check makes sure that 64 KiB of output was enough for all the input to
    // be taken.
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
    return out.substr(0, out.size() - z.avail_out);
  };
  const std::string first = compress(zeros, Z_FULL_FLUSH);
  const std::string repeated = compress(zeros, Z_FULL_FLUSH);
  // A third MiB is compressed just to confirm that the output has settled, since the stream below
  // relies on repeating these bytes.
  EXPECT_EQ(compress(zeros, Z_FULL_FLUSH), repeated);
  // Finishing with no input yields the closing block, which has to follow the last repeated MiB.
  const std::string last = compress("", Z_FINISH);
  deflateEnd(&z);

  // The length is passed because the header contains zero bytes, at which a plain C string would
  // end.
  std::string stream("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  // `mebibytes` must be at least 1, or the unsigned subtraction wraps. The sum is the exact final
  // size, header and trailer included, so appending never reallocates.
  stream.reserve(10 + first.size() + (mebibytes - 1) * repeated.size() + last.size() + 8);
  stream += first;
  for (size_t i = 1; i < mebibytes; ++i) stream += repeated;
  stream += last;
  const uLong oneMiB = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kMiB);
  uLong crc = oneMiB;
  // crc32_combine gives the checksum of two joined blocks from their two checksums and the length
  // of the second, so the zeros need not be read again for each MiB.
  for (size_t i = 1; i < mebibytes; ++i) crc = crc32_combine(crc, oneMiB, kMiB);
  const uint64_t size = mebibytes * kMiB;
  // Checksum, then length, each as its low 32 bits with the lowest byte first. For 10 GiB the
  // length is 10737418240, which leaves 2147483648 modulo 2^32 and is written as 00 00 00 80.
  for (uint64_t word : {uint64_t{crc}, size}) {
    for (int shift = 0; shift < 32; shift += 8) stream += static_cast<char>((word >> shift) & 0xff);
  }
  return stream;
}

// The peak resident size of this process in KiB, from the kernel's high-water
// mark, which a write of "5" to clear_refs sets back to the present size.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Six characters are the length of "VmHWM:". stol then skips the blanks and stops at the unit.
    // Without such a line the result is -1, which the caller has to check for.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The temporary stream is flushed and closed at the end of the statement, so the mark has been
// reset by the time this returns.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Tries the generator at a small size, with one first block and two repeated ones, so that a
// failure in the test below can't be blamed on a malformed stream.
TEST(HttpCodings, ZerosStreamIsAValidGzipStream) {
  EXPECT_TRUE(decoded(gzipOfZeros(3), "gzip") == std::string(3 * kMiB, '\0'));
}

TEST(HttpCodings, BombStopsAtTheLimitWithBoundedMemory) {
  // 10 GiB of zeros in about 10 MB: never decoded past the 16 MiB limit.
  constexpr size_t kLimit = 16 * kMiB;
  // Runs in a child so that memory used by earlier tests doesn't blur the measurement. The child
  // reports through its exit status, and each way to fail has its own number.
  const int status = testsupport::runInChild([] {
    ByteBuffer bomb(gzipOfZeros(10 * 1024));
    if (bomb.size() < 9'000'000 || bomb.size() > 12'000'000) return 10;
    // Reset after the bomb is built, so that neither building it nor the bomb itself counts as
    // growth.
    resetPeakResident();
    const long before = peakResidentKiB();
    try {
      http::decodeBody(std::move(bomb), "gzip", http::DecodeLimits{kLimit});
      return 11;
    } catch (const base::ProtocolError& error) {
      if (error.message() != "decoded body exceeds the limit of 16777216 bytes (--max-size)") return 12;
    }
    const long grown = peakResidentKiB() - before;
    // `before` is -1 when the mark can't be read, and that must not pass. Growth has to stay under
    // 65536 KiB, or 64 MiB, which leaves room for the 16 MiB of output allowed and for buffers,
    // but not for the 10 GiB.
    return before > 0 && grown < 64 * 1024 ? 0 : 13;
  }, 60000);
  EXPECT_EQ(status, 0) << "10: bomb size, 11: no failure, 12: other message, 13: memory grew by 64 MiB or more";
}

// The bytes of `coded` fed to a BodyDecoder `pieceSize` at a time; the
// largest piece it handed on goes to `largest`.
std::string decodedInPieces(std::string_view coded, std::string_view encoding, size_t pieceSize,
                            size_t* largest = nullptr, size_t limit = http::kDefaultMaxDecodedBytes) {
  std::string out;
  http::BodyDecoder decoder(encoding, http::DecodeLimits{limit}, [&](std::string_view piece) {
    // The sink joins the pieces by copying them. `largest` is only ever raised, so the caller has
    // to start it at zero.
    out.append(piece);
    if (largest != nullptr) *largest = std::max(*largest, piece.size());
  });
  // substr shortens the last piece to what is left. An empty input feeds nothing and goes straight
  // to finish.
  for (size_t at = 0; at < coded.size(); at += pieceSize) decoder.feed(coded.substr(at, pieceSize));
  // A stream cut short can be told from one still arriving only here, when the decoder learns that
  // no more input will come.
  decoder.finish();
  return out;
}

TEST(HttpBodyDecoder, PiecesDecodeToWhatTheWholeDecodesTo) {
  const std::string page = samplePage(3 * kMiB / 2);
  std::vector<CodingRow> rows = everyCoding();
  rows.push_back({"deflate", rawDeflateOf});
  rows.push_back({"identity", [](std::string_view data) { return std::string(data); }});
  rows.push_back({"gzip, deflate", [](std::string_view data) { return zlibOf(gzipOf(data)); }});
  // Two gzip members, the first holding just 3 bytes, so that the change from one member to the
  // next is met while feeding pieces.
  rows.push_back({"gzip", [](std::string_view data) { return gzipOf(data.substr(0, 3)) + gzipOf(data.substr(3)); }});
  for (const CodingRow& row : rows) {
    const std::string coded = row.encode(page);
    // One byte and 7 bytes split headers and trailers across calls, while coded.size() feeds
    // everything at once.
    for (const size_t pieceSize : {size_t{1}, size_t{7}, size_t{65536}, coded.size()}) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(pieceSize));
      if (pieceSize == 1 && coded.size() > 200000) continue;  // byte by byte only where it is quick
      size_t largest = 0;
      // EXPECT_NO_THROW turns an unexpected exception into a failure of this row, and the
      // remaining rows still run.
      EXPECT_NO_THROW(EXPECT_TRUE(decodedInPieces(coded, row.name, pieceSize, &largest) == page));
      // This matters most for identity fed in one piece: the 1.5 MiB that go in at once must still
      // come out in pieces within the bound.
      EXPECT_LE(largest, http::kBodyPieceSize);
    }
  }
  // Small bodies byte by byte, so that every boundary is a piece boundary.
  const std::string small = samplePage(3000);
  for (const CodingRow& row : everyCoding()) {
    SCOPED_TRACE(std::string(row.name) + ", byte by byte");
    EXPECT_EQ(decodedInPieces(row.encode(small), row.name, 1), small);
  }
  EXPECT_EQ(decodedInPieces("", "gzip, br", 1), "");
}

// Whatever decodeBody refuses, a BodyDecoder refuses with the same failure.
TEST(HttpBodyDecoder, RefusesWhatTheWholeDecodingRefuses) {
  const std::string page = samplePage(20000);
  // The single byte "x" under deflate is too short to settle whether a zlib header follows, so the
  // refusal has to come once the input ends.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"not gzip at all", "gzip"}, {"\xff\xff\xff\xff", "deflate"}, {"x", "deflate"},
      {zlibOf("no gzip inside"), "gzip, deflate"}, {"abc", "compress"}, {"abc", "gzip, nonsense"}};
  for (const CodingRow& row : everyCoding()) {
    const std::string coded = row.encode(page);
    cases.emplace_back(coded.substr(0, coded.size() / 2), row.name);
    // One byte short loses just the end of the stream, which may be part of a trailer, so all the
    // text may already have come out before the failure.
    cases.emplace_back(coded.substr(0, coded.size() - 1), row.name);
    cases.emplace_back(coded + "junk", row.name);
  }
  std::string badCrc = gzipOf(page);
  badCrc[badCrc.size() - 5] ^= 1;
  cases.emplace_back(badCrc, "gzip");
  for (const auto& [coded, encoding] : cases) {
    SCOPED_TRACE(encoding + ", " + std::to_string(coded.size()) + " bytes");
    // The expected message comes from decodeBody rather than from a table, so the two ways of
    // decoding are held to each other. If decodeBody accepts the input, the case is reported as a
    // failure at once.
    std::string expected;
    try {
      decoded(coded, encoding);
      ADD_FAILURE() << "decodeBody took it";
    } catch (const base::ProtocolError& failure) {
      expected = failure.message();
    }
    // The same message is required for both sizes, so it may not depend on where the pieces happen
    // to be split.
    for (const size_t pieceSize : {size_t{1}, size_t{4096}}) {
      EXPECT_FAILURE(decodedInPieces(coded, encoding, pieceSize), "ProtocolError", expected);
    }
  }
}

TEST(HttpBodyDecoder, StopsAtTheLimitInEveryStage) {
  const std::string page = samplePage(kMiB);
  for (const CodingRow& row : everyCoding()) {
    SCOPED_TRACE(row.name);
    // The page is exactly 1 MiB, so a limit of 1048575 bytes must fail and one of 1048576 must
    // pass, the same inclusive edge that decodeBody has.
    EXPECT_FAILURE(decodedInPieces(row.encode(page), row.name, 4096, nullptr, kMiB - 1), "ProtocolError",
                   "decoded body exceeds the limit of " + std::to_string(kMiB - 1) + " bytes (--max-size)");
    EXPECT_TRUE(decodedInPieces(row.encode(page), row.name, 4096, nullptr, kMiB) == page);
  }
  // The outer coding's output counts too, not only what comes out last.
  EXPECT_FAILURE(decodedInPieces(zlibOf(gzipOf(page)), "gzip, deflate", 4096, nullptr, 1000), "ProtocolError",
                 "decoded body exceeds the limit of 1000 bytes (--max-size)");
}

}  // namespace
