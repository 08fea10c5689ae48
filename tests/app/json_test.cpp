// JSON strings: exact escapes and replacements for hand-picked inputs, and
// random byte strings decoded back and compared with a reference that
// replaces ill-formed bytes by decoding code points arithmetically.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "app/json.h"

namespace {

// The UTF-8 form of U+FFFD. The expected strings hold one of these for each refused byte, not one
// per broken sequence, so the two bytes E2 82 at the end of input become two of them.
const std::string kFffd = "\xEF\xBF\xBD";

// Starts from an empty string, so the result is the literal alone with both its quotes.
std::string jsonString(std::string_view bytes) {
  std::string out;
  app::appendJsonString(out, bytes);
  return out;
}

// Encodes by value alone and does not refuse surrogates, so callers must keep them out. U+20AC
// takes the three-byte branch: 0x20AC >> 12 is 2, giving E2; the middle six bits are 0x02, giving
// 82; the low six are 0x2C, giving AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// `bytes` with every byte that does not start a well-formed sequence, and is
// not inside one, replaced by U+FFFD: decode the code point the lead byte
// announces, then refuse short forms, surrogates and values past U+10FFFF.
std::string replaceIllFormed(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    // Plain char may be signed, in which case bytes from 0x80 up would compare as negative and
    // pass for ASCII.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    // Zero marks a byte that cannot lead: a continuation byte (80 to BF) or F8 and above. C0, C1
    // and F5 to F7 do get a length here and are refused later by the value they decode to.
    const size_t length = lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
    // The bound is part of `ok`, so the loop below never reads past the end when a sequence is cut
    // short.
    bool ok = length != 0 && i + length <= bytes.size();
    // Keeps the payload bits of the lead: five, four or three of them. For length 0 the value is
    // meaningless, but `ok` is already false.
    uint32_t cp = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; ok && k < length; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      // Stops at the first byte that is not of the form 10xxxxxx; `cp` is then not used.
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and E0 9F BF
    // to 0x7FF, below 0x800, so both are refused as overlong.
    const uint32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (ok && cp >= shortest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += kFffd;
      // Moves on by one byte only, whatever length the lead announced, so the bytes after it are
      // judged afresh. F0 9F 98 followed by A gives three replacements, and the A survives.
      ++i;
    }
  }
  return out;
}

// The bytes a JSON string literal stands for, or nothing when `json` is not
// exactly one literal of the escapes a writer of JSON may use. A raw DEL is
// refused too: JSON allows it, but the writer promises to escape it.
std::optional<std::string> decodeJsonString(std::string_view json) {
  // The size check comes first so that a lone quote cannot serve as both the opening and the
  // closing one.
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  json = json.substr(1, json.size() - 2);
  std::string out;
  for (size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    // With the outer quotes gone, a bare quote here means the literal ended early, for instance
    // because two literals were written.
    if (c == '"' || c < 0x20 || c == 0x7F) return std::nullopt;
    if (c != '\\') {
      out += json[i];
      continue;
    }
    // A backslash in last place had escaped what was taken for the closing quote, so the literal
    // is not closed.
    if (++i == json.size()) return std::nullopt;
    switch (json[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // `i` stands on the u, so the fourth digit is at i + 4 and must still lie inside the
        // string.
        if (i + 4 >= json.size()) return std::nullopt;
        // Base 16 takes digits of either case; that the writer uses lowercase is pinned by the
        // table of exact escapes instead.
        const uint32_t cp = std::stoul(std::string(json.substr(i + 1, 4)), nullptr, 16);
        if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;  // never needed here
        appendUtf8(out, cp);
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// Compares whole literals byte for byte, without the decoder above, so an error there cannot hide
// one in the writer. Some inputs are split in two, as in "a\x7f" "b", because a hex escape would
// otherwise swallow the following b as another digit.
TEST(AppJson, EscapesAndReplacements) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  } rows[] = {
      {"empty", "", R"("")"},
      {"plain text", "Hello, world", R"("Hello, world")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"slash kept", "</a>", R"("</a>")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"space and tilde plain", " ~", R"(" ~")"},
      {"DEL", "a\x7f" "b", R"("a\u007fb")"},
      {"two-byte", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"three-byte", "\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
      {"four-byte", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"smallest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", "\"\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80\""},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\"\xED\x9F\xBF\xEE\x80\x80\""},
      {"U+FFFF and U+10FFFF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\""},
      {"stray continuation", "a\x80" "b", "\"a" + kFffd + "b\""},
      {"overlong two-byte", "\xC0\x80\xC1\xBF", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
      {"overlong three-byte", "\xE0\x9F\xBF", "\"" + kFffd + kFffd + kFffd + "\""},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", "\"" + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + "\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
      {"lead F5", "\xF5\x80\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
      {"FE and FF", "\xFE\xFF", "\"" + kFffd + kFffd + "\""},
      {"truncated at end", "x\xE2\x82", "\"x" + kFffd + kFffd + "\""},
      {"truncated before ASCII", "\xF0\x9F\x98" "A", "\"" + kFffd + kFffd + kFffd + "A\""},
      {"lead before quote", "\xC3\"", "\"" + kFffd + "\\\"\""},
      {"replacement itself kept", kFffd, "\"" + kFffd + "\""},
      {"long run then escape", "abcdefghijklmnop\nqrstuvwxyz", R"("abcdefghijklmnop\nqrstuvwxyz")"},
      {"escape inside a word", "abcde\"fghijklmnop", R"("abcde\"fghijklmnop")"},
      {"invalid byte inside a word", "abcdefghi\xFFjklmnop", "\"abcdefghi" + kFffd + "jklmnop\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(jsonString(row.input), row.expected);
  }
}

// The second call has empty input and must still add its pair of quotes, after the comma and
// without disturbing the earlier text.
TEST(AppJson, AppendsAfterWhatIsThere) {
  std::string out = "{\"text\":";
  app::appendJsonString(out, "a\tb");
  out += ',';
  app::appendJsonString(out, "");
  EXPECT_EQ(out, "{\"text\":\"a\\tb\",\"\"");
}

// Slides each special through 24 positions of plain text, so it meets every alignment within an
// eight-byte word three times over. At the last position no b follows, which puts the cut-short E2
// 82 at the very end of the input.
TEST(AppJson, SpecialBytesAtEveryOffsetOfLongRuns) {
  const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x1f", "\x7f", "\x80", "\xC3\xA9",
                                  "\xE2\x82"};
  for (const std::string& special : specials) {
    for (size_t at = 0; at < 24; ++at) {
      SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(special[0]))
                                      << " at " << at);
      const std::string input = std::string(at, 'a') + special + std::string(23 - at, 'b');
      // An empty optional never equals a string, so output that is not a single literal fails here
      // too.
      EXPECT_EQ(decodeJsonString(jsonString(input)), replaceIllFormed(input));
    }
  }
}

TEST(AppJson, RandomBytesComeBackWithIllFormedBytesReplaced) {
  // A fixed seed gives the same engine sequence on every run, so a failure can be repeated.
  std::mt19937 random(20240601);
  // Bytes drawn mostly from the interesting places: ASCII, the escapes, lead
  // and continuation bytes, so that well-formed and broken sequences mix.
  const std::string pool =
      std::string("aZ \"\\/\x01\x1f\x7f", 10) + std::string(1, '\0') +
      "\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xed\xee\xef\xf0\xf1\xf4\xf5\xff";
  // Both ends of the distribution's range are included, hence the size minus one.
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<size_t> length(0, 40);
  std::uniform_int_distribution<int> anyByte(0, 255);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const size_t n = length(random);
    for (size_t k = 0; k < n; ++k) {
      // Every fourth round draws from all 256 values, so bytes missing from the pool are tried as
      // well.
      input += round % 4 == 0 ? static_cast<char>(anyByte(random)) : pool[pick(random)];
    }
    const std::string json = jsonString(input);
    const std::optional<std::string> decoded = decodeJsonString(json);
    // Must stop the test on failure, since the optional is dereferenced below.
    ASSERT_TRUE(decoded.has_value()) << "not one JSON string: " << testing::PrintToString(json);
    // The reference leaves well-formed UTF-8 unchanged, so equality shows that the literal itself
    // is well formed, separately from what it decodes to.
    ASSERT_EQ(replaceIllFormed(json), json) << "not UTF-8: " << testing::PrintToString(input);
    ASSERT_EQ(*decoded, replaceIllFormed(input)) << testing::PrintToString(input);
  }
}

// Long strings come out whole: long mixed text, runs that grow six times
// over, and a run of sequences after a plain run of odd length.
TEST(AppJson, LongStringsOfEveryKindComeBackWhole) {
  std::mt19937 random(1225);
  const std::string pool = std::string("ab \"\\\x01\x7f", 7) + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xf5";
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::string mixed;
  while (mixed.size() < 20000) mixed += pool[pick(random)];
  // The plain run ends at an odd offset, so the four-byte sequences start at 4095, 4099 and so on,
  // and each one straddles a multiple of four.
  std::string plainThenSequences = std::string(4095, 'p');
  for (int k = 0; k < 3000; ++k) plainThenSequences += "\xF0\x9F\x98\x80";
  // The uniform inputs grow at different rates: 13000 quotes double to 26000 bytes, 13000 bytes of
  // 1F become 78000 as six-byte escapes, and 13001 bytes of FF triple to 39003, each plus the two
  // outer quotes.
  const std::string inputs[] = {mixed, std::string(13000, '"'), std::string(13000, '\x1f'),
                                std::string(13001, '\xff'), plainThenSequences};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(testing::Message() << "input of " << input.size() << " bytes starting "
                                    << testing::PrintToString(input.substr(0, 8)));
    const std::string json = jsonString(input);
    ASSERT_EQ(replaceIllFormed(json), json);
    EXPECT_EQ(decodeJsonString(json), replaceIllFormed(input));
  }
}

TEST(AppJson, WellFormedTextRoundTrips) {
  std::mt19937 random(7);
  // Two of the four values choose ASCII, so about half the characters are one byte long and the
  // rest divide between the other two ranges.
  std::uniform_int_distribution<int> plane(0, 3);
  std::uniform_int_distribution<uint32_t> ascii(0, 0x7F), bmp(0x80, 0xFFFF), astral(0x10000, 0x10FFFF);
  for (int round = 0; round < 5000; ++round) {
    std::string input;
    for (int k = 0; k < 12; ++k) {
      uint32_t cp;
      switch (plane(random)) {
        case 0: case 1: cp = ascii(random); break;
        case 2: cp = bmp(random); break;
        default: cp = astral(random); break;
      }
      // Moves a surrogate down to C800 through CFFF, which are ordinary code points; left alone it
      // would be encoded as ill-formed bytes and replaced.
      if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x1000;
      appendUtf8(input, cp);
    }
    // Compares with the input itself rather than with the reference, so a replacement made in
    // valid text fails even if the reference shared the mistake.
    ASSERT_EQ(decodeJsonString(jsonString(input)), input) << testing::PrintToString(input);
  }
}

// Written in pieces, a string comes out as written whole, wherever the cuts
// fall: inside sequences, between a lead byte and its continuations, in runs
// of escapes.
TEST(AppJson, PiecesWriteWhatTheWholeWrites) {
  std::mt19937 random(20241225);
  const std::string pool =
      std::string("a\"\\\x01\x7f", 5) + "\x80\xbf\xc2\xdf\xe0\xa0\xed\x9f\xef\xf0\x90\xf4\x8f\xf5" +
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const size_t n = random() % 24;
    for (size_t k = 0; k < n; ++k) input += pool[pick(random)];
    std::string whole;
    // The one-call result is the yardstick; this test checks only that both ways of writing agree,
    // not that the bytes are right.
    app::appendJsonString(whole, input);

    std::string pieces = "x";  // appends after what is there
    app::JsonStringWriter writer;
    writer.begin(pieces);
    for (size_t at = 0; at < input.size();) {
      // Pieces are 0 to 4 bytes long, so empty ones occur and a four-byte sequence may be spread
      // over several calls. A zero leaves `at` where it is, and the next draw tries again.
      const size_t length = std::min(input.size() - at, random() % 5);
      writer.add(pieces, std::string_view(input).substr(at, length));
      at += length;
    }
    // A sequence still incomplete after the last piece can be judged broken only once the end is
    // known, so the comparison must wait for this call.
    writer.finish(pieces);
    ASSERT_EQ(pieces, "x" + whole) << testing::PrintToString(input);
  }
}

}  // namespace
