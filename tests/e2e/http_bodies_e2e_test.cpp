// What the command-line mode does with the body it receives: content codings
// undone (and bounded), and pages in other character sets read as UTF-8.
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deflated.h"
#include "loopback_peer.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::ProgramResult;

// Bodies are prepared byte by byte, compressed or in another character set, and served by a
// loopback peer or written to a temporary file; the program's decoded output is then compared as
// UTF-8 bytes. The peer gives its replies in the order they are listed, so the order of the URLs
// on the command line decides which body each one gets. What the peer received is read only after
// finish().
ProgramResult scraper(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{testsupport::scraperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testsupport::ProgramOptions options;
  options.timeoutMs = 60000;
  return testsupport::runProgram(argv, options);
}

using testsupport::gzipOf;

// A gzip stream of `megabytes` MiB of zeros, made one MiB at a time.
std::string gzipOfZeros(int megabytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char piece[1 << 16];
  for (int i = 0; i < megabytes; ++i) {
    // zlib declares next_in without const, hence the cast; deflate only reads the input. The same
    // block serves every round, so memory stays at one MiB plus the output.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    // Only the last block finishes the stream and writes its trailer. With zero megabytes the loop
    // never runs and the result is an empty string, not an empty gzip stream.
    const int flush = i + 1 == megabytes ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled piece may mean that more output is waiting, so deflate is called again
    // until it leaves room over.
    do {
      z.next_out = reinterpret_cast<Bytef*>(piece);
      z.avail_out = sizeof piece;
      deflate(&z, flush);
      out.append(piece, sizeof piece - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// Each header passed in must bring its own line end. The length counts the body as sent, so for a
// compressed body it is the compressed size.
std::string reply(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(CommandLineBodies, ACompressedBodyIsAskedForAndDecoded) {
  LoopbackPeer peer({{reply("Content-Encoding: gzip\r\n", gzipOf("<title>zipped</title>"))},
                     {reply("Content-Encoding: zip\r\n", "??")},
                     {reply("Content-Encoding: gzip\r\n", "not gzip at all")}});
  const std::string url = "http://" + peer.hostPort() + "/";
  // Both failing URLs are reported in order on standard error, and the good page before them is
  // still printed.
  const ProgramResult r = scraper({"-s", "title", "-f", "text", url, url + "2", url + "3"});
  EXPECT_EQ(r.out, "zipped\n");
  EXPECT_EQ(r.err, "scraper: " + url + "2: unsupported content coding: zip [ProtocolError]\n"
                   "scraper: " + url + "3: corrupt gzip stream: incorrect header check [ProtocolError]\n");
  peer.finish();
  ASSERT_FALSE(peer.requests().empty());
  EXPECT_NE(peer.requests()[0].bytes.find("\r\nAccept-Encoding: gzip, deflate"), std::string::npos)
      << peer.requests()[0].bytes;
}

// The limit is 16 MiB. The compressed body is far below it, so only a count of the decoded bytes
// can raise this error.
TEST(CommandLineBodies, ADecompressionBombFailsAtTheSizeLimit) {
  // 256 MiB of zeros in about 256 KiB.
  LoopbackPeer peer({{reply("Content-Encoding: gzip\r\n", gzipOfZeros(256))}});
  const std::string url = "http://" + peer.hostPort() + "/";
  const ProgramResult r = scraper({"--max-size", "16777216", url});
  EXPECT_EQ(r.err, "scraper: " + url +
                       ": decoded body exceeds the limit of 16777216 bytes (--max-size) [ProtocolError]\n");
  EXPECT_EQ(r.exitCode, 1);
}

// Here the 100000 bytes received are themselves over the limit, and the message differs from the
// one for decoded bytes.
TEST(CommandLineBodies, AReceivedBodyPastTheSizeLimitFails) {
  LoopbackPeer peer({{reply("", std::string(100000, 'x'))}});
  const std::string url = "http://" + peer.hostPort() + "/";
  const ProgramResult r = scraper({"--max-size", "1000", url});
  EXPECT_EQ(r.err, "scraper: " + url + ": body exceeds the limit of 1000 bytes (--max-size) [ProtocolError]\n");
  EXPECT_EQ(r.exitCode, 1);
}

TEST(CommandLineBodies, PagesInOtherCharacterSetsComeOutAsUtf8) {
  // Byte 0xE9 is é in ISO-8859-1 and must come out as the two UTF-8 bytes C3 A9.
  const std::string latin1 = "<title>caf\xe9</title>";
  LoopbackPeer peer({{reply("Content-Type: text/html; charset=ISO-8859-1\r\n", latin1)},
                     {reply("Content-Type: text/html\r\n", "<meta charset=shift_jis><title>\x93\xfa\x96\x7b</title>")}});
  const std::string url = "http://" + peer.hostPort() + "/";
  const ProgramResult r = scraper({"-s", "title", "-f", "text", url, url});
  EXPECT_EQ(r.out, "caf\xc3\xa9\n\xe6\x97\xa5\xe6\x9c\xac\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;

  testsupport::TempDir dir;
  // The length is given because the text contains zero bytes: 2 for the byte order mark and 16 for
  // eight two-byte characters.
  const std::string utf16 = dir.write("u16.html", std::string("\xff\xfe<\0b\0>\0\xe9\0<\0/\0b\0>\0", 18));
  const std::string plain = dir.write("latin.html", latin1);
  EXPECT_EQ(scraper({"-s", "b", "-f", "text", utf16}).out, "\xc3\xa9\n");
  // A file has no header: without a declaration, bytes that are not UTF-8
  // are windows-1252, as browsers read them, unless told otherwise.
  EXPECT_EQ(scraper({"-s", "title", "-f", "text", plain}).out, "caf\xc3\xa9\n");
  EXPECT_EQ(scraper({"-s", "title", "-f", "text", "--charset", "latin1", plain}).out, "caf\xc3\xa9\n");
  // Forced to UTF-8, the lone 0xE9 is malformed and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(scraper({"-s", "title", "-f", "text", "--charset", "utf-8", plain}).out, "caf\xef\xbf\xbd\n");
  // A byte order mark says more than the user's choice.
  EXPECT_EQ(scraper({"-s", "b", "-f", "text", "--charset", "shift_jis", utf16}).out, "\xc3\xa9\n");
  // A label no encoding has is a usage error: nothing is read.
  const ProgramResult unknown = scraper({"--charset", "klingon", plain});
  EXPECT_EQ(unknown.err, "scraper: unknown character set 'klingon' (see scraper --help)\n");
  EXPECT_EQ(unknown.exitCode, 2);
}

}  // namespace
