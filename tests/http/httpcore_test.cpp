// The header table, method texts, the strict decimal parse and status codes.
#include <gtest/gtest.h>

#include <set>

#include "failure_assertions.h"
#include "http/httpcore.h"

namespace {

using http::HttpHeaderValues;

TEST(HttpHeaders, NamesAreNormalisedInBothModes) {
  for (const bool titleCase : {false, true}) {
    SCOPED_TRACE(titleCase ? "title case" : "lower case");
    const http::HttpHeaders h = http::newHttpHeaders(titleCase);
    http::set(*h, "Content-Type", "text/html");
    EXPECT_TRUE(http::hasKey(*h, "content-type"));
    EXPECT_TRUE(http::hasKey(*h, "CONTENT-TYPE"));
    EXPECT_FALSE(http::hasKey(*h, "content_type"));
    ASSERT_EQ(h->table.size(), 1u);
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
  EXPECT_EQ(http::len(*h), 2);
  EXPECT_EQ(http::get(*h, "set-cookie"), (HttpHeaderValues{"a=1", "b=2"}));
  EXPECT_EQ(http::toString(http::get(*h, "set-cookie")), "a=1");

  http::set(*h, "set-cookie", "c=3");
  EXPECT_EQ(http::get(*h, "Set-Cookie"), HttpHeaderValues{"c=3"});
  http::set(*h, "set-cookie", HttpHeaderValues{"d", "e"});
  EXPECT_EQ(http::get(*h, "Set-Cookie"), (HttpHeaderValues{"d", "e"}));
}

TEST(HttpHeaders, AbsentNamesAndDeletion) {
  const http::HttpHeaders h = http::newHttpHeaders();
  http::set(*h, "Location", "/x");
  http::set(*h, "LOCATION", HttpHeaderValues{});
  EXPECT_FALSE(http::hasKey(*h, "location"));
  EXPECT_EQ(http::len(*h), 0);
  EXPECT_EQ(http::getOrDefault(*h, "location"), HttpHeaderValues{""});
  EXPECT_EQ(http::toString(http::getOrDefault(*h, "location")), "");
  EXPECT_EQ(http::getOrDefault(*h, "location", {"a", "b"}), (HttpHeaderValues{"a", "b"}));
  EXPECT_FAILURE(http::get(*h, "X-Missing"), "KeyError", "key not found: x-missing");
  const http::HttpHeaders title = http::newHttpHeaders(true);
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

  EXPECT_FAILURE(for (const auto& entry : http::pairs(*h)) http::add(*h, entry.first, "x"),
                 "AssertionDefect", "the header table was changed while it was being iterated");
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
    EXPECT_EQ(static_cast<int>(method), ordinal++);
    EXPECT_EQ(http::toString(method), text);
  }
}

TEST(HttpStrictInt, ParsesAndRefuses) {
  struct Row {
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
    if (std::string(row.message).empty()) {
      EXPECT_EQ(http::parseStrictInt(row.text), row.value);
    } else {
      EXPECT_FAILURE(http::parseStrictInt(row.text), "ValueError", row.message);
    }
  }
}

TEST(HttpStatusCode, ReadsTheFirstThreeBytes) {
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
