// Fields as written on the command line and in a fields file: what each
// gives, and where a bad one fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/fields.h"
#include "failure_assertions.h"

namespace {

// Rules of the form NAME=SELECTOR are parsed and compared part by part, and bad ones must fail
// with a column and the text of what was expected there. Parsed rules are then checked as a group
// for names that clash. A fields file in JSON goes through the same selector forms, and its errors
// name a line and column when the JSON itself is broken, or else the key or field at fault.
struct GoodRow {
  const char* text;
  const char* name;
  const char* selector;
  bool every;
  app::FieldTake take;
  const char* attribute;
};

TEST(Fields, FormsOfAField) {
  using app::FieldTake;
  // The first = ends the name, so later ones belong to the selector. A [] after the name asks for
  // every match and is not kept in the name. A :: inside a quoted value is part of the selector,
  // and the form after the last one is read in any case.
  const GoodRow rows[] = {
      {"title=h1", "title", "h1", false, FieldTake::text, ""},
      {"title=h1::text", "title", "h1", false, FieldTake::text, ""},
      {"links[]=a::url(href)", "links", "a", true, FieldTake::url, "href"},
      {"img=img::attr( data-src )", "img", "img", false, FieldTake::attribute, "data-src"},
      {"body=::html", "body", "", false, FieldTake::html, ""},
      {"inside=div > p::INNER", "inside", "div > p", false, FieldTake::inner, ""},
      {"self=", "self", "", false, FieldTake::text, ""},
      {"x=[data-a=b]", "x", "[data-a=b]", false, FieldTake::text, ""},
      {"q=[title=\"a::b\"]", "q", "[title=\"a::b\"]", false, FieldTake::text, ""},
      {"q=[title=\"a::html\"]::html", "q", "[title=\"a::html\"]", false, FieldTake::html, ""},
      {"Product name=.name", "Product name", ".name", false, FieldTake::text, ""},
  };
  for (const GoodRow& row : rows) {
    SCOPED_TRACE(row.text);
    const app::FieldRule rule = app::parseFieldRule(row.text);
    EXPECT_EQ(rule.name, row.name);
    EXPECT_EQ(rule.selector, row.selector);
    EXPECT_EQ(rule.every, row.every);
    EXPECT_EQ(rule.take, row.take);
    EXPECT_EQ(rule.attribute, row.attribute);
  }
}

struct BadRow {
  const char* text;
  int64_t column;
  const char* expected;
};

TEST(Fields, BadFieldsNameTheirColumn) {
  // Columns count from 1 over the whole text, name included. "title" has five characters, so the
  // missing = is at 6. An unknown :: form is reported at its first colon, but an unknown
  // pseudo-class at the name after its colon: 4 for t=a::foo, 5 for t=a:hover.
  const BadRow rows[] = {
      {"title", 6, "= between the name and the selector (NAME=SELECTOR)"},
      {"=h1", 1, "a field name"},
      {"[]=h1", 1, "a field name"},
      {"t=h1[", 6, "an identifier"},
      {"title=h1 >", 11, "a selector"},
      {"t=+ a", 3, "a selector inside the row, not + or ~"},
      {"t=a::foo", 4, "::text, ::attr(NAME), ::url(NAME), ::html or ::inner"},
      {"t=a::attr", 10, "(NAME)"},
      {"t=a::attr()", 11, "an attribute name"},
      {"t=a::html(x)", 10, "an end after ::html"},
      {"links[]=a::before", 10, "::text, ::attr(NAME), ::url(NAME), ::html or ::inner"},
      {"t=a:hover", 5, "a known pseudo-class"},
  };
  for (const BadRow& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      (void)app::parseFieldRule(row.text);
      // Without this, a bad field that was accepted would pass unnoticed.
      ADD_FAILURE() << "read";
    } catch (const app::FieldError& error) {
      EXPECT_EQ(error.column, row.column);
      EXPECT_EQ(error.expected, row.expected);
    }
  }
  EXPECT_FAILURE(app::parseFieldRule("t=a >"), "ValueError", "bad field at column 6: a selector");
}

TEST(Fields, NamesAreCheckedTogether) {
  const auto check = [](std::vector<const char*> texts) {
    std::vector<app::FieldRule> fields;
    for (const char* text : texts) fields.push_back(app::parseFieldRule(text));
    app::checkFieldNames(fields);
  };
  // Names are compared with case, so a and A can stand together.
  EXPECT_NO_THROW(check({"a=h1", "b[]=h2", "A=h3"}));
  try {
    // The [] is gone by the time names are compared, so the third field repeats the first. Its
    // index counts from 0, hence 2.
    check({"a=h1", "b=p", "a[]=h2"});
    ADD_FAILURE() << "accepted";
  } catch (const app::FieldNameError& error) {
    EXPECT_EQ(error.fieldIndex, 2u);
    EXPECT_EQ(error.expected, "a name not given before (\"a\" is)");
  }
  EXPECT_FAILURE(check({"source=h1"}), "ValueError",
                 "bad field at column 1: a name other than \"source\", which names the page");
}

TEST(Fields, FileKeepsTheOrderOfItsFields) {
  // The keys are not in alphabetical order, so a reader that sorts them would put alpha first and
  // fail here.
  const app::FieldsFile file = app::parseFieldsFile(R"json({
    "rows": "div.product",
    "fields": {"zeta": "h2", "alpha[]": "a::url(href)", "mid": "::attr(id)"}
  })json");
  // The checks that stop the test come before the optional is read and the fields are indexed.
  ASSERT_TRUE(file.rows.has_value());
  EXPECT_EQ(*file.rows, "div.product");
  ASSERT_EQ(file.fields.size(), 3u);
  EXPECT_EQ(file.fields[0].name, "zeta");
  EXPECT_EQ(file.fields[1].name, "alpha");
  EXPECT_TRUE(file.fields[1].every);
  EXPECT_EQ(file.fields[1].take, app::FieldTake::url);
  EXPECT_EQ(file.fields[2].name, "mid");
  EXPECT_EQ(file.fields[2].attribute, "id");
  EXPECT_FALSE(app::parseFieldsFile(R"({"fields": {"a": "b"}})").rows.has_value());
}

TEST(Fields, BadFilesSayWhatAndWhere) {
  struct Row {
    const char* text;
    const char* message;
  };
  // Inside a file the column of a bad selector counts from the start of that selector, not of the
  // line: "p >" has three characters, so the missing part is at 4. A key given twice is an error,
  // and neither value silently wins.
  const Row rows[] = {
      {"{\"rows\": \"a\",\n  \"fields\": {\"x\": \"b\",}}", "line 2, column 23: syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"", "line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"{\"fields\": {\"x\": \"b\"}} x", "line 1, column 24: syntax error while parsing value - invalid literal; last read: '\"b\"}} x'; expected end of input"},
      {"[1]", "expected an object: {\"rows\": SELECTOR, \"fields\": {NAME: SELECTOR, ...}}"},
      {"{\"rows\": 1, \"fields\": {}}", "\"rows\" must be a string: the selector of the rows"},
      {"{\"rows\": \"a\"}", "no \"fields\": expected {\"rows\": SELECTOR, \"fields\": {NAME: SELECTOR, ...}}"},
      {"{\"fields\": []}", "\"fields\" must be an object: {NAME: SELECTOR, ...}"},
      {"{\"fields\": {}}", "\"fields\" holds no field"},
      {"{\"fields\": {\"a\": 2}}", "field \"a\": the selector must be a string"},
      {"{\"fields\": {\"a\": \"p >\"}}", "field \"a\": bad selector at column 4: a selector"},
      {"{\"fields\": {\"a\": \"p::bogus\"}}", "field \"a\": bad selector at column 2: ::text, ::attr(NAME), ::url(NAME), ::html or ::inner"},
      {"{\"fields\": {\"\": \"p\"}}", "a field without a name"},
      {"{\"fields\": {\"a\": \"p\", \"a\": \"q\"}}", "the key \"a\" is given twice"},
      {"{\"field\": {\"a\": \"p\"}}", "unknown key \"field\": expected \"rows\" and \"fields\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_FAILURE(app::parseFieldsFile(row.text), "ValueError", row.message);
  }
}

}  // namespace
