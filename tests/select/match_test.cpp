// Selectors over small pages read by the HTML reader: each row names the
// elements (by id, or by tag when they have none) that must match, in order.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "html/htmlparser.h"
#include "select/selector.h"

namespace {

// One root (html) holding everything.
constexpr std::string_view kPage =
    "<html id=html><head id=head><title id=title>T</title></head>"
    "<body id=body>"
    "<div id=d1 class=\"box  main\" lang=en-US data-x=\"Hello World\" Data-Case=AbC>"
    "<p id=p1 class=x>one <!-- c --></p>"
    "<p id=p2>two &amp; three</p>"
    "<span id=s1 class=\"x y\"></span>"
    "<p id=p3 class=x><a id=a1 href=/a>link</a></p>"
    "<a id=a2 href=\"http://example.com/b\" title=\"B b\">b</a>"
    "</div>"
    "<div id=d2><em id=e1><!-- only a comment --></em><b id=b1> </b><i id=i1><![CDATA[]]></i>"
    "<ul id=u1><li id=l1 class=x>1</li><li id=l2>2</li><li id=l3 class=x>3</li>"
    "<li id=l4 class=x>4</li><li id=l5>5</li></ul></div>"
    "</body></html>";

// Several top-level nodes: the reader wraps them in a "document" element.
constexpr std::string_view kFragments =
    "<!-- lead -->text<p id=f1>a</p><div id=f2><p id=f3>b</p></div><p id=f4>c</p>";

// Parses the page, compiles the selector and joins the ids of the matches with blanks in the order
// forEachMatch reports them. Comparing that one string therefore checks which elements match,
// their order, and that no element is reported twice.
std::string matchIds(std::string_view page, std::string_view selectorText, css::RootIsWrapper wrapper) {
  const dom::XmlNode root = html::parseHtml(page);
  const css::Selector selector = css::compileSelector(selectorText);
  std::string ids;
  css::forEachMatch(selector, root, wrapper, [&ids](const dom::XmlNode& element) {
    const dom::StringTable& table = dom::attrs(element);
    std::optional<std::string_view> id;
    // The table can be null, in which case the element is listed by its tag.
    if (table) {
      for (const dom::TableSlot& pair : dom::pairs(table)) {
        // The loop runs on after a hit, so when an element carries both "id" and "ID" the pair
        // visited last supplies the printed name.
        if (pair.key == "id" || pair.key == "ID") id = pair.value;
      }
    }
    if (!ids.empty()) ids += ' ';
    if (id) {
      ids += *id;
    } else {
      // The angle brackets keep a tag apart from an id of the same spelling, such as the id "html"
      // on the page's root.
      ids += '<';
      ids += dom::tag(element);
      ids += '>';
    }
  });
  return ids;
}

struct Row {
  const char* selector;
  // Written the way matchIds prints it, with an empty string when nothing may match.
  const char* ids;
};

// Some rows worked through: the .x items are l1, l3 and l4, so "2 of .x" is l3 and "odd of .x" is
// l1 and l4. "-2n+5" yields 5, 3 and 1. "p:has(+ span ~ a)" holds for p2, whose next sibling is s1
// with a2 later on. "threelinkb" is found in d1 because the texts of neighbouring elements are
// joined without a blank, which is also why "link b" is not.
constexpr Row kPageRows[] = {
    // Types, the universal selector, ids and classes.
    {"p", "p1 p2 p3"},
    {"P", "p1 p2 p3"},
    {"title, li:first-child", "title l1"},
    {"*", "html head title body d1 p1 p2 s1 p3 a1 a2 d2 e1 b1 i1 u1 l1 l2 l3 l4 l5"},
    {"#p2", "p2"},
    {"#P2", ""},
    {"p#p3.x", "p3"},
    {".x", "p1 s1 p3 l1 l3 l4"},
    {".x.y", "s1"},
    {".box", "d1"},
    {".X", ""},
    // Attribute selectors, names without case, values with it unless `i`.
    {"[href]", "a1 a2"},
    {"[HREF]", "a1 a2"},
    {"[data-case]", "d1"},
    {"[href=\"/a\"]", "a1"},
    {"[href='/a']", "a1"},
    {"[lang=en-US]", "d1"},
    {"[lang=en-us]", ""},
    {"[lang=en-us i]", "d1"},
    {"[lang=en-US s]", "d1"},
    {"[lang|=en]", "d1"},
    {"[lang|=en-US]", "d1"},
    {"[lang|=e]", ""},
    {"[title~=b]", "a2"},
    {"[title~=\"B b\"]", ""},
    {"[title~=B]", "a2"},
    {"[href^=http]", "a2"},
    {"[href$=\".com/b\"]", "a2"},
    {"[href*=example]", "a2"},
    {"[href*=EXAMPLE i]", "a2"},
    {"[data-x^=hello i]", "d1"},
    {"[data-x$=WORLD i]", "d1"},
    {"[href^=\"\"]", ""},
    {"[href$=\"\"]", ""},
    {"[href*=\"\"]", ""},
    {"[class~=\"\"]", ""},
    {"[id=\\70 1]", "p1"},
    {"[ id = p1 ]", "p1"},
    // Combinators and lists; each element once, in document order.
    {"div p", "p1 p2 p3"},
    {"body a", "a1 a2"},
    {"div > a", "a2"},
    {"p + p", "p2"},
    {"p ~ a", "a2"},
    {"span ~ p", "p3"},
    {"p + span", "s1"},
    {"li + li + li", "l3 l4 l5"},
    {"html > body > div > p > a", "a1"},
    {"html a", "a1 a2"},
    {"head a", ""},
    {"a, p, a", "p1 p2 p3 a1 a2"},
    {"div a, p a", "a1 a2"},
    {"body * a", "a1 a2"},
    {"div div", ""},
    {"ul li:nth-child(2) ~ li", "l3 l4 l5"},
    // Structural pseudo-classes: only elements count as siblings.
    {":root", "html"},
    {"li:first-child", "l1"},
    {"li:last-child", "l5"},
    {"title:only-child", "title"},
    {"p:first-of-type", "p1"},
    {"p:last-of-type", "p3"},
    {"span:only-of-type", "s1"},
    {"div > :first-child", "p1 e1"},
    {"li:nth-child(odd)", "l1 l3 l5"},
    {"li:nth-child(even)", "l2 l4"},
    {"li:nth-child(2n+1)", "l1 l3 l5"},
    {"li:nth-child( 2n + 1 )", "l1 l3 l5"},
    {"li:nth-child(-n+3)", "l1 l2 l3"},
    {"li:nth-child(+5)", "l5"},
    {"li:nth-child(3n)", "l3"},
    {"li:nth-child(n+4)", "l4 l5"},
    {"li:nth-child(-2n+5)", "l1 l3 l5"},
    {"li:nth-child(0n+2)", "l2"},
    {"li:nth-child(N)", "l1 l2 l3 l4 l5"},
    {"li:nth-last-child(2)", "l4"},
    {"li:nth-last-child(-n+2)", "l4 l5"},
    {"p:nth-of-type(2)", "p2"},
    {"#d1 > :nth-of-type(1)", "p1 s1 a2"},
    {"#d1 > :nth-last-of-type(1)", "s1 p3 a2"},
    {"li:nth-child(2 of .x)", "l3"},
    {"li:nth-child(odd of .x)", "l1 l4"},
    {"li:nth-child(-n+2 of .x)", "l1 l3"},
    {"li:nth-last-child(1 of .x)", "l4"},
    {"li:nth-last-child(1 of :not(.x))", "l5"},
    {"li:nth-child(1 of li:nth-child(even))", "l2"},
    {"#d1 > :nth-child(2 of p, a)", "p2"},
    // :empty ignores comments but not elements or text.
    {":empty", "s1 e1 i1"},
    {"em:empty, b:empty", "e1"},
    // Logical pseudo-classes with lists.
    {"p:not(.x)", "p2"},
    {"li:not(.x, :first-child)", "l2 l5"},
    {"li:not(:nth-child(odd))", "l2 l4"},
    {":is(p, li).x", "p1 p3 l1 l3 l4"},
    {":where(#d1) > p:is(:first-child, :last-of-type)", "p1 p3"},
    {"p:not(:is(#p1, #p3))", "p2"},
    {":is(div p) a", "a1"},
    {":not(div *):not(html, head, title, body)", "d1 d2"},
    // :has() with every relative form.
    {"div:has(a)", "d1"},
    {"div:has(> a)", "d1"},
    {"body:has(> a)", ""},
    {"p:has(> a)", "p3"},
    {"p:has(+ span)", "p2"},
    {"p:has(~ a)", "p1 p2 p3"},
    {"p:has(+ p)", "p1"},
    {"li:has(~ li.x)", "l1 l2 l3"},
    {"li:has(+ li:not(.x))", "l1 l4"},
    {"div:has(p a)", "d1"},
    {"div:has(> p > a)", "d1"},
    {"div:has(> a > p)", ""},
    {"body:has(div p)", "body"},
    {"html:has(> body > div li:nth-child(5))", "html"},
    {"p:has(+ span ~ a)", "p2"},
    {"span:has(~ p > a)", "s1"},
    {"div:has(em, a)", "d1 d2"},
    {"div:has(+ div)", "d1"},
    {"div:has(~ p)", ""},
    {":has(> #a1)", "p3"},
    {"ul:has(li:nth-child(2 of .x))", "u1"},
    {"div:has(li) li:first-child", "l1"},
    {"li:not(:has(+ *))", "l5"},
    {":is(div:has(a)) p", "p1 p2 p3"},
    {"p:has(a):has(+ a)", "p3"},
    // :contains() on the collapsed text.
    {"p:contains(\"two & three\")", "p2"},
    {"p:contains(one)", "p1"},
    {"p:contains(\"one \")", ""},
    {"div:contains(\"threelinkb\")", "d1"},
    {"div:contains(\"link b\")", ""},
    {":contains(Link)", ""},
    {"li:contains('3')", "l3"},
    {"ul:contains(\"12345\")", "u1"},
    // Comments between tokens separate as whitespace does.
    {"div /* c */ p", "p1 p2 p3"},
    {"div/**/p", "p1 p2 p3"},
    {"/**/p", "p1 p2 p3"},
    {"p/* a */,/* b */a", "p1 p2 p3 a1 a2"},
    {"div > /* c */ a", "a2"},
    {"[ /* c */ href /* d */ = '/a' ]", "a1"},
    {":nth-child( /* c */ 2 )", "body p2 d2 b1 l2"},
    {"p /* never closed", "p1 p2 p3"},
    {"[title=\"/* not a comment */\"]", ""},
    // :scope without a scope is the root.
    {":scope", "html"},
    {":scope > body", "body"},
};

// The page has a single html element at the top, so the root is handed over as an ordinary element
// that can itself match, as the "*" and ":root" rows show.
TEST(SelectorMatch, PageWithOneRoot) {
  for (const Row& row : kPageRows) {
    SCOPED_TRACE(row.selector);
    EXPECT_EQ(matchIds(kPage, row.selector, css::RootIsWrapper::No), row.ids);
  }
}

// The top-level elements f1, f2 and f4 are siblings without a parent. All three are therefore
// roots, f4 is the third child despite the leading comment and text, and "* > p" finds just f3.
// ":root:has(p)" leaves f2 alone, because f1 and f4 have no p inside them.
constexpr Row kFragmentRows[] = {
    {"*", "f1 f2 f3 f4"},
    {":root", "f1 f2 f4"},
    {"p:first-child", "f1 f3"},
    {"p:last-child", "f3 f4"},
    {":only-child", "f3"},
    {"p:nth-child(3)", "f4"},
    {"p:nth-of-type(2)", "f4"},
    {"p + div", "f2"},
    {"p ~ p", "f4"},
    {"document", ""},
    {"document p", ""},
    {"* > p", "f3"},
    {"div > p", "f3"},
    {"p:has(~ div)", "f1"},
    {":root:has(p)", "f2"},
    {":not(p)", "f2"},
    {"p:is(:root)", "f1 f4"},
};

TEST(SelectorMatch, WrapperIsNeverMatchedNorAParent) {
  for (const Row& row : kFragmentRows) {
    SCOPED_TRACE(row.selector);
    EXPECT_EQ(matchIds(kFragments, row.selector, css::RootIsWrapper::Yes), row.ids);
  }
}

TEST(SelectorMatch, SingleRootMatchesWhenNotAWrapper) {
  // The one root is an element itself, without siblings or parent.
  EXPECT_EQ(matchIds("<div id=r><p id=c>x</p></div>", "div:root:first-child:only-of-type",
                     css::RootIsWrapper::No),
            "r");
  // Without the wrapper flag the div is a real parent, so the child combinator reaches c.
  EXPECT_EQ(matchIds("<div id=r><p id=c>x</p></div>", "* > p", css::RootIsWrapper::No), "c");
  // The same tree handed over as a wrapper: only its children are roots.
  EXPECT_EQ(matchIds("<div id=r><p id=c>x</p></div>", "*", css::RootIsWrapper::Yes), "c");
  // As a wrapper the div no longer counts as a parent, which turns c into a root.
  EXPECT_EQ(matchIds("<div id=r><p id=c>x</p></div>", "p:root", css::RootIsWrapper::Yes), "c");
}

TEST(SelectorMatch, AttributeNamesInSeveralLetterCasesAllCount) {
  // The reader keeps attribute names as written, so one element can carry
  // "id" and "ID"; either value satisfies an id or attribute selector.
  constexpr std::string_view kTwice = "<p id=one ID=two Class=x class=y>t</p>";
  // In the last selector the two conditions are met by different attributes of the same element,
  // "Class" for x and "class" for y.
  for (const char* selector : {"#one", "#two", "[id=one]", "[ID=two]", ".x", ".y", "[class~=x][class~=y]"}) {
    SCOPED_TRACE(selector);
    // Asks just whether something matched, so that the result does not hang on which of the two
    // ids matchIds prints.
    EXPECT_EQ(matchIds(kTwice, selector, css::RootIsWrapper::No).empty(), false);
  }
  // The values of same-named attributes are tested one by one and not joined, so "onetwo" finds
  // nothing.
  EXPECT_EQ(matchIds(kTwice, "#three, .z, [id=onetwo]", css::RootIsWrapper::No), "");
}

TEST(SelectorMatch, TrailingBackslashIsReplacementCharacter) {
  // The bytes EF BF BD are U+FFFD, the replacement character, in UTF-8, so the class of x is "foo"
  // followed by that character.
  constexpr std::string_view kMarked = "<div><p id=x class=\"foo\xEF\xBF\xBD\">a</p><p id=y class=foo>b</p></div>";
  // In the selector text a single backslash ends the input. It is read as U+FFFD and becomes part
  // of the class name, so x matches and y, with plain "foo", does not.
  EXPECT_EQ(matchIds(kMarked, ".foo\\", css::RootIsWrapper::No), "x");
  EXPECT_EQ(matchIds(kMarked, "p.foo\\", css::RootIsWrapper::No), "x");
  // The reverse case: class words are compared whole, so "foo" does not match the longer word on
  // x.
  EXPECT_EQ(matchIds(kMarked, ".foo", css::RootIsWrapper::No), "y");
}

TEST(SelectorMatch, NonElementRootMatchesNothing) {
  EXPECT_EQ(matchIds("just text", "*", css::RootIsWrapper::No), "");
  EXPECT_EQ(matchIds("<!-- c -->", "*", css::RootIsWrapper::No), "");
}

TEST(SelectorMatch, CompiledSelectorIsReusedAcrossTrees) {
  // Compiled once and then used for four walks, so anything a walk left behind in the selector
  // would disturb the counts below.
  const css::Selector selector = css::compileSelector("li:nth-child(2 of .x), p:has(+ span)");
  const dom::XmlNode first = html::parseHtml(kPage);
  const dom::XmlNode second = html::parseHtml("<ul><li class=x>a</li><li>b</li><li class=x>c</li></ul>");
  int firstCount = 0;
  int secondCount = 0;
  // The two trees take turns, so each is walked again after the other has been in between.
  for (int round = 0; round < 2; ++round) {
    css::forEachMatch(selector, first, css::RootIsWrapper::No, [&](const dom::XmlNode&) { ++firstCount; });
    css::forEachMatch(selector, second, css::RootIsWrapper::No, [&](const dom::XmlNode&) { ++secondCount; });
  }
  // Each round finds l3, the second .x item, and p2, which stands right before the span. That
  // makes 2 matches in each of 2 rounds.
  EXPECT_EQ(firstCount, 4);
  // The small list has no p, and its second .x item is the third li, so each round adds one match.
  EXPECT_EQ(secondCount, 2);
}

}  // namespace
