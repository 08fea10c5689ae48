// Reference resolution: links as written in a page against the URL of the
// page, and the removal of "." and ".." segments on its own.
#include <gtest/gtest.h>

#include "http/resolve.h"

namespace {

// Feeds tables of references to the resolver and compares the resulting text exactly, so
// components that are absent and components that are empty stay distinct. The main table holds one
// base fixed and varies the reference; the next one varies the base. The last test calls the
// dot-segment step alone, with the path in the reference field, which separates a fault in that
// step from one in merging.
struct Row {
  const char* reference;
  const char* expected;
};

// A relative path replaces what follows the base path's last slash, then dot segments are removed:
// "../g" becomes "/b/c/../g" and then "/b/g". Climbing past the root stops there, so "../../../g"
// is still "/g". Dots after "?" or "#" are plain text and stay.
TEST(HttpResolve, GenericExamplesAgainstOneBase) {
  // ";p" belongs to the last path segment and disappears with it. "?q" survives just where the
  // reference has neither a path nor a query of its own.
  constexpr const char* kBase = "http://a/b/c/d;p?q";
  const Row rows[] = {
      // Normal references.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal references.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
      // Present but empty components are kept; absent ones are not made up.
      {"?", "http://a/b/c/d;p?"},
      {"#", "http://a/b/c/d;p?q#"},
      {"//", "http://"},
      {"//g/./x/../y?z", "http://g/y?z"},
      {"g:./h/../i", "g:/i"},
      // Text before a colon that is no scheme makes a relative path.
      {"1a:b", "http://a/b/c/1a:b"},
      {"a b:c", "http://a/b/c/a b:c"},
      {"./g:h", "http://a/b/c/g:h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    EXPECT_EQ(http::resolveReference(kBase, row.reference), row.expected);
  }
}

TEST(HttpResolve, BaseShapes) {
  struct BaseRow {
    const char* base;
    const char* reference;
    const char* expected;
  } rows[] = {
      {"http://a", "g", "http://a/g"},
      {"http://a", "../g", "http://a/g"},
      {"http://a", "?q", "http://a?q"},
      {"http://a", "", "http://a"},
      {"http://a/", "g", "http://a/g"},
      {"http://a/b#frag", "", "http://a/b"},
      {"http://a/b?q#frag", "#f", "http://a/b?q#f"},
      {"http://u:p@h:8080/a/b", "../c", "http://u:p@h:8080/c"},
      {"http://[::1]:80/a/b", "c", "http://[::1]:80/a/c"},
      {"http://a/b/c/../d", "", "http://a/b/c/../d"},
      {"http://a/b/c/../d", "e", "http://a/b/e"},
      {"urn:a:b", "c", "urn:c"},
      {"mailto:x@y", "#f", "mailto:x@y#f"},
      // Without an authority a path that starts "//" stays a path.
      {"foo:/a", "..//g", "foo:/.//g"},
      {"foo:a", "/..//g", "foo:/.//g"},
  };
  for (const BaseRow& row : rows) {
    SCOPED_TRACE(std::string(row.base) + " + " + row.reference);
    EXPECT_EQ(http::resolveReference(row.base, row.reference), row.expected);
  }
}

TEST(HttpResolve, SchemeCaseIsKept) {
  EXPECT_EQ(http::resolveReference("http://a/b", "HTTP://A/./x/../Y"), "HTTP://A/Y");
  EXPECT_EQ(http::resolveReference("HTTPS://Host/a/b", "c"), "HTTPS://Host/a/c");
  EXPECT_EQ(http::resolveReference("http://a/b", "MailTo:Ann@X.org"), "MailTo:Ann@X.org");
  EXPECT_EQ(http::resolveReference("http://a/b", "hTtP:g"), "hTtP:g");
}

// Trimming comes before parsing, so a reference of blanks alone acts like an empty one and gives
// the base. Blanks inside the reference stay.
TEST(HttpResolve, SurroundingAsciiWhitespaceIsDropped) {
  constexpr const char* kBase = "http://a/b/c/d;p?q";
  const Row rows[] = {
      {" g ", "http://a/b/c/g"},
      {"\t\n\f\r g\r\n", "http://a/b/c/g"},
      {"  http://x/y  ", "http://x/y"},
      {" \t ", "http://a/b/c/d;p?q"},
      {"a b", "http://a/b/c/a b"},
      {"g\v", "http://a/b/c/g\v"},  // vertical tab is no HTML whitespace
      {"#s ", "http://a/b/c/d;p?q#s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    EXPECT_EQ(http::resolveReference(kBase, row.reference), row.expected);
  }
}

// A ".." takes back one segment, and an empty segment counts as one: in "/a//../b" it removes the
// empty one and leaves "/a/b". Relative input can gain a slash, since "a/.." drops "a" but keeps
// the slash that followed it.
TEST(HttpResolve, RemovesDotSegments) {
  const Row rows[] = {
      {"/a/b/c/./../../g", "/a/g"},
      {"mid/content=5/../6", "mid/6"},
      {"", ""},
      {"/", "/"},
      {".", ""},
      {"..", ""},
      {"/.", "/"},
      {"/..", "/"},
      {"./", ""},
      {"../", ""},
      {"../a", "a"},
      {"a/..", "/"},
      {"a/../", "/"},
      {"/a/..", "/"},
      {"/a/b/..", "/a/"},
      {"/a/b/../..", "/"},
      {"/a/b/../../../..", "/"},
      {"/a/./b/.", "/a/b/"},
      {"/a//../b", "/a/b"},
      {"//a/../b", "//b"},
      {"/.../a", "/.../a"},
      {"/a/.b/..c/", "/a/.b/..c/"},
      {"/%2e/a", "/%2e/a"},  // escapes are not decoded
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    EXPECT_EQ(http::removeDotSegments(row.reference), row.expected);
  }
}

}  // namespace
