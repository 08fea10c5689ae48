// The header table, method texts, the strict decimal parse and status codes.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "failure_assertions.h"
#include "http/httpcore.h"

namespace {

using http::HttpHeaderValues;

TEST(HttpHeaders, NamesAreNormalisedInBothModes) {
  for (const bool titleCase : {false, true}) {
    SCOPED_TRACE(titleCase ? "title case" : "lower case");
    const http::HttpHeaders h =
        http::newHttpHeaders(titleCase ? http::HeaderNames::titleCase : http::HeaderNames::lowerCase);
    http::set(*h, "Content-Type", "text/html");
    EXPECT_TRUE(http::hasKey(*h, "content-type"));
    EXPECT_TRUE(http::hasKey(*h, "CONTENT-TYPE"));
    // Only letter case is folded; an underscore and a dash remain different names.
    EXPECT_FALSE(http::hasKey(*h, "content_type"));
    ASSERT_EQ(h->table.size(), 1u);
    // The key is stored in the table's own form, not as it was written, and lookups bring their
    // argument to the same form. That is why any spelling finds it in either mode.
    EXPECT_EQ(h->table.begin()->first, titleCase ? "Content-Type" : "content-type");
    EXPECT_EQ(http::get(*h, "CoNtEnT-tYpE"), HttpHeaderValues{"text/html"});
  }
}

TEST(HttpHeaders, TitleCase) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  } rows[] = {
      {"mixed", "x-my-HEADER", "X-My-Header"},
      {"double dash", "a--b", "A--B"},
      {"leading underscore", "_x", "_x"},
      {"empty", "", ""},
      {"non ascii untouched", "\xc3\xa9-\xc3\xa9", "\xc3\xa9-\xc3\xa9"},
      {"trailing dash", "ab-", "Ab-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A letter is raised at the start and after each dash, and lowered elsewhere. Bytes outside
    // ASCII pass through unchanged, so UTF-8 sequences are not broken.
    EXPECT_EQ(http::toTitleCase(row.input), row.expected);
  }
  const http::HttpHeaders lower = http::newHttpHeaders();
  EXPECT_EQ(http::toCaseInsensitive(*lower, "X-My-HEADER"), "x-my-header");
}

TEST(HttpHeaders, SeveralValuesUnderOneName) {
  const http::HttpHeaders h = http::newHttpHeaders();
  http::add(*h, "Set-Cookie", "a=1");
  http::add(*h, "SET-COOKIE", "b=2");
  http::add(*h, "Other", "x");
  // Counts names, not values: three values were added under two names.
  EXPECT_EQ(http::len(*h), 2);
  EXPECT_EQ(http::get(*h, "set-cookie"), (HttpHeaderValues{"a=1", "b=2"}));
  // Turning a list of values into text gives the first value only, so a caller that needs all of
  // them has to walk the list.
  EXPECT_EQ(http::toString(http::get(*h, "set-cookie")), "a=1");

  http::set(*h, "set-cookie", "c=3");
  EXPECT_EQ(http::get(*h, "Set-Cookie"), HttpHeaderValues{"c=3"});
  http::set(*h, "set-cookie", HttpHeaderValues{"d", "e"});
  EXPECT_EQ(http::get(*h, "Set-Cookie"), (HttpHeaderValues{"d", "e"}));
}

std::vector<std::string> namesOf(const http::HttpHeadersObj& h) {
  std::vector<std::string> names;
  for (const auto& [name, values] : http::pairs(h)) names.push_back(name);
  return names;
}

TEST(HttpHeaders, NamesKeepTheOrderFirstAdded) {
  const http::HttpHeaders h = http::newHttpHeaders();
  // The last name is the second one again in another case, so it adds a value to alpha and takes
  // no new place in the order.
  for (const char* name : {"Zeta", "alpha", "Mid", "beta", "ALPHA"}) http::add(*h, name, "v");
  EXPECT_EQ(namesOf(*h), (std::vector<std::string>{"zeta", "alpha", "mid", "beta"}));
  http::set(*h, "MID", "replaced");  // keeps its place
  http::del(*h, "zeta");
  http::set(*h, "Zeta", "back");     // comes back last
  http::del(*h, "absent");
  EXPECT_EQ(namesOf(*h), (std::vector<std::string>{"alpha", "mid", "beta", "zeta"}));
  EXPECT_EQ(http::get(*h, "mid"), HttpHeaderValues{"replaced"});
  EXPECT_EQ(http::get(*h, "alpha"), (HttpHeaderValues{"v", "v"}));
  EXPECT_EQ(http::get(*h, "beta"), HttpHeaderValues{"v"});
}

// Lower-case names of 16 bytes that all share one std::hash value (the
// standard library's hash, fixed seed): the first 8 bytes are free, the last
// 8 are solved for by running its steps backwards.
std::vector<std::string> namesSharingTheStandardHash(size_t count) {
  constexpr uint64_t mul = 0xc6a4a7935bd1e995ULL;
  uint64_t inverse = mul;  // Newton's iteration for the inverse modulo 2^64
  // An odd number is its own inverse modulo 8, so the start is right in 3 bits. Each step doubles
  // that: 6, 12, 24, 48, 96, so five steps cover all 64.
  for (int i = 0; i < 5; ++i) inverse *= 2 - mul * inverse;
  // Applying it twice restores the value because the shift is more than half the width: the second
  // shift would move bits by 94 places, which leaves none.
  const auto shiftMix = [](uint64_t v) { return v ^ (v >> 47); };  // its own inverse
  const auto word = [](const std::string& s, size_t at) {
    uint64_t w = 0;
    // The first byte goes to the lowest place. The loop that appends the solved bytes takes them
    // out in the same order, so both must change together.
    for (size_t i = 0; i < 8; ++i) w |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return w;
  };
  const uint64_t start = 0xc70f6907ULL ^ (16 * mul);
  const uint64_t target = 0x123456789abcdef1ULL;  // the state after both words
  std::vector<std::string> names;
  for (uint64_t i = 0; names.size() < count; ++i) {
    std::string name(1, 'n');
    // The letter and seven digits make exactly 8 bytes as long as i stays below 9,000,000.
    name += std::to_string(1000000 + i);  // 8 free bytes
    const uint64_t afterFirst = (start ^ (shiftMix(word(name, 0) * mul) * mul)) * mul;
    // Undoing the last multiplication of the target and taking out the state after the first word
    // leaves what the second word must contribute; the next line undoes the mixing of that word
    // itself.
    const uint64_t mixed = (target * inverse) ^ afterFirst;
    const uint64_t last = shiftMix(mixed * inverse) * inverse;
    bool usable = true;
    for (int b = 0; b < 8; ++b) {
      const auto c = static_cast<char>(last >> (8 * b));
      // Capitals would be lowered by the table, which changes the hash and ends the collision. A
      // colon, CR or LF cannot be part of a header name. A candidate with any of these is dropped
      // and the next number tried.
      usable = usable && !(c >= 'A' && c <= 'Z') && c != ':' && c != '\r' && c != '\n';
      name += c;
    }
    if (usable) names.push_back(name);
  }
  return names;
}

// A server may send names that share one hash of the standard library's;
// the table must still take work in proportion to the names.
TEST(HttpHeaders, CollidingNamesCostWorkInProportionToTheirCount) {
  const std::vector<std::string> names = namesSharingTheStandardHash(8000);
  const size_t shared = std::hash<std::string>{}(names[0]);
  // Proves that the names do collide. With a standard library that hashes differently the test
  // stops here instead of passing without having tested anything.
  for (const std::string& n : names) ASSERT_EQ(std::hash<std::string>{}(n), shared);

  const auto workFor = [&names](size_t count) {
    // The counter runs on across tables, so the work of one run is the difference between two
    // readings.
    const int64_t before = http::HeaderTable::probesSoFar();
    const http::HttpHeaders h = http::newHttpHeaders();
    for (size_t i = 0; i < count; ++i) http::add(*h, names[i], "v");
    for (size_t i = 0; i < count; ++i) EXPECT_TRUE(http::hasKey(*h, names[i]));
    EXPECT_EQ(namesOf(*h).back(), names[count - 1]);
    return http::HeaderTable::probesSoFar() - before;
  };
  const int64_t small = workFor(2000);
  const int64_t large = workFor(8000);
  // Four times the names should cost about four times the probes; work that grew with the square
  // would cost sixteen times, so a bound of five separates the two.
  EXPECT_LT(large, 5 * small) << small << " probes for 2000 names, " << large << " for 8000";
  // 8000 additions and 8000 lookups make 16000 operations, which at fewer than 8 probes each on
  // average stay below 128000.
  EXPECT_LT(large, 8 * 2 * 8000);
}

TEST(HttpHeaders, AbsentNamesAndDeletion) {
  const http::HttpHeaders h = http::newHttpHeaders();
  http::set(*h, "Location", "/x");
  // Setting an empty list removes the name, so no name is left in the table without a value.
  http::set(*h, "LOCATION", HttpHeaderValues{});
  EXPECT_FALSE(http::hasKey(*h, "location"));
  EXPECT_EQ(http::len(*h), 0);
  // The default is a list with one empty value, not an empty list, so taking its text gives "".
  EXPECT_EQ(http::getOrDefault(*h, "location"), HttpHeaderValues{""});
  EXPECT_EQ(http::toString(http::getOrDefault(*h, "location")), "");
  EXPECT_EQ(http::getOrDefault(*h, "location", {"a", "b"}), (HttpHeaderValues{"a", "b"}));
  // The message shows the name in the table's own form, whatever case was asked for: x-missing
  // here, X-Missing in the title-case table below.
  EXPECT_FAILURE(http::get(*h, "X-Missing"), "KeyError", "key not found: x-missing");
  const http::HttpHeaders title = http::newHttpHeaders(http::HeaderNames::titleCase);
  EXPECT_FAILURE(http::get(*title, "x-missing"), "KeyError", "key not found: X-Missing");

  http::set(*h, "A", "1");
  http::del(*h, "a");
  http::del(*h, "never-there");
  EXPECT_EQ(http::len(*h), 0);
}

TEST(HttpHeaders, IterationVisitsEveryNameOnceAndRefusesChanges) {
  const http::HttpHeaders h = http::newHttpHeaders();
  http::add(*h, "A", "1");
  http::add(*h, "B", "2");
  http::add(*h, "b", "3");
  std::set<std::string> seen;
  size_t values = 0;
  for (const auto& [name, list] : http::pairs(*h)) {
    EXPECT_TRUE(seen.insert(name).second);
    values += list.size();
  }
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(values, 3u);

  // The name added is already in the table, so a further value under a known name counts as a
  // change too.
  EXPECT_FAILURE(for (const auto& entry : http::pairs(*h)) http::add(*h, entry.first, "x"),
                 "AssertionDefect", "the header table was changed while it was being iterated");
  // The failure left the loop early; the table must take changes again after that, not only after
  // a loop that ran to its end.
  http::add(*h, "c", "after the loop is fine");
  EXPECT_EQ(http::len(*h), 3);
}

TEST(HttpMethods, Texts) {
  const std::pair<http::HttpMethod, const char*> rows[] = {
      {http::HttpMethod::httpHead, "HEAD"},     {http::HttpMethod::httpGet, "GET"},
      {http::HttpMethod::httpPost, "POST"},     {http::HttpMethod::httpPut, "PUT"},
      {http::HttpMethod::httpDelete, "DELETE"}, {http::HttpMethod::httpTrace, "TRACE"},
      {http::HttpMethod::httpOptions, "OPTIONS"}, {http::HttpMethod::httpConnect, "CONNECT"},
      {http::HttpMethod::httpPatch, "PATCH"},
  };
  int ordinal = 0;
  for (const auto& [method, text] : rows) {
    SCOPED_TRACE(text);
    // The rows stand in the order of the enumeration, starting at 0, so a row out of place fails
    // here even when its text is right.
    EXPECT_EQ(static_cast<int>(method), ordinal++);
    EXPECT_EQ(http::toString(method), text);
  }
}

TEST(HttpStrictInt, ParsesAndRefuses) {
  struct Row {
    // Underscores are skipped once a digit has been read, even doubled or at the end, but not
    // before the first digit or right after a sign. Bad syntax quotes the text in its message,
    // while a number that is too large gets the range message.
    const char* name;
    std::string text;
    int64_t value;           // when message is empty
    const char* message;     // ValueError message, or "" for success
  } rows[] = {
      {"plain", "42", 42, ""},
      {"plus", "+7", 7, ""},
      {"minus zero", "-0", 0, ""},
      {"negative", "-15", -15, ""},
      {"underscores", "1__2", 12, ""},
      {"trailing underscore", "12_", 12, ""},
      {"thousands", "1_000_000", 1000000, ""},
      {"leading zeros", "007", 7, ""},
      {"largest", "9223372036854775807", INT64_MAX, ""},
      {"smallest", "-9223372036854775808", INT64_MIN, ""},
      {"leading underscore", "_1", 0, "invalid integer: _1"},
      {"empty", "", 0, "invalid integer: "},
      {"sign alone", "-", 0, "invalid integer: -"},
      {"leading blank", " 1", 0, "invalid integer:  1"},
      {"trailing blank", "1 ", 0, "invalid integer: 1 "},
      {"hexadecimal", "0x10", 0, "invalid integer: 0x10"},
      {"two signs", "+-1", 0, "invalid integer: +-1"},
      {"underscore after sign", "-_1", 0, "invalid integer: -_1"},
      {"one beyond largest", "9223372036854775808", 0, "Parsed integer outside of valid range"},
      {"one beyond smallest", "-9223372036854775809", 0, "Parsed integer outside of valid range"},
      {"far beyond", "100000000000000000000000", 0, "Parsed integer outside of valid range"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty message marks a row that must parse. The smallest value needs care in the parser,
    // as its magnitude, 9223372036854775808, does not fit a positive int64_t.
    if (std::string(row.message).empty()) {
      EXPECT_EQ(http::parseStrictInt(row.text), row.value);
    } else {
      EXPECT_FAILURE(http::parseStrictInt(row.text), "ValueError", row.message);
    }
  }
}

TEST(HttpStatusCode, ReadsTheFirstThreeBytes) {
  // The rows fix the order of the checks. Fewer than three bytes fail first, then a prefix that is
  // not a number, such as 20x, then the range. So "-12 x" parses as -12 and fails only on the
  // range, and "2000" gives 200.
  struct Row {
    const char* name;
    std::string status;
    int64_t value;
    const char* type;  // failure type, or "" for success
    const char* message;
  } rows[] = {
      {"ok", "200 OK", 200, "", ""},
      {"not found", "404 Not Found", 404, "", ""},
      {"code alone", "301", 301, "", ""},
      {"zero", "000 x", 0, "", ""},
      {"no blank after code", "2000", 200, "", ""},
      {"too large", "600 Odd", 0, "RangeDefect", "value out of range: 600 notin 0 .. 599"},
      {"negative", "-12 x", 0, "RangeDefect", "value out of range: -12 notin 0 .. 599"},
      {"letter in code", "20x OK", 0, "ValueError", "invalid integer: 20x"},
      {"empty", "", 0, "ProtocolError", "status line without a status code: ``"},
      {"two bytes", "20", 0, "ProtocolError", "status line without a status code: `20`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (std::string(row.type).empty()) {
      EXPECT_EQ(http::code(row.status), row.value);
    } else {
      // The view ends where the text does, so the sanitizers catch any read past it.
      const std::string exact = row.status;
      EXPECT_FAILURE(http::code(std::string_view(exact.data(), exact.size())), row.type,
                     row.message);
    }
  }
}

TEST(HttpStatusCode, Classes) {
  struct Row {
    int64_t code;
    bool client, server;
  } rows[] = {{399, false, false}, {400, true, false}, {499, true, false},
              {500, false, true},  {599, false, true}, {200, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(http::is4xx(row.code), row.client);
    EXPECT_EQ(http::is5xx(row.code), row.server);
  }
}

}  // namespace
